#pragma once
// The machine's memory.
#include <cstdint>
#include <optional>

namespace orvik::platform {

/// Total physical memory in bytes; nothing when the system does not say.
std::optional<std::uint64_t> total_physical_memory();

}  // namespace orvik::platform
