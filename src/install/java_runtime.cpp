#include "install/java_runtime.h"

#include "core/paths.h"
#include "core/text.h"

namespace orvik {
std::filesystem::path runtime_dir(const TargetPlatform& target) { return launcher_data_dir() / utf8_path(target.runtime_dir); }
std::filesystem::path runtime_javaw_path(const TargetPlatform& target) {
  return runtime_dir(target) / utf8_path(target.runtime_detect_program);
}
std::filesystem::path runtime_java_path(const TargetPlatform& target) {
  return runtime_dir(target) / utf8_path(target.runtime_marker);
}
Result<std::filesystem::path> install_java_runtime(WebClient&, const Endpoints&, const TargetPlatform& target, const EventSender&) {
  return runtime_java_path(target);
}
}  // namespace orvik
