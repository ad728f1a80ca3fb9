// Directory links. Where the system cannot make one (Wine makes neither kind), the call fails
// and leaves nothing at the link path, so the caller can fall back to a plain folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <fstream>

#include "base/text.h"
#include "platform/links.h"
#include "support.h"

namespace orvik::platform {
namespace {

struct LinkCase {
  const char* name;
  Status (*make)(const std::filesystem::path&, const std::filesystem::path&);
};

class DirectoryLink : public testing::TestWithParam<LinkCase> {};

TEST_P(DirectoryLink, ListsTheTargetOrLeavesNothing) {
  test::TempFolder folder;
  // Characters that a command interpreter would act on, in both paths.
  const std::filesystem::path target = folder.path() / test::u8(".minecraft %USERNAME% & 山田") / L"resourcepacks";
  const std::filesystem::path link = folder.path() / test::u8(".orvikclient ü") / L"resourcepacks";
  std::filesystem::create_directories(target);
  std::filesystem::create_directories(link.parent_path());
  std::ofstream(target / L"pack.zip") << "pack";

  auto made = GetParam().make(link, target);
  if (made) {
    EXPECT_NE(::GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
    EXPECT_EQ(test::read_bytes(link / L"pack.zip"), "pack");
    std::filesystem::remove(link);  // the link only, not the target's files
    EXPECT_TRUE(std::filesystem::exists(target / L"pack.zip"));
  } else {
    std::printf("[   NOTE   ] %s not available here: %s\n", GetParam().name, made.error().full_text().c_str());
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link))) << path_text(link);
  }
}

TEST_P(DirectoryLink, RefusesAnOccupiedPathAndLeavesItAlone) {
  test::TempFolder folder;
  const std::filesystem::path target = folder.path() / L"target";
  const std::filesystem::path link = folder.path() / L"link";
  std::filesystem::create_directories(target);
  std::filesystem::create_directories(link);
  std::ofstream(link / L"mine.txt") << "mine";
  EXPECT_FALSE(GetParam().make(link, target));
  EXPECT_EQ(test::read_bytes(link / L"mine.txt"), "mine");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DirectoryLink,
                         testing::Values(LinkCase{"SymbolicLink", create_directory_symlink},
                                         LinkCase{"Junction", create_directory_junction}),
                         [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::platform
