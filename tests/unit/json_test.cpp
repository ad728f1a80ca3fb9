// The strict JSON record reader.
#include <gtest/gtest.h>

#include "core/json.h"

namespace orvik {
namespace {

struct Inner {
  std::string name;
};
struct Outer {
  std::string id;
  std::optional<std::string> note;
  std::uint32_t small = 0;
  std::uint64_t big = 0;
  bool flag = false;
  std::vector<Inner> items;
  std::optional<std::map<std::string, std::string>> table;
};

}  // namespace

template <>
struct json::Record<Inner> {
  static constexpr std::string_view name = "Inner";
  static void fields(Fields& f, Inner& i) { f.required("name", i.name); }
};
template <>
struct json::Record<Outer> {
  static constexpr std::string_view name = "Outer";
  static void fields(Fields& f, Outer& o) {
    f.required("id", o.id);
    f.optional("note", o.note);
    f.optional("small", o.small);
    f.optional("big", o.big);
    f.optional("flag", o.flag);
    f.optional("items", o.items);
    f.optional("table", o.table);
  }
};

namespace {

TEST(JsonRecord, ReadsKnownKeysAndIgnoresOthers) {
  auto r = json::read_text<Outer>(
      R"( {"id":"a","extra":{"deep":[1,2]},"note":null,"small":7,"big":18446744073709551615,"flag":true,
          "items":[{"name":"x","other":1}],"table":{"k":"v"}} )");
  ASSERT_TRUE(r) << r.error().full_text();
  EXPECT_EQ(r->id, "a");
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->small, 7u);
  EXPECT_EQ(r->big, 18446744073709551615ull);
  EXPECT_TRUE(r->flag);
  ASSERT_EQ(r->items.size(), 1u);
  EXPECT_EQ(r->items[0].name, "x");
  EXPECT_EQ(r->table->at("k"), "v");
}

TEST(JsonRecord, AbsentOptionalsKeepDefaults) {
  auto r = json::read_text<Outer>(R"({"id":"a"})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->flag);
  EXPECT_TRUE(r->items.empty());
  EXPECT_FALSE(r->table);
}

struct Rejection {
  const char* text;
  const char* message;
};

class JsonRejects : public ::testing::TestWithParam<Rejection> {};

TEST_P(JsonRejects, WithAMessageNamingRecordAndField) {
  auto r = json::read_text<Outer>(GetParam().text);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonRejects,
    ::testing::Values(
        Rejection{R"({"note":"x"})", "struct Outer: missing field `id`"},
        Rejection{R"({"id":"a","id":"b"})", "struct Outer: duplicate field `id`"},
        Rejection{R"({"id":"a","zzz":1,"zzz":2})", "struct Outer: duplicate field `zzz`"},
        Rejection{R"({"id":"a","items":[{"name":"x","name":"y"}]})", "struct Inner: duplicate field `name` at /items/0"},
        Rejection{R"({"id":5})", "struct Outer: field `id`: invalid type: integer `5`, expected a string at /id"},
        Rejection{R"({"id":"a","small":4294967296})",
                  "struct Outer: field `small`: invalid value: integer `4294967296`, expected u32 at /small"},
        Rejection{R"({"id":"a","small":-1})", "struct Outer: field `small`: invalid value: integer `-1`, expected u32 at /small"},
        Rejection{R"({"id":"a","small":1.5})",
                  "struct Outer: field `small`: invalid type: floating point `1.5`, expected u32 at /small"},
        Rejection{R"({"id":"a","flag":null})", "struct Outer: field `flag`: invalid type: null, expected a boolean at /flag"},
        Rejection{R"({"id":"a","items":null})", "struct Outer: field `items`: invalid type: null, expected a sequence at /items"},
        Rejection{R"({"id":"a","items":[{}]})", "struct Inner: missing field `name` at /items/0"},
        Rejection{R"({"id":"a","items":[{"name":1}]})",
                  "struct Inner: field `name`: invalid type: integer `1`, expected a string at /items/0/name"},
        Rejection{R"([1])", "invalid type: sequence, expected struct Outer"}));

TEST(JsonParse, RejectsTrailingTextAndBadSyntax) {
  auto trailing = json::read_text<Outer>(R"({"id":"a"} x)");
  ASSERT_FALSE(trailing);
  EXPECT_NE(trailing.error().full_text().find("syntax error"), std::string::npos) << trailing.error().full_text();
  EXPECT_FALSE(json::read_text<Outer>(R"({"id":"a"} {})"));
  EXPECT_FALSE(json::read_text<Outer>(R"({"id":"a",})"));
  EXPECT_FALSE(json::read_text<Outer>(""));
  EXPECT_TRUE(json::read_text<Outer>(" \n\t{\"id\":\"a\"}\r\n "));
}

TEST(JsonDump, CompactWithSortedKeys) {
  json::Value v = {{"b", 1}, {"a", {{"z", "x y"}, {"B", true}}}};
  EXPECT_EQ(json::dump_compact(v), R"({"a":{"B":true,"z":"x y"},"b":1})");
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

TEST(JsonParse, ErrorsDoNotQuoteTheDocument) {
  auto r = json::read_text<Outer>(R"({"id":"a","access_token":"eyJsecretTOKEN" oops})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text().find("secret"), std::string::npos) << r.error().full_text();
  EXPECT_NE(r.error().full_text().find("line 1, column"), std::string::npos) << r.error().full_text();
}

}  // namespace
}  // namespace orvik
