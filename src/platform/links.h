#pragma once
// Directory aliases.
#include <filesystem>

#include "base/error.h"

namespace orvik::platform {

/// Makes `link` a symbolic link to the directory `target`.
Status create_directory_symlink(const std::filesystem::path& link, const std::filesystem::path& target);
/// Makes `link` a directory junction to `target` (Windows only; elsewhere always fails).
Status create_directory_junction(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace orvik::platform
