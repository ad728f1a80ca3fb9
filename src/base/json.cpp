#include "base/json.h"

#include "base/text.h"

namespace orvik::json {

namespace {

// A message about a document never grows beyond this, whatever the document holds.
constexpr std::size_t kMaxMessage = 400;
// Keys quoted in a message are cut to this length.
constexpr std::size_t kMaxKeyText = 40;
// A location shows at most this many of its innermost steps.
constexpr std::size_t kMaxLocationSteps = 8;

// Builds the value tree while noting, for every object, the first key it is given twice.
// Only the open containers are kept (no paths), so a document costs time and memory in
// proportion to its size, and nesting beyond kMaxDepth ends the parse.
class Builder : public nlohmann::json_sax<Value> {
 public:
  explicit Builder(Document& doc) : doc_(doc) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool v) override { return put(Value(v)); }
  bool number_integer(number_integer_t v) override { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
  bool string(string_t& v) override { return put(Value(std::move(v))); }
  bool binary(binary_t& v) override { return put(Value::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(Value::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    Value* object = frames_.back();
    const auto& table = object->get_ref<const Value::object_t&>();
    if (table.find(k) != table.end()) doc_.duplicates.try_emplace(&table, k);
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto close_bracket = what.find("] "); what.starts_with("[json.exception") && close_bracket != std::string::npos)
      what = what.substr(close_bracket + 2);
    // The library quotes the text it last read; documents can carry secrets (a token answer),
    // and error texts are shown and printed, so the quote is left out.
    if (auto quote = what.find("; last read: "); quote != std::string::npos) what.erase(quote);
    error_ = what;
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Places `v` in the open container (or as the root) and returns where it now lives.
  Value* place(Value&& v) {
    if (frames_.empty()) {
      doc_.root = std::move(v);
      return &doc_.root;
    }
    Value* container = frames_.back();
    if (container->is_array()) {
      container->push_back(std::move(v));
      return &container->back();
    }
    Value& slot = (*container)[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Value&& v) {
    if (frames_.size() >= kMaxDepth) {
      error_ = "the document nests deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    frames_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  Document& doc_;
  // The open containers, innermost last. An array only grows while it is the innermost, so
  // no pointer here is invalidated by its growth.
  std::vector<Value*> frames_;
  std::string key_;
  std::string error_;
};

void append_step(std::string& out, const Location& step) {
  out += '/';
  if (step.is_index) {
    out += std::to_string(step.index);
    return;
  }
  for (char c : key_text(step.key)) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
}

}  // namespace

Result<Document> parse(std::string_view text) {
  Document doc;
  Builder builder(doc);
  const bool ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(clip_text(builder.error().empty() ? std::string("invalid JSON") : builder.error(), kMaxMessage));
  return doc;
}

std::string Location::text() const {
  std::vector<const Location*> steps;
  for (const Location* l = this; l != nullptr && l->parent != nullptr; l = l->parent) steps.push_back(l);
  std::string out;
  std::size_t shown = steps.size();
  if (shown > kMaxLocationSteps) {
    out += "/\xE2\x80\xA6";
    shown = kMaxLocationSteps;
  }
  for (std::size_t i = shown; i-- > 0;) append_step(out, *steps[i]);
  return out;
}

std::string type_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "boolean";
    case Value::value_t::string: return "string";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "integer";
    case Value::value_t::number_float: return "floating point";
    case Value::value_t::object: return "map";
    case Value::value_t::array: return "sequence";
    default: return "value";
  }
}

std::string at_suffix(const Location& loc) {
  if (loc.parent == nullptr) return std::string();
  return " at " + loc.text();
}

std::string key_text(std::string_view key) {
  std::string out;
  for (unsigned char c : clip_text(lossy_utf8(key.substr(0, kMaxKeyText * 4)), kMaxKeyText)) {
    if (c < 0x20 || c == 0x7F) out += '?';
    else out += static_cast<char>(c);
  }
  return out;
}

const std::string* duplicate_in(const ReadState& st, const Value& v) {
  if (st.doc == nullptr || st.doc->duplicates.empty() || !v.is_object()) return nullptr;
  auto it = st.doc->duplicates.find(&v.get_ref<const Value::object_t&>());
  return it == st.doc->duplicates.end() ? nullptr : &it->second;
}

void set_read_error(ReadState& st, std::string message) {
  if (!st.error) st.error = Error(clip_text(message, kMaxMessage));
}

std::string dump_compact(const Value& v) {
  // nlohmann's object type is an ordered std::map, so keys already come in byte order.
  return v.dump(-1, ' ', false, Value::error_handler_t::replace);
}

}  // namespace orvik::json
