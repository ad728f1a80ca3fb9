#pragma once
// Mojang's Java 8 runtime ("jre-legacy"), installed under the launcher data directory.
#include <filesystem>

#include "core/error.h"
#include "core/events.h"
#include "core/target.h"
#include "install/endpoints.h"
#include "install/http.h"

namespace orvik {

/// The runtime folder for `target` under the launcher data directory.
std::filesystem::path runtime_dir(const TargetPlatform& target);
/// The program detection looks for (Windows: bin/javaw.exe).
std::filesystem::path runtime_javaw_path(const TargetPlatform& target);
/// The presence marker, also the program the launch starts (Windows: bin/java.exe).
std::filesystem::path runtime_java_path(const TargetPlatform& target);

/// Installs the runtime unless its marker exists; returns the marker's path.
Result<std::filesystem::path> install_java_runtime(WebClient& client, const Endpoints& endpoints,
                                                   const TargetPlatform& target, const EventSender& events);

}  // namespace orvik
