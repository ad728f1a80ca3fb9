// Small text helpers: Base64, cutting texts short, byte counts.
#include <gtest/gtest.h>

#include "base/text.h"

namespace orvik {
namespace {

TEST(Base64, KnownVectorsBothWays) {
  // RFC 4648, section 10.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain) << encoded;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, RefusesWhatIsNotBase64) {
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v!A==", "Zg==Zg==", "====", "Zm\n9v"})
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
}

TEST(ClipText, CutsOnACharacterBoundary) {
  EXPECT_EQ(clip_text("short", 10), "short");
  EXPECT_EQ(clip_text("abcdef", 3), "abc\xE2\x80\xA6");
  // "é" is two bytes: a cut inside it backs up to before it.
  EXPECT_EQ(clip_text("a\xC3\xA9z", 2), "a\xE2\x80\xA6");
}

TEST(SizeText, WholeUnits) {
  EXPECT_EQ(size_text(512), "512 bytes");
  EXPECT_EQ(size_text(64 * 1024), "64 KiB");
  EXPECT_EQ(size_text(16 << 20), "16 MiB");
  EXPECT_EQ(size_text((1 << 20) + 1), "1048577 bytes");
}

}  // namespace
}  // namespace orvik
