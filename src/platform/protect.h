#pragma once
// Per-user protection of secrets stored on disk (Windows: DPAPI for the current user;
// Linux: AES-256-GCM under a per-user key file in `key_folder`, outside the data folder).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvik::platform {

/// Where the per-user key lives on systems that keep one in a file; nothing when the system
/// offers no such folder (Windows keeps its keys itself and needs none).
using KeyFolder = std::optional<std::filesystem::path>;

/// Protects `plain` for the current user; returns opaque bytes. On Linux the key is made in
/// `key_folder` on first use, and no folder is a failure; Windows ignores the folder.
Result<std::string> protect_secret(std::string_view plain, const KeyFolder& key_folder);
/// Reverses protect_secret; fails for bytes protected by another user or key, or damaged
/// bytes. Never creates anything: without a key there is nothing to unprotect with.
Result<std::string> unprotect_secret(std::string_view protected_bytes, const KeyFolder& key_folder);

}  // namespace orvik::platform
