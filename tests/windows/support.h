#pragma once
// Small helpers shared by the Windows tests.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"

namespace orvik::test {

/// A fresh folder under the temporary folder, removed with everything in it on destruction.
/// Its name carries Japanese and accented letters, a space, "&" and "%", so every path built
/// inside it exercises the wide calls.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

/// The path of `name` in the folder of the running test program.
std::filesystem::path beside_test(const std::filesystem::path& name);

/// The test child program (orvik_test_child.exe, beside the test).
std::filesystem::path child_program();

/// The whole file as bytes; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);

/// Polls `child` until it ends; nothing when it has not ended within `limit` (or cannot be asked).
std::optional<platform::ExitStatus> wait_for_exit(platform::ChildProcess& child,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(30));

/// A path from UTF-8 text, as the launcher makes them.
std::filesystem::path u8(std::string_view text);

}  // namespace orvik::test
