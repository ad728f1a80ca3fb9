#include "platform/memory.h"

#include <windows.h>

namespace orvik::platform {

std::optional<std::uint64_t> total_physical_memory() {
  MEMORYSTATUSEX status{};
  static_assert(sizeof status == 64, "MEMORYSTATUSEX is 64 bytes long");
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return std::nullopt;
  return status.ullTotalPhys;
}

void release_read_only_pages(const void* data, std::size_t size) {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  const auto page = static_cast<std::uintptr_t>(info.dwPageSize);
  if (page == 0 || data == nullptr) return;
  // Only whole pages inside the data are given back.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin) return;
  // Unlocking pages that are not locked takes them out of the process's working set; they stay
  // in the system's standby list and come back on the next read. It reports ERROR_NOT_LOCKED,
  // which is the expected outcome here.
  ::VirtualUnlock(reinterpret_cast<void*>(begin), end - begin);
}

}  // namespace orvik::platform
