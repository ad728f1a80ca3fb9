#include "platform/memory.h"

#include <sys/sysinfo.h>

namespace orvik::platform {

std::optional<std::uint64_t> total_physical_memory() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
}

}  // namespace orvik::platform

#include <sys/mman.h>
#include <unistd.h>

namespace orvik::platform {

void release_read_only_pages(const void* data, std::size_t size) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0 || data == nullptr) return;
  const auto page_size = static_cast<std::uintptr_t>(page);
  // Only whole pages inside the data are given back.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page_size - 1) & ~(page_size - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page_size - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace orvik::platform
