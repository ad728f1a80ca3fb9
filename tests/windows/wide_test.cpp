// UTF-8 inside, UTF-16 at the Windows API: the conversion both ways, and Windows errors as text.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/wide_windows.h"

namespace orvik::platform {
namespace {

// One text in both encodings. `name` becomes the test's suffix, as in
// Texts/Conversion.RoundTrips/Ascii, so it must be unique and hold only letters, digits or
// underscores.
struct TextCase {
  const char* name;
  std::string utf8;
  std::wstring utf16;
};

class Conversion : public testing::TestWithParam<TextCase> {};

TEST_P(Conversion, RoundTrips) {
  const TextCase& c = GetParam();
  EXPECT_EQ(widen(c.utf8), c.utf16);
  EXPECT_EQ(narrow(c.utf16), c.utf8);
  EXPECT_EQ(narrow_exact(c.utf16), c.utf8);
}

// EmbeddedNul passes its length, 3, because construction from a bare literal would stop at the NUL
// and leave just "a".
INSTANTIATE_TEST_SUITE_P(
    Texts, Conversion,
    testing::Values(TextCase{"Empty", "", L""}, TextCase{"Ascii", "C:\\Users\\Player", L"C:\\Users\\Player"},
                    TextCase{"Accented", "C:\\Users\\Zoë Müller-Ça", L"C:\\Users\\Zo\u00EB M\u00FCller-\u00C7a"},
                    TextCase{"Japanese", "C:\\Users\\山田太郎\\AppData", L"C:\\Users\\\u5C71\u7530\u592A\u90CE\\AppData"},
                    TextCase{"OutsideTheBasicPlane", "\U0001F600 \U00020000", L"\U0001F600 \U00020000"},
                    TextCase{"EmbeddedNul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(Conversion, InvalidUtf8BecomesReplacementCharacters) {
  // The literal is split because a hex escape takes every hex digit that follows, so "\xFFb" would
  // be read as one escape.
  EXPECT_EQ(widen("a\xFF" "b"), L"a\uFFFD" L"b");
  EXPECT_EQ(widen("\xE6\x97"), L"\uFFFD");  // a sequence cut short
}

TEST(Conversion, UnpairedSurrogatesAreReplacedOrRejected) {
  const std::wstring lone_high = std::wstring(L"x") + wchar_t(0xD800) + L"y";
  const std::wstring lone_low = std::wstring(1, wchar_t(0xDC00));
  // EF BF BD is U+FFFD in UTF-8; `narrow` substitutes it, while `narrow_exact` gives no value for
  // the same input.
  EXPECT_EQ(narrow(lone_high), "x\xEF\xBF\xBDy");
  EXPECT_EQ(narrow(lone_low), "\xEF\xBF\xBD");
  EXPECT_EQ(narrow_exact(lone_high), std::nullopt);
  EXPECT_EQ(narrow_exact(lone_low), std::nullopt);
}

TEST(Conversion, LongTextSurvives) {
  std::string utf8;
  // Each round adds 8 bytes that widen to 3 UTF-16 units, so 800,000 bytes become 300,000 units.
  for (int i = 0; i < 100000; ++i) utf8 += "日本ü";
  EXPECT_EQ(narrow(widen(utf8)), utf8);
}

TEST(WindowsError, CarriesTheSystemMessageAndTheNumber) {
  const std::string text = windows_error(ERROR_FILE_NOT_FOUND).full_text();
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  // The wording varies with the system language, so only its presence before the number is
  // checked.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

}  // namespace
}  // namespace orvik::platform
