#pragma once
// The operating system the launcher installs and launches for, as plain data.
#include <filesystem>
#include <string>
#include <vector>

namespace orvik {

struct TargetPlatform {
  /// Name matched by `os.name` in library rules and used as the `natives` key.
  std::string os_name;
  /// Value substituted for "${arch}" in natives classifiers.
  std::string arch;
  /// Member of the Java runtime index that lists this platform's runtimes.
  std::string runtime_key;
  /// Folder of the downloaded runtime, below the data directory, "/"-separated.
  std::string runtime_dir;
  /// Program inside the runtime folder whose presence marks a complete runtime; also the
  /// program the launch starts.
  std::string runtime_marker;
  /// Program inside the runtime folder that detection looks for.
  std::string runtime_detect_program;
  /// Program name used when no Java is found, looked up through the search path.
  std::string fallback_java;
  /// Separator between classpath entries.
  std::string classpath_separator;
  /// Folder listed for installed Java runtimes, and the program inside each entry.
  bool windows_program_files = false;
  std::filesystem::path system_java_root;
  std::string system_java_program;
};

/// The values for 64-bit Windows.
const TargetPlatform& windows_target();
/// The values for 64-bit Linux.
const TargetPlatform& linux_target();
/// The platform this executable was built for.
const TargetPlatform& host_target();

}  // namespace orvik
