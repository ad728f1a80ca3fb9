// How files reach the disk and come back: the commit helper below a root, and bounded reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "core/fs.h"
#include "support/support.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::TempDir;
using test::write_text;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class Commit : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root);
    write_text(outside / "victim", "precious");
  }
  TempDir dir;
  const fs::path root = dir.path() / "root";
  const fs::path outside = dir.path() / "outside";
};

TEST_F(Commit, WritesTheWholeFileAndLeavesNothingBeside) {
  ASSERT_TRUE(commit_file(root, root / "a" / "b" / "f.json", "new"));
  EXPECT_EQ(read_text(root / "a" / "b" / "f.json"), "new");
  ASSERT_TRUE(commit_file(root, root / "a" / "b" / "f.json", "newer", {.durable = true}));
  EXPECT_EQ(read_text(root / "a" / "b" / "f.json"), "newer");
  EXPECT_EQ(names_in(root / "a" / "b"), std::set<std::string>{"f.json"});
}

// The old file is replaced by a rename, never rewritten in place: a second name for the old
// file (a hard link) still shows the old content.
TEST_F(Commit, ReplacesInOneStep) {
  write_text(root / "f", "old");
  ASSERT_EQ(::link((root / "f").c_str(), (dir.path() / "old-f").c_str()), 0);
  ASSERT_TRUE(commit_file(root, root / "f", "new"));
  EXPECT_EQ(read_text(root / "f"), "new");
  EXPECT_EQ(read_text(dir.path() / "old-f"), "old");
}

// Links below the root are never followed by a write: a folder on the way, the destination and
// a stale temporary name may all be links someone planted.
TEST_F(Commit, NothingIsWrittenThroughALink) {
  fs::create_symlink(outside, root / "sub");
  auto through_folder = commit_file(root, root / "sub" / "victim", "evil", {.executable = true});
  ASSERT_FALSE(through_folder);
  EXPECT_EQ(through_folder.error().full_text(), (root / "sub").string() + " is a link; nothing is written through it");
  EXPECT_FALSE(create_dirs_below(root, root / "sub" / "made"));
  EXPECT_FALSE(fs::exists(outside / "made"));

  fs::create_symlink(outside / "victim", root / "dest");
  fs::create_symlink(outside / "victim", root / "dest.tmp");
  ASSERT_TRUE(commit_file(root, root / "dest", "mine", {.executable = true}));
  EXPECT_FALSE(fs::is_symlink(root / "dest"));
  EXPECT_EQ(read_text(root / "dest"), "mine");
  EXPECT_EQ(read_text(outside / "victim"), "precious");
  EXPECT_EQ(fs::status(outside / "victim").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(names_in(root), (std::set<std::string>{"dest", "sub"}));
}

TEST_F(Commit, DestinationsOutsideTheRootAreRefused) {
  for (const fs::path& dest : {outside / "victim", root / ".." / "outside" / "victim", root}) {
    SCOPED_TRACE(dest.string());
    EXPECT_FALSE(commit_file(root, dest, "evil"));
  }
  EXPECT_EQ(read_text(outside / "victim"), "precious");
}

// A failed write (here: the file size limit, as a full disk would) removes the temporary file,
// so the space is given back and the next run does not stumble over it.
TEST_F(Commit, AFailedWriteRemovesTheTemporaryFile) {
  write_text(root / "f", "old");
  {
    test::FileSizeLimit limit(1000);
    auto st = commit_file(root, root / "f", std::string(5000, 'x'));
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().full_text().find("File too large"), std::string::npos) << st.error().full_text();
  }
  EXPECT_EQ(read_text(root / "f"), "old");
  EXPECT_EQ(names_in(root), std::set<std::string>{"f"});

  // A commit that cannot rename (a folder is in the way) removes it too.
  fs::create_directories(root / "g" / "inner");
  EXPECT_FALSE(commit_file(root, root / "g", "x"));
  EXPECT_EQ(names_in(root), (std::set<std::string>{"f", "g"}));
}

TEST_F(Commit, PendingFileDroppedWithoutCommitLeavesNothing) {
  {
    auto pending = PendingFile::begin(root, root / "x" / "f.jar", "f.download");
    ASSERT_TRUE(pending);
    ASSERT_TRUE(pending->write("half"));
    EXPECT_TRUE(fs::exists(root / "x" / "f.download"));
  }
  EXPECT_TRUE(fs::is_empty(root / "x"));
}

TEST_F(Commit, KeepingAnExistingDestination) {
  write_text(root / "key", "first");
  EXPECT_FALSE(commit_file(root, root / "key", "second", {.replace = false}));
  EXPECT_EQ(read_text(root / "key"), "first");
  EXPECT_EQ(names_in(root), std::set<std::string>{"key"});
  ASSERT_TRUE(commit_file(root, root / "other", "second", {.owner_only = true, .replace = false}));
  struct stat st {};
  ASSERT_EQ(::stat((root / "other").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ---- reading

TEST(ReadFile, OnlyRegularFilesOfBoundedSize) {
  TempDir dir;
  write_text(dir.path() / "small", "12345");
  EXPECT_EQ(*read_file(dir.path() / "small", 5), "12345");
  auto big = read_file(dir.path() / "small", 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().full_text(), "the file is larger than 4 bytes");

  fs::create_symlink("/dev/zero", dir.path() / "zero");
  auto zero = read_file(dir.path() / "zero");
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().full_text(), "not a regular file");

  auto folder = read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().full_text(), "Is a directory (os error 21)");
}

// A pipe with no writer would block an ordinary open forever.
TEST(ReadFile, APipeIsRefusedWithoutWaiting) {
  TempDir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto reading = std::async(std::launch::async, [&] { return read_file(fifo); });
  if (reading.wait_for(10s) != std::future_status::ready) {
    // Let the blocked read go so the test can end, then fail.
    write_text(fifo, "x");
    FAIL() << "reading a pipe blocked";
  }
  auto r = reading.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "not a regular file");
}

TEST(ReadFile, TailReadsOnlyTheEnd) {
  TempDir dir;
  write_text(dir.path() / "f", "0123456789");
  EXPECT_EQ(*read_file_tail(dir.path() / "f", 4), "6789");
  EXPECT_EQ(*read_file_tail(dir.path() / "f", 40), "0123456789");
}

}  // namespace
}  // namespace orvik
