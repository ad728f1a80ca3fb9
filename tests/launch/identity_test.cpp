/*
 * Pins down how a launch identity is built from the launcher configuration. Table-driven cases
 * check the two building blocks, name cleaning and the name-derived UUID, and the final tests
 * check that player_identity chains them when no account is set and bypasses both when one is. The
 * expected UUIDs for "Steve1" and "Player" appear in the UUID table and again in the identity
 * test, so a change to the derivation has to update both places.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/config.h"
#include "launch/identity.h"

namespace orvik {
namespace {

// The name field becomes the test's suffix, so it must be unique and hold only ASCII letters,
// digits or underscores; input is free to hold any bytes.
struct NameCase {
  const char* name;
  std::string input;
  std::string cleaned;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// NameCase; without it, failures would show the struct as raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class CleanOfflineName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CleanOfflineName, KeepsOnlyAsciiWordCharactersUpToSixteen) {
  EXPECT_EQ(clean_offline_name(GetParam().input), GetParam().cleaned);
}

// In CutAfterSixteenKept, cutting the raw input to 16 bytes before filtering would leave only
// "abcdefgh", so the case fixes the order: filter first, then cut.
INSTANTIATE_TEST_SUITE_P(
    Names, CleanOfflineName,
    ::testing::Values(NameCase{"Plain", "Steve", "Steve"},
                      NameCase{"SpaceHyphenPunctuation", "Ste ve-1!", "Steve1"},
                      NameCase{"Underscores", "Under_score_9", "Under_score_9"},
                      NameCase{"AccentedLettersDropped", "J\xC3\xBCrg\xC3\xA9n", "Jrgn"},
                      NameCase{"NothingAllowedLeft", "\xC3\xA9\xC3\xA8\xC3\xAA", "Player"},
                      NameCase{"Empty", "", "Player"},
                      NameCase{"OnlySpaces", "   ", "Player"},
                      NameCase{"CutAfterTheSixteenth", "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnop"},
                      NameCase{"CutAfterSixteenKept", "a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q", "abcdefghijklmnop"},
                      NameCase{"ZeroWidthSpaceAndEmoji", "\xE2\x80\x8B\xF0\x9F\x98\x80Zed", "Zed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CleanOfflineName, StopsCountingOnlyAllowedCharacters) {
  // Dropped characters do not count towards the 16.
  EXPECT_EQ(clean_offline_name("!!!!!!!!!!!!!!!!!!!!abcdefghijklmnopq"), "abcdefghijklmnop");
  // The explicit length keeps the embedded NUL and the "cd" after it; building from the literal
  // alone would stop at "ab".
  EXPECT_EQ(clean_offline_name(std::string("ab\0cd", 5)), "abcd");
}

// Here name is both the hashed input and the test suffix, so only names valid as a suffix fit in
// this table.
struct UuidCase {
  std::string name;
  std::string uuid;
};
void PrintTo(const UuidCase& c, std::ostream* os) { *os << c.name; }

class OfflineUuid : public ::testing::TestWithParam<UuidCase> {};

// Expected values computed independently (MD5 of "OfflinePlayer:<name>", version and variant
// bits set) with another MD5 implementation.
TEST_P(OfflineUuid, MatchesIndependentlyComputedValue) { EXPECT_EQ(offline_uuid(GetParam().name), GetParam().uuid); }

INSTANTIATE_TEST_SUITE_P(Names, OfflineUuid,
                         ::testing::Values(UuidCase{"Steve", "5627dd98e6be3c21b8a8e92344183641"},
                                           UuidCase{"Player", "a01e3843e5213998958af459800e4d11"},
                                           UuidCase{"Steve1", "9a82c419842c35e09aced9ac97a75797"},
                                           UuidCase{"Notch", "b50ad385829d3141a2167e7d7539ba7f"},
                                           UuidCase{"abcdefghijklmnop", "9dc76558520f356086b0b5c7c500848b"}),
                         [](const auto& info) { return info.param.name; });

TEST(OfflineUuid, IsAVersionThreeRfcVariantHexText) {
  for (const char* name : {"Steve", "Player", "x", "_", "ZZZZZZZZZZZZZZZZ"}) {
    SCOPED_TRACE(name);
    const std::string uuid = offline_uuid(name);
    // A fatal assertion, because the fixed indexes below need all 32 characters.
    ASSERT_EQ(uuid.size(), 32u);
    for (char c : uuid) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << uuid;
    EXPECT_EQ(uuid[12], '3') << uuid;                                    // position 13
    // The RFC variant sets the top two bits of this digit to 10, leaving 8, 9, a or b; "Steve" has
    // b here and 3 at index 12.
    EXPECT_NE(std::string("89ab").find(uuid[16]), std::string::npos) << uuid;  // position 17
    EXPECT_EQ(offline_uuid(name), uuid);                                 // stable
  }
}

TEST(PlayerIdentity, OfflineComesFromTheCleanedName) {
  LauncherConfig config;
  config.offline_name = "Ste ve-1!";
  const PlayerIdentity id = player_identity(config);
  EXPECT_EQ(id.name, "Steve1");
  EXPECT_EQ(id.uuid, "9a82c419842c35e09aced9ac97a75797");
  EXPECT_EQ(id.access_token, "0");
  EXPECT_EQ(id.user_type, "legacy");
  EXPECT_EQ(id.user_properties, "{}");

  // The UUID must be that of the fallback name, not of the empty string.
  config.offline_name = "";
  EXPECT_EQ(player_identity(config).name, "Player");
  EXPECT_EQ(player_identity(config).uuid, "a01e3843e5213998958af459800e4d11");
}

TEST(PlayerIdentity, MicrosoftAccountIsPassedAsStored) {
  LauncherConfig config;
  // Set alongside the account to show that the account takes precedence.
  config.offline_name = "Steve";
  config.account = Account{"Odd Name-\xC3\xA9!", "0123456789abcdef0123456789abcdef", "eyJ.token", "refresh", 1234};
  const PlayerIdentity id = player_identity(config);
  EXPECT_EQ(id.name, "Odd Name-\xC3\xA9!");
  EXPECT_EQ(id.uuid, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(id.access_token, "eyJ.token");
  EXPECT_EQ(id.user_type, "msa");
  EXPECT_EQ(id.user_properties, "{}");
}

}  // namespace
}  // namespace orvik
