// The machine's memory and pages given back to the system.
#include <gtest/gtest.h>

#include "platform/digest.h"
#include "base/resources.h"
#include "platform/memory.h"

namespace orvik {
namespace {

TEST(Memory, TotalPhysicalMemoryIsKnown) {
  auto total = platform::total_physical_memory();
  ASSERT_TRUE(total);
  EXPECT_GT(*total, 64ull * 1024 * 1024);
}

// Read-only data whose pages were given back reads the same afterwards.
alignas(4096) const unsigned char kData[5 * 4096 + 123] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

TEST(Memory, ReleasedReadOnlyPagesReadTheSame) {
  const std::string_view data(reinterpret_cast<const char*>(kData), sizeof kData);
  const std::string before = sha1_hex(data);
  platform::release_read_only_pages(kData, sizeof kData);
  EXPECT_EQ(sha1_hex(data), before);

  const std::string_view document = resource("client_document");
  const std::string document_before = sha1_hex(document);
  platform::release_read_only_pages(document.data(), document.size());
  platform::release_read_only_pages(document.data() + 1, 10);  // less than a page: nothing
  platform::release_read_only_pages(nullptr, 0);
  EXPECT_EQ(sha1_hex(document), document_before);
}

}  // namespace
}  // namespace orvik
