#pragma once
// Per-user protection of secrets stored on disk (Windows: DPAPI; Linux: AES-256-GCM under a
// per-user key kept outside the data folder).
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvik::platform {

/// Protects `plain` for the current user; returns opaque bytes.
Result<std::string> protect_secret(std::string_view plain);
/// Reverses protect_secret; fails for bytes protected by another user or damaged bytes.
Result<std::string> unprotect_secret(std::string_view protected_bytes);

}  // namespace orvik::platform
