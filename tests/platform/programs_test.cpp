// Where starting a program would find it: named with a folder, or looked for on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/programs.h"
#include "support/support.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using platform::find_program;

void make_file(const fs::path& path, bool executable) {
  fs::create_directories(path.parent_path());
  test::write_text(path, "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(path.c_str(), executable ? 0755 : 0644), 0);
}

class Programs : public ::testing::Test {
 protected:
  fs::path root() const { return dir_.path(); }
  fs::path work() const { return dir_.path() / "work"; }
  test::TempDir dir_;
};

TEST_F(Programs, ANamedFileIsFoundOnlyWhereItIs) {
  make_file(root() / "jdk" / "bin" / "java", true);
  make_file(work() / "runtime" / "bin" / "java", true);
  fs::create_directories(root() / "folder" / "java");

  EXPECT_EQ(find_program((root() / "jdk" / "bin" / "java").string(), work()), root() / "jdk" / "bin" / "java");
  // A path relative to the game's working folder, where the game is started.
  EXPECT_EQ(find_program("runtime/bin/java", work()), work() / "runtime" / "bin" / "java");
  EXPECT_EQ(find_program("./runtime/bin/java", work()), work() / "." / "runtime" / "bin" / "java");
  EXPECT_EQ(find_program("jdk/bin/java", work()), std::nullopt) << "read from the working folder, not elsewhere";

  EXPECT_EQ(find_program((root() / "jdk" / "bin" / "javaw").string(), work()), std::nullopt);
  EXPECT_EQ(find_program((root() / "folder" / "java").string(), work()), std::nullopt) << "a folder is no program";
  EXPECT_EQ(find_program("", work()), std::nullopt);
  EXPECT_EQ(find_program(std::string("/bin/sh\0x", 9), work()), std::nullopt);
}

TEST_F(Programs, ABareNameIsLookedForOnThePathAsTheStartLooksForIt) {
  make_file(root() / "first" / "java", false);  // not executable: passed over
  make_file(root() / "second" / "java", true);
  make_file(root() / "third" / "java", true);
  fs::create_directories(root() / "dirs" / "java");
  make_file(work() / "here", true);

  {
    const test::ScopedEnv path("PATH", (root() / "dirs").string() + ":" + (root() / "first").string() + ":" +
                                           (root() / "second").string() + ":" + (root() / "third").string());
    EXPECT_EQ(find_program("java", work()), root() / "second" / "java");
    EXPECT_EQ(find_program("javaw", work()), std::nullopt);
    EXPECT_EQ(find_program("here", work()), std::nullopt);
  }
  {
    // An empty entry is the current folder, which for the game is its working folder.
    const test::ScopedEnv path("PATH", (root() / "first").string() + "::");
    EXPECT_EQ(find_program("here", work()), work() / "." / "here");
    EXPECT_EQ(find_program("java", work()), std::nullopt);
  }
}

}  // namespace
}  // namespace orvik
