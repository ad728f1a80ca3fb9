#include "core/target.h"

namespace orvik {

const TargetPlatform& windows_target() {
  static const TargetPlatform t{
      .os_name = "windows",
      .arch = "64",
      .runtime_key = "windows-x64",
      .runtime_dir = "runtime/jre-legacy/windows-x64/jre-legacy",
      .runtime_marker = "bin/java.exe",
      .runtime_detect_program = "bin/javaw.exe",
      .fallback_java = "javaw",
      .classpath_separator = ";",
      .windows_program_files = true,
      .system_java_root = {},
      .system_java_program = "bin/javaw.exe",
  };
  return t;
}

const TargetPlatform& linux_target() {
  static const TargetPlatform t{
      .os_name = "linux",
      .arch = "64",
      .runtime_key = "linux",
      .runtime_dir = "runtime/jre-legacy/linux/jre-legacy",
      .runtime_marker = "bin/java",
      .runtime_detect_program = "bin/java",
      .fallback_java = "java",
      .classpath_separator = ":",
      .windows_program_files = false,
      .system_java_root = "/usr/lib/jvm",
      .system_java_program = "bin/java",
  };
  return t;
}

const TargetPlatform& host_target() {
#ifdef _WIN32
  return windows_target();
#else
  return linux_target();
#endif
}

}  // namespace orvik
