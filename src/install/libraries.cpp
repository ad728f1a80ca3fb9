#include "install/libraries.h"

namespace orvik {
// Placeholder bodies; filled in by the libraries work.
Result<std::string> maven_path(const std::string& coordinate, const std::optional<std::string>&) {
  return fail("invalid Maven coordinate: " + coordinate);
}
bool library_applies(const Library&, const TargetPlatform&) { return false; }
Result<std::optional<Artifact>> library_artifact(const Library&, const std::string&) { return std::nullopt; }
Result<std::string> artifact_relative_path(const Artifact&, const Library& lib, const std::optional<std::string>&) {
  return fail("invalid Maven coordinate: " + lib.name);
}
Result<std::string> artifact_url(const Artifact&, const Library& lib, const std::string&, const std::optional<std::string>&) {
  return fail("invalid Maven coordinate: " + lib.name);
}
std::optional<std::string> natives_classifier(const Library&, const TargetPlatform&) { return std::nullopt; }
Status install_libraries(WebClient&, const std::vector<Library>&, const std::string&, const TargetPlatform&, const EventSender&) {
  return {};
}
}  // namespace orvik
