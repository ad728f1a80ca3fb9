#pragma once
// Verified downloads: every file the launcher installs reaches the disk through download_file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/events.h"
#include "install/http.h"

namespace orvik {

/// One file to fetch.
struct Download {
  std::string url;
  std::filesystem::path destination;
  /// Expected SHA-1 as 40 lower-case hexadecimal digits; only lower case can match.
  std::optional<std::string> sha1;
  /// Short name of the file for the log line and the digest error.
  std::string label;
  /// Flush the content to the disk before it is put in place. Files without a digest always
  /// are, since nothing checks them again once present.
  bool durable = false;
};

/// Skips a destination that is present (and matches its digest, when one is known); otherwise
/// streams the body into a temporary file beside it, verifies it and renames it into place.
Status download_file(WebClient& client, const Download& d, const EventSender& events);

/// SHA-1 of a file, read in pieces of 8192 bytes.
Result<std::string> file_sha1(const std::filesystem::path& path);

/// Success when the SHA-1 of `bytes` equals `expected`; otherwise "expected {}, got {}".
Status verify_sha1(std::string_view bytes, std::string_view expected);

}  // namespace orvik
