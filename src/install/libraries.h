#pragma once
// Libraries: which apply on a platform, where their jars live and come from.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "base/error.h"
#include "core/target.h"
#include "install/transfers.h"
#include "install/version.h"
#include "platform/http.h"

namespace orvik {

/// Relative path of a Maven coordinate "group:artifact:version[:classifier]"; a given
/// classifier wins over a fourth part. Fails with "invalid Maven coordinate: {}".
Result<std::string> maven_path(const std::string& coordinate, const std::optional<std::string>& classifier = std::nullopt);

/// Whether the library's rules allow it on `target` (no rules: yes; the last relevant rule wins).
bool library_applies(const Library& lib, const TargetPlatform& target);

/// The library's main jar with path, sha1 and url filled; nothing for a natives-only library.
Result<std::optional<Artifact>> library_artifact(const Library& lib, const std::string& default_repository);

/// The relative path of an artifact ("\" made "/"), or the Maven path of the library's name.
Result<std::string> artifact_relative_path(const Artifact& a, const Library& lib,
                                           const std::optional<std::string>& classifier = std::nullopt);

/// The artifact's url when set and not empty, else base + relative path.
Result<std::string> artifact_url(const Artifact& a, const Library& lib, const std::string& default_repository,
                                 const std::optional<std::string>& classifier = std::nullopt);

/// The libraries directory under the launcher data directory `data_dir`.
std::filesystem::path libraries_dir(const std::filesystem::path& data_dir);

/// Where a library file with the relative path `rel` lives: inside the libraries directory.
/// A path that is absolute, has a drive prefix or climbs out with ".." fails with
/// "library path escapes the libraries directory: {}".
Result<std::filesystem::path> library_file(const std::filesystem::path& data_dir, const std::string& rel);

/// The natives classifier of the library for `target` ("${arch}" replaced), if it has one.
std::optional<std::string> natives_classifier(const Library& lib, const TargetPlatform& target);

/// Downloads every applicable library's jar and natives jar, extracting the natives.
/// Libraries without a url of their own come from the context's default repository.
Status install_libraries(Connections& connections, const JobContext& ctx, const std::vector<Library>& libraries);
/// The same over `client` and the clients this step builds for itself.
Status install_libraries(WebClient& client, const JobContext& ctx, const std::vector<Library>& libraries);
/// Hands `transfers` the work of install_libraries without waiting for it to end; the
/// libraries must stay until it has.
void queue_libraries(Transfers& transfers, const JobContext& ctx, const std::vector<Library>& libraries);

}  // namespace orvik
