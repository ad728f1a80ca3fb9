#pragma once
// Child processes.
#include <cstdint>

#include "core/error.h"

namespace orvik::platform {

/// Ends the process `pid` and everything it started, forcibly (Windows: taskkill /F /T;
/// Linux: SIGKILL to its process group).
Status kill_process_tree(std::uint32_t pid);

}  // namespace orvik::platform
