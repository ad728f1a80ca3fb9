// SHA-1 and MD5 through BCrypt: the published test vectors, and a digest fed in pieces equal
// to the digest of the whole.
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "platform/digest.h"

namespace orvik {
namespace {

struct Vector {
  const char* name;
  std::string input;
  const char* sha1;
  const char* md5;
};
void PrintTo(const Vector& k, std::ostream* os) { *os << k.name; }

const std::string kMillionA(1000000, 'a');

class Digests : public testing::TestWithParam<Vector> {};

TEST_P(Digests, MatchThePublishedValues) {
  const Vector& v = GetParam();
  EXPECT_EQ(sha1_hex(v.input), v.sha1);
  const std::string md5 = md5_bytes(v.input);
  EXPECT_EQ(md5.size(), 16u);
  EXPECT_EQ(hex_lower(md5), v.md5);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Digests,
    testing::Values(
        Vector{"Empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709", "d41d8cd98f00b204e9800998ecf8427e"},
        Vector{"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d", "900150983cd24fb0d6963f7d28e17f72"},
        Vector{"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
               "84983e441c3bd26ebaae4aa1f95129e5e54670f1", "8215ef0796a20bcaaae116d3876c664a"},
        Vector{"MillionA", kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f", "7707d6ae4e027c70eea2a935c2296f21"},
        // Bytes that are not text, NUL included.
        Vector{"Binary", std::string("\0\xff\x80\n", 4), "8241f51896e05daeb30134f6ed965b2e8598c968",
               "1f6d00cbabcca8fc08047742afdf6cf0"}),
    [](const testing::TestParamInfo<Vector>& info) { return std::string(info.param.name); });

// The download path feeds a file to the digest 8192 bytes at a time: any split of the input
// must give the digest of the whole.
TEST(Sha1, PiecesGiveTheDigestOfTheWhole) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>((i * 7919) % 256);
  const std::string whole = sha1_hex(data);
  ASSERT_EQ(whole.size(), 40u);
  for (std::size_t piece : {1u, 63u, 64u, 65u, 8192u, 99999u}) {
    Sha1 s;
    for (std::size_t at = 0; at < data.size(); at += piece) s.update(std::string_view(data).substr(at, piece));
    EXPECT_EQ(s.hex(), whole) << "pieces of " << piece;
  }
  Sha1 nothing_fed;
  EXPECT_EQ(nothing_fed.hex(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
}  // namespace orvik
