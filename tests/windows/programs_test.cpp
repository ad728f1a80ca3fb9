// Where starting a program would find it on Windows: a path read against the current folder,
// a bare name searched as the system searches it, ".exe" added to a name without extension.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/programs.h"
#include "support.h"

namespace orvik::platform {
namespace {

using test::TempFolder;

void make_file(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "MZ";
}

// The same file, whatever the letter case the system reports it in.
bool same_file(const std::optional<std::filesystem::path>& found, const std::filesystem::path& want) {
  return found && std::filesystem::equivalent(*found, want);
}

// Sets an environment variable of this process until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    std::wstring old(32768, L'\0');
    const DWORD n = ::GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
    if (n > 0) old_ = old.substr(0, n);
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

TEST(Programs, ABareNameIsSearchedWithExeAdded) {
  const auto cmd = find_program("cmd", {});
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(same_file(find_program("cmd.exe", {}), *cmd));
  EXPECT_TRUE(same_file(find_program("CMD", {}), *cmd));
  EXPECT_EQ(find_program("orvik-no-such-program", {}), std::nullopt);
  EXPECT_EQ(find_program("", {}), std::nullopt);

  TempFolder folder;
  make_file(folder.path() / L"bin" / L"javaw.exe");
  const ScopedVariable path(L"PATH", (folder.path() / L"bin").wstring());
  EXPECT_TRUE(same_file(find_program("javaw", {}), folder.path() / L"bin" / L"javaw.exe"));
  EXPECT_TRUE(same_file(find_program("javaw.exe", {}), folder.path() / L"bin" / L"javaw.exe"));
}

TEST(Programs, ANamedFileIsThatFileReadAgainstTheCurrentFolder) {
  TempFolder folder;
  const std::filesystem::path java = folder.path() / L"jdk" / L"bin" / L"java.exe";
  make_file(java);
  std::filesystem::create_directories(folder.path() / L"folder.exe");

  EXPECT_TRUE(same_file(find_program(path_text(java), {}), java));
  EXPECT_TRUE(same_file(find_program(path_text(java.parent_path() / L"java"), {}), java)) << "with .exe added";
  EXPECT_EQ(find_program(path_text(java.parent_path() / L"javaw.exe"), {}), std::nullopt);
  EXPECT_EQ(find_program(path_text(folder.path() / L"folder.exe"), {}), std::nullopt) << "a folder is no program";

  // A relative path is read against the launcher's own current folder, as the system reads a
  // command line, whatever folder the game is started in.
  wchar_t before[MAX_PATH];
  ::GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(::SetCurrentDirectoryW(folder.path().c_str()));
  EXPECT_TRUE(same_file(find_program("jdk\\bin\\java.exe", "C:\\elsewhere"), java));
  EXPECT_TRUE(same_file(find_program("jdk/bin/java.exe", "C:\\elsewhere"), java));
  EXPECT_EQ(find_program("bin\\java.exe", folder.path() / L"jdk"), std::nullopt);
  ::SetCurrentDirectoryW(before);
}

}  // namespace
}  // namespace orvik::platform
