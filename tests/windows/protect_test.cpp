// Tokens protected for the current user with Windows' data protection.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/protect.h"

namespace orvik::platform {

namespace {

class Protect : public testing::TestWithParam<std::string> {};

TEST_P(Protect, RoundTripsAndHidesThePlainText) {
  const std::string& plain = GetParam();
  auto sealed = protect_secret(plain, {});
  ASSERT_TRUE(sealed) << sealed.error().full_text();
  if (plain.size() >= 8) {
    EXPECT_EQ(sealed->find(plain), std::string::npos);
  }
  auto opened = unprotect_secret(*sealed, {});
  ASSERT_TRUE(opened) << opened.error().full_text();
  EXPECT_EQ(*opened, plain);
}

std::string token_name(const testing::TestParamInfo<std::string>& info) {
  static const char* const names[] = {"Empty", "AccessToken", "NonAscii", "Binary", "Long"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(Tokens, Protect,
                         testing::Values(std::string(), std::string("eyJhbGciOiJIUzI1NiJ9.access-token"),
                                         std::string("M.C123_BAY.0.U.-refresh 日本語 ü"),
                                         std::string("bytes\0with\xFFnul", 14), std::string(20000, 'x')),
                         token_name);

TEST(Protect, TwoProtectionsOfOneTokenDiffer) {
  auto a = protect_secret("token", {});
  auto b = protect_secret("token", {});
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

TEST(Protect, DamagedOrForeignBytesAreRejected) {
  auto sealed = protect_secret("refresh-token", {});
  ASSERT_TRUE(sealed);
  std::string damaged = *sealed;
  // The end carries the encrypted token and its signature. (Wine, unlike Windows, does not
  // check the header fields before them.)
  damaged.back() ^= 0x01;
  for (const std::string& bytes : {damaged, sealed->substr(0, sealed->size() - 1), std::string("not protected")}) {
    auto opened = unprotect_secret(bytes, {});
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().full_text().starts_with("the token was protected by another user or key, or is damaged"))
        << opened.error().full_text();
  }
}

}  // namespace
}  // namespace orvik::platform
