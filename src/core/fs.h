#pragma once
// File helpers shared by every subsystem: whole-file reads, all-or-nothing writes, safe joins.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace orvik {

/// Whether anything (file, folder, link, even a dangling one) exists at `p`; links not followed.
bool entry_exists(const std::filesystem::path& p);

/// The whole file as bytes; fails with the operating system's message alone.
Result<std::string> read_file(const std::filesystem::path& p);

/// Replaces `dest` with `data` all at once: a temporary file beside it is written, flushed to
/// the disk and renamed over `dest`, so a crash leaves either the old or the new content.
/// Fails with the operating system's message alone.
Status write_file_atomic(const std::filesystem::path& dest, std::string_view data, bool owner_only = false);

/// Copies `src` to `dest` the same all-or-nothing way.
Status copy_file_atomic(const std::filesystem::path& src, const std::filesystem::path& dest);

/// The temporary file of a download: the extension replaced by ".download" (or appended).
std::filesystem::path download_temp_path(const std::filesystem::path& dest);

/// `base` joined with the relative path `rel` ("/" or "\" between components), or nothing when
/// `rel` is empty, holds a NUL, is absolute, has a drive prefix, or climbs above `base` with "..".
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view rel);

/// Creates `dir` and its missing parents; fails with the operating system's message alone.
Status create_dirs(const std::filesystem::path& dir);

}  // namespace orvik
