#include "install/resource_link.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/support.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using test::EventLog;
using test::TestHome;
using test::read_text;
using test::write_text;

std::string link_line(const fs::path& link) { return event_line(event::Log{fmt("Resource packs link: {}", link)}); }

TEST(ResourceLink, FirstRunLinksThePlayersPacksAndLaterRunsOnlyReport) {
  TestHome home;
  const fs::path packs = home.home() / ".minecraft" / "resourcepacks";
  write_text(packs / "faithful.zip", "pack");
  const fs::path link = home.data_dir() / "resourcepacks";

  EventLog first;
  auto st = link_resource_packs(home.context(first.sender));
  ASSERT_TRUE(st) << st.error().full_text();
  EXPECT_EQ(first.lines(), std::vector<std::string>{R"(Log("Created resource pack symlink."))"});
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), packs);
  EXPECT_EQ(read_text(link / "faithful.zip"), "pack");
  // A pack added later shows up through the link.
  write_text(packs / "later.zip", "later");
  EXPECT_EQ(read_text(link / "later.zip"), "later");

  EventLog second;
  ASSERT_TRUE(link_resource_packs(home.context(second.sender)));
  EXPECT_EQ(second.lines(), std::vector<std::string>{link_line(link)});
  EXPECT_EQ(fs::read_symlink(link), packs);
}

// Which way the alias is made, in order, and with what: the symbolic link first, the junction
// when the link is refused, a plain folder when both are. (Linux makes symbolic links; the
// junction and the refusals happen on Windows, and here through stand-ins.)
TEST(ResourceLink, TriesTheSymbolicLinkThenTheJunctionThenAPlainFolder) {
  const struct {
    const char* what;
    bool symlink_works, junction_works;
    std::vector<std::string> calls;
    std::string line;
  } cases[] = {
      {"symbolic link", true, false, {"symlink"}, R"(Log("Created resource pack symlink."))"},
      {"junction", false, true, {"symlink", "junction"}, R"(Log("Created resource pack junction."))"},
      {"plain folder", false, false, {"symlink", "junction"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestHome home;
    const fs::path link = home.data_dir() / "resourcepacks";
    const fs::path target = home.home() / ".minecraft" / "resourcepacks";
    std::vector<std::string> calls;
    auto maker = [&](const char* name, bool works) -> LinkMakers::Maker {
      return [&calls, name, works, link, target](const fs::path& l, const fs::path& t) -> Status {
        calls.push_back(name);
        EXPECT_EQ(l, link);
        EXPECT_EQ(t, target);
        if (!works) return fail("refused");
        fs::create_directories(l);
        return {};
      };
    };
    EventLog log;
    auto st = link_resource_packs(home.context(log.sender), {maker("symlink", c.symlink_works), maker("junction", c.junction_works)});
    ASSERT_TRUE(st) << st.error().full_text();
    EXPECT_EQ(calls, c.calls);
    const std::string line =
        c.line.empty() ? event_line(event::Log{fmt("Could not create a resource pack link; using {}.", link)}) : c.line;
    EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    EXPECT_TRUE(fs::is_directory(link));
    EXPECT_TRUE(fs::is_directory(target));
  }
}

TEST(ResourceLink, MissingGameDirectoryGainsAnEmptyPacksFolder) {
  TestHome home;
  EventLog log;
  auto st = link_resource_packs(home.context(log.sender));
  ASSERT_TRUE(st) << st.error().full_text();
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(home.home() / ".minecraft" / "resourcepacks")));
  EXPECT_TRUE(fs::is_directory(home.data_dir()));
  EXPECT_TRUE(fs::is_symlink(home.data_dir() / "resourcepacks"));
  EXPECT_TRUE(fs::is_empty(home.data_dir() / "resourcepacks"));
}

TEST(ResourceLink, AnythingAtTheLinkPathIsAcceptedUnchanged) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::function<void(const fs::path&)> check;
  } cases[] = {
      {"plain file", [](const fs::path& p) { write_text(p, "not a folder"); },
       [](const fs::path& p) {
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p)));
         EXPECT_EQ(read_text(p), "not a folder");
       }},
      {"plain folder", [](const fs::path& p) { write_text(p / "mine.zip", "kept"); },
       [](const fs::path& p) {
         EXPECT_FALSE(fs::is_symlink(p));
         EXPECT_EQ(read_text(p / "mine.zip"), "kept");
       }},
      {"dangling link",
       [](const fs::path& p) {
         fs::create_directories(p.parent_path());
         fs::create_directory_symlink(p.parent_path() / "gone", p);
       },
       [](const fs::path& p) {
         EXPECT_TRUE(fs::is_symlink(p));
         EXPECT_EQ(fs::read_symlink(p), p.parent_path() / "gone");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestHome home;
    const fs::path link = home.data_dir() / "resourcepacks";
    c.make(link);
    EventLog log;
    auto st = link_resource_packs(home.context(log.sender));
    ASSERT_TRUE(st) << st.error().full_text();
    EXPECT_EQ(log.lines(), std::vector<std::string>{link_line(link)});
    c.check(link);
  }
}

TEST(ResourceLink, TargetThatCannotBeCreatedIsAnError) {
  TestHome home;
  const fs::path target = home.home() / ".minecraft" / "resourcepacks";
  write_text(target, "a file where the folder belongs");
  EventLog log;
  auto st = link_resource_packs(home.context(log.sender));
  ASSERT_FALSE(st);
  const std::string prefix = fmt("failed to create {}: ", target);
  EXPECT_EQ(st.error().full_text().rfind(prefix, 0), 0u) << st.error().full_text();
  EXPECT_FALSE(fs::exists(fs::symlink_status(home.data_dir() / "resourcepacks")));
  EXPECT_TRUE(log.drain().empty());
}

}  // namespace
}  // namespace orvik
