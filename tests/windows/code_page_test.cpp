// The ANSI code page as a program with a plain main() sees it: which texts come through it
// unchanged, and the short (8.3) names that stand in for the folders that do not. Run with the
// code page 1252 (LANG=C.UTF-8 under Wine).
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>

#include "base/text.h"
#include "platform/code_page.h"
#include "support.h"

namespace orvik::platform {
namespace {

// The bytes a program reading its arguments in the ANSI code page gets for `text`.
std::string ansi_bytes(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, bytes.data(), size, nullptr, nullptr);
  bytes.resize(bytes.size() - 1);
  return bytes;
}

struct FitCase {
  const char* name;
  std::string text;
  bool fits;
};

class Code1252 : public testing::TestWithParam<FitCase> {
 protected:
  void SetUp() override {
    if (::GetACP() != 1252) GTEST_SKIP() << "the code page is " << ::GetACP() << ", not 1252";
  }
};

TEST_P(Code1252, FitsExactlyWhatItHolds) { EXPECT_EQ(fits_ansi_code_page(GetParam().text), GetParam().fits); }

INSTANTIATE_TEST_SUITE_P(
    Texts, Code1252,
    testing::Values(FitCase{"Empty", "", true}, FitCase{"Ascii", "C:\\Users\\Player\\AppData", true},
                    FitCase{"WesternLetters", "C:\\Users\\Zo\xC3\xAB M\xC3\xBCller \xC3\x87" "a", true},  // Zoë Müller Ça
                    FitCase{"EuroSign", "\xE2\x82\xAC", true},
                    FitCase{"Japanese", "C:\\users\\\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88", false},  // テスト
                    // Best fit would make these "a" and "L": a different name.
                    FitCase{"LookAlikeOnly", "\xC4\x81", false}, FitCase{"LookAlikeOnlyToo", "\xC5\x81", false},
                    FitCase{"QuestionMarkItself", "what?", true}),
    [](const testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// This test asks for no code page of its own: it has the system's.
TEST(CodePage, IsTheSystemsAnsiCodePage) { EXPECT_EQ(ansi_code_page(), ::GetACP()); }

// The test folder's name holds Japanese: its short form fits and opens through the ANSI calls.
TEST(ShortPath, StandsInForANameOutsideTheCodePage) {
  test::TempFolder folder;
  const std::filesystem::path file = folder.path() / L"inside.txt";
  std::ofstream(file) << "found";
  if (fits_ansi_code_page(path_text(folder.path()))) GTEST_SKIP() << "the code page holds the folder's name";
  auto shortened = short_path(file);
  ASSERT_TRUE(shortened);
  EXPECT_TRUE(fits_ansi_code_page(path_text(*shortened))) << path_text(*shortened);
  const std::string ansi = ansi_bytes(shortened->native());
  const HANDLE opened = ::CreateFileA(ansi.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE) << ansi;
  char bytes[8] = {};
  DWORD read = 0;
  ::ReadFile(opened, bytes, sizeof bytes, &read, nullptr);
  ::CloseHandle(opened);
  EXPECT_EQ(std::string(bytes, read), "found");
  // While the long name reaches such a program with question marks and opens nothing.
  EXPECT_EQ(::GetFileAttributesA(ansi_bytes(file.native()).c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(ShortPath, NothingForAPathThatDoesNotExist) {
  test::TempFolder folder;
  EXPECT_EQ(short_path(folder.path() / L"missing" / L"x.jar"), std::nullopt);
}

}  // namespace
}  // namespace orvik::platform
