// Per-user folders and environment variables through the wide Windows calls.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/text.h"
#include "platform/folders.h"
#include "platform/wide_windows.h"

namespace orvik::platform {
namespace {

TEST(Folders, RoamingAppDataIsAnExistingFolderThatTheEnvironmentDoesNotMove) {
  auto base = user_base_folder();
  ASSERT_TRUE(base);
  EXPECT_TRUE(std::filesystem::is_directory(*base)) << path_text(*base);
  EXPECT_EQ(base->filename(), L"Roaming") << path_text(*base);

  // The known folder comes from the user's profile, not from the APPDATA variable.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"APPDATA", L"C:\\elsewhere"));
  EXPECT_EQ(user_base_folder(), base);
}

TEST(Folders, ConfigFolderIsInLocalAppData) {
  auto folder = user_config_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->filename(), L"orvikclient");
  EXPECT_TRUE(std::filesystem::is_directory(folder->parent_path())) << path_text(*folder);
}

struct VariableCase {
  const char* name;
  std::wstring variable;
  std::optional<std::wstring> value;   // set to this first; nothing: unset
  std::optional<std::string> expected;
};

class EnvVar : public testing::TestWithParam<VariableCase> {};

TEST_P(EnvVar, ReadsTheVariableAsUtf8) {
  const VariableCase& c = GetParam();
  ASSERT_TRUE(::SetEnvironmentVariableW(c.variable.c_str(), c.value ? c.value->c_str() : nullptr) || !c.value);
  EXPECT_EQ(env_var(narrow(c.variable)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, EnvVar,
    testing::Values(
        VariableCase{"Unset", L"ORVIK_UNSET", std::nullopt, std::nullopt},
        VariableCase{"Empty", L"ORVIK_EMPTY", L"", ""},
        VariableCase{"Japanese", L"ORVIK_JAVA", L"C:\\Users\\\u5C71\u7530\\Java", "C:\\Users\\山田\\Java"},
        VariableCase{"NonAsciiName", L"ORVIK_\u00DCBER_\u30C6\u30B9\u30C8", L"\u00E9t\u00E9", "été"},
        VariableCase{"ParenthesesInName", L"ProgramFiles(x86)", L"C:\\Program Files (x86)", "C:\\Program Files (x86)"},
        VariableCase{"LongerThanTheFirstBuffer", L"ORVIK_LONG", std::wstring(5000, L'\u00E4'),
                     [] {
                       std::string s;
                       for (int i = 0; i < 5000; ++i) s += "ä";
                       return s;
                     }()},
        VariableCase{"UnpairedSurrogateIsNotText", L"ORVIK_BROKEN", std::wstring(1, wchar_t(0xD800)), std::nullopt}),
    [](const testing::TestParamInfo<VariableCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvik::platform
