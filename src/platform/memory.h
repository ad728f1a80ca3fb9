#pragma once
// The machine's memory.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvik::platform {

/// Total physical memory in bytes; nothing when the system does not say.
std::optional<std::uint64_t> total_physical_memory();

}  // namespace orvik::platform

namespace orvik::platform {

/// Tells the system that read-only data of the executable (`data`, `size` bytes) will not be
/// read again soon, so the pages it occupies can leave memory; a later read brings them back.
void release_read_only_pages(const void* data, std::size_t size);

}  // namespace orvik::platform
