#pragma once
// Files written through the operating system directly, so that their content can be made
// durable before they are renamed into place.
#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/error.h"

namespace orvik::platform {

/// A file opened for writing: created, or emptied if it exists.
class OutputFile {
 public:
  /// Fails with the operating system's message alone. `owner_only` keeps other users out
  /// (mode 0600 where the system has modes).
  static Result<OutputFile> create(const std::filesystem::path& path, bool owner_only = false);
  OutputFile(OutputFile&& o) noexcept;
  OutputFile& operator=(OutputFile&& o) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  /// Writes all of `data`, retrying interrupted writes.
  Status write(std::string_view data);
  /// Asks the system to put the content on the disk.
  Status sync();
  /// Closes the file; reports a failure to close.
  Status close();

 private:
  explicit OutputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

/// A file opened for reading.
class InputFile {
 public:
  static Result<InputFile> open(const std::filesystem::path& path);
  InputFile(InputFile&& o) noexcept;
  InputFile& operator=(InputFile&& o) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  /// Reads up to `size` bytes; 0 at the end. Interrupted reads are retried.
  Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  explicit InputFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

/// Marks a file as executable by its owner, group and others who may read it (no-op on Windows).
Status make_executable(const std::filesystem::path& path);

}  // namespace orvik::platform
