#pragma once
// Unpacking a natives jar into the shared natives directory.
#include <filesystem>

#include "core/error.h"
#include "core/events.h"
#include "install/version.h"

namespace orvik {

/// versions/1.8.9/natives under the launcher data directory.
std::filesystem::path natives_dir();

/// Unpacks `jar` into the natives directory, leaving out the library's excluded prefixes
/// (META-INF/ when it has no extract record) and any name that would land outside it.
Status extract_natives(const std::filesystem::path& jar, const Library& lib, const EventSender& events);

}  // namespace orvik
