// The native file dialog and the folder opener, run against stand-in programs on PATH that
// write down how they were called.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/dialog.h"
#include "platform/opener.h"
#include "support/support.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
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
  std::string wait_for_record() {
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(record_)) {
        const std::string text = test::read_text(record_);
        if (!text.empty() && text.back() == '\n') return text;
      }
      std::this_thread::sleep_for(10ms);
    }
    return "<not run>";
  }

  static void expect_no_child_left() {
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }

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
  expect_no_child_left();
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
  expect_no_child_left();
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

// ---- folder opener --------------------------------------------------------------------------

TEST_F(StandIns, FolderGoesToTheOpenerAsOneAbsoluteArgument) {
  stand_in("xdg-open", "");
  const fs::path folder = dir_.path() / "Data $(touch pwned) `x`; y";
  fs::create_directories(folder);
  ASSERT_TRUE(platform::open_folder(folder).has_value());
  EXPECT_EQ(wait_for_record(), folder.string() + "\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "pwned"));
  expect_no_child_left();

  // A relative path is made absolute, so it can never read as an option.
  fs::remove(record_);
  fs::create_directories(dir_.path() / "-n");
  const fs::path old_cwd = fs::current_path();
  fs::current_path(dir_.path());
  const auto opened = platform::open_folder("-n");
  fs::current_path(old_cwd);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(wait_for_record(), (dir_.path() / "-n").string() + "\n");
}

TEST_F(StandIns, OnlyFoldersAreOpened) {
  stand_in("xdg-open", "");
  test::write_text(dir_.path() / "run-me.desktop", "[Desktop Entry]\n");
  auto file = platform::open_folder(dir_.path() / "run-me.desktop");
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().full_text(), (dir_.path() / "run-me.desktop").string() + " is not a folder");
  EXPECT_FALSE(platform::open_folder(dir_.path() / "not-there").has_value());
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(record(), "<not run>") << "a refused path ran the opener";
}

TEST_F(StandIns, MissingFolderOpenerIsAFailure) {
  auto st = platform::open_folder(dir_.path());
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "failed to run xdg-open");
}

}  // namespace
}  // namespace orvik
