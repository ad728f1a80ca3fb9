#pragma once
// Unpacking a natives jar into the shared natives directory.
#include <filesystem>

#include "core/context.h"
#include "base/error.h"
#include "install/version.h"

namespace orvik {

/// versions/1.8.9/natives under the launcher data directory `data_dir`.
std::filesystem::path natives_dir(const std::filesystem::path& data_dir);

/// Unpacks `jar` into the natives directory, leaving out the library's excluded prefixes
/// (META-INF/ when it has no extract record) and any name that would land outside it.
Status extract_natives(const JobContext& ctx, const std::filesystem::path& jar, const Library& lib);

}  // namespace orvik
