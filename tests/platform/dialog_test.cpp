// The native file dialog, run against stand-in programs on PATH that write down how they were
// called.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/dialog.h"
#include "support/support.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;

class StandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = dir_.path() / "bin";
    fs::create_directories(bin_);
    record_ = dir_.path() / "record.txt";
    path_ = std::make_unique<test::ScopedEnv>("PATH", bin_.string());
  }

  // A program `name` in the PATH folder that records its arguments, one a line, and then runs
  // `rest` (shell built-ins only: PATH holds nothing else).
  void stand_in(const std::string& name, const std::string& rest, bool executable = true) {
    const fs::path script = bin_ / name;
    test::write_text(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record_.string() + "'\n" + rest + "\n");
    fs::permissions(script, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }

  std::string record() const { return fs::exists(record_) ? test::read_text(record_) : "<not run>"; }

  // What the stand-in recorded once it has run (up to 10 s), for programs not waited for.
  std::string wait_for_record() const { return test::wait_for_written_text(record_); }

  test::TempDir dir_;
  fs::path bin_, record_;
  std::unique_ptr<test::ScopedEnv> path_;
};

// ---- file dialog ----------------------------------------------------------------------------

TEST_F(StandIns, NoDialogProgramIsAFailure) {
  auto picked = platform::pick_java_program();
  ASSERT_FALSE(picked.has_value());
  EXPECT_EQ(picked.error().full_text(), "no file dialog program (zenity or kdialog) was found");

  // A file of that name that cannot be run does not count.
  stand_in("zenity", "printf '/x/java\\n'", false);
  EXPECT_FALSE(platform::pick_java_program().has_value());
  EXPECT_EQ(record(), "<not run>");
}

TEST_F(StandIns, ZenityAsksForTheJavaProgramAndItsAnswerIsThePath) {
  // The answer is taken as it is: blanks, quotes and shell syntax included; only the final line
  // feed goes.
  stand_in("zenity", "printf '%s\\n' ' /opt/jdk 8/bin/java $(touch x) \"q\"  '");
  auto picked = platform::pick_java_program();
  ASSERT_TRUE(picked.has_value()) << picked.error().full_text();
  ASSERT_TRUE(picked->has_value());
  EXPECT_EQ(**picked, " /opt/jdk 8/bin/java $(touch x) \"q\"  ");
  EXPECT_EQ(record(), "--file-selection\n--file-filter=Java executable | java\n");
  EXPECT_TRUE(test::no_child_left());
}

TEST_F(StandIns, KdialogServesWhenZenityIsMissing) {
  stand_in("kdialog", "printf '/usr/lib/jvm/java-8/bin/java\\n'");
  auto picked = platform::pick_java_program();
  ASSERT_TRUE(picked.has_value()) << picked.error().full_text();
  EXPECT_EQ(picked->value_or("<none>"), "/usr/lib/jvm/java-8/bin/java");
  EXPECT_EQ(record(), "--getopenfilename\n.\njava|Java executable\n");

  stand_in("zenity", "printf '/from/zenity/java\\n'");
  picked = platform::pick_java_program();
  ASSERT_TRUE(picked.has_value());
  EXPECT_EQ(picked->value_or("<none>"), "/from/zenity/java") << "zenity comes first";
}

TEST_F(StandIns, DialogAnswers) {
  struct Case {
    std::string rest;
    std::optional<std::string> path;  // nothing: cancelled
    std::string error;                // non-empty: a failure with this text
  };
  const Case cases[] = {
      {"exit 1", std::nullopt, ""},                                          // cancelled
      {"printf '/ignored\\n'; exit 1", std::nullopt, ""},                    // cancelled, whatever it printed
      {"exit 0", std::nullopt, ""},                                          // closed without a file
      {"printf '/opt/j\\377va/java\\n'", "/opt/j\xEF\xBF\xBDva/java", ""},   // not UTF-8
      {"printf '/no/line/feed'", "/no/line/feed", ""},                       // no final line feed
      {"printf '/a\\n\\n'", "/a\n", ""},                                     // one line feed removed only
      {"exit 5", std::nullopt, "the zenity file dialog failed: exit code: 5"},
      {"kill -9 $$", std::nullopt, "the zenity file dialog failed: signal: 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rest);
    stand_in("zenity", c.rest);
    auto picked = platform::pick_java_program();
    if (!c.error.empty()) {
      ASSERT_FALSE(picked.has_value());
      EXPECT_EQ(picked.error().full_text(), c.error);
      continue;
    }
    ASSERT_TRUE(picked.has_value()) << picked.error().full_text();
    EXPECT_EQ(*picked, c.path);
  }
  EXPECT_TRUE(test::no_child_left());
}

// The dialog starts as any program does from a shell: SIGPIPE at its default, no signal
// blocked, none of the launcher's descriptors; its input is the null device.
TEST_F(StandIns, DialogStartsWithDefaultSignalsAndNoneOfTheLaunchersDescriptors) {
  const fs::path report = dir_.path() / "started.txt";
  const test::LauncherSignalsAndDescriptors launcher;
  stand_in("zenity",
           test::start_report_lines(report, {launcher.fd()}) +
               "read -r line; echo \"stdin=$?\" >> '" + report.string() + "'\nprintf '/j/java\\n'");
  auto picked = platform::pick_java_program();
  ASSERT_TRUE(picked.has_value()) << picked.error().full_text();
  EXPECT_EQ(picked->value_or("<none>"), "/j/java");
  const test::StartReport started = test::wait_for_start_report(report);
  ASSERT_TRUE(started.complete) << test::read_text(report);
  EXPECT_FALSE(started.sigpipe_ignored);
  EXPECT_EQ(started.blocked, 0u);
  EXPECT_EQ(started.open_fds, std::vector<int>{});
  EXPECT_TRUE(test::read_text(report).ends_with("end\nstdin=1\n")) << "standard input was not empty";
  EXPECT_TRUE(test::no_child_left());
}

TEST_F(StandIns, DialogThatCannotStartIsAFailure) {
  // Executable, but its interpreter does not exist.
  test::write_text(bin_ / "zenity", "#!/nonexistent/interpreter\n");
  fs::permissions(bin_ / "zenity", fs::perms::owner_all);
  auto picked = platform::pick_java_program();
  ASSERT_FALSE(picked.has_value());
  EXPECT_EQ(picked.error().message(), "failed to run zenity");
  ASSERT_NE(picked.error().cause(), nullptr);
  EXPECT_NE(picked.error().full_text().find("(os error 2)"), std::string::npos) << picked.error().full_text();
}

}  // namespace
}  // namespace orvik
