#pragma once
// What a program that reads its command line in the system's ANSI code page can be handed, as
// Java 8's java.exe does on Windows: it gets its arguments, and finds its own files, through
// that code page.
#include <filesystem>
#include <optional>
#include <string_view>

namespace orvik::platform {

/// Whether every character of `text` (UTF-8) has an exact counterpart in the system's ANSI
/// code page (the one a program gets that asks for no other in its manifest, whatever the
/// launcher's own is), so that such a program reads it back unchanged: none is replaced by a look-alike
/// ("best fit") or by the default character. Always true on Linux, where a program gets its
/// arguments as they were given.
bool fits_ansi_code_page(std::string_view text);

/// The number of the ANSI code page (Windows: 1252, 932, 65001 for UTF-8, ...); 0 on Linux.
unsigned ansi_code_page();

/// The short (8.3) form of the existing `path` as the file system gives it: each component
/// that has a short name replaced by it (on a volume that keeps none, the long names stay).
/// Nothing when the path does not exist or cannot be read, and always on Linux.
std::optional<std::filesystem::path> short_path(const std::filesystem::path& path);

}  // namespace orvik::platform
