// The machine's memory and pages given back to the system.
#include <gtest/gtest.h>

#include <numeric>

#include "platform/memory.h"

namespace orvik::platform {
namespace {

TEST(Memory, TotalPhysicalMemoryIsKnown) {
  auto total = total_physical_memory();
  ASSERT_TRUE(total);
  EXPECT_GT(*total, 64ull * 1024 * 1024);
}

// Read-only data whose pages were given back reads the same afterwards.
alignas(4096) const unsigned char kData[5 * 4096 + 123] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST(Memory, ReleasedReadOnlyPagesReadTheSame) {
  const auto sum = [] { return std::accumulate(std::begin(kData), std::end(kData), 0u); };
  const unsigned before = sum();
  release_read_only_pages(kData, sizeof kData);
  EXPECT_EQ(sum(), before);
  release_read_only_pages(kData + 1, 10);  // less than a page: nothing
  release_read_only_pages(nullptr, 0);
  EXPECT_EQ(sum(), before);
}

}  // namespace
}  // namespace orvik::platform
