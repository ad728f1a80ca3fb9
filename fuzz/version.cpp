// Version documents, their merge with the client document, and everything installation and
// launch derive from the result: no path leaves its folder, no message quotes a value.
#include "install/libraries.h"
#include "install/version.h"
#include "launch/game.h"
#include "launch/identity.h"
#include "support.h"

using namespace orvik;

namespace {

void derive(const ResolvedVersion& v, const std::filesystem::path& data_dir) {
  for (const TargetPlatform* target : {&windows_target(), &linux_target()}) {
    const std::filesystem::path libraries = libraries_dir(data_dir);
    for (const Library& lib : v.libraries) {
      (void)library_applies(lib, *target);
      auto main = library_artifact(lib, "https://libraries.example/");
      if (main && *main) {
        if (auto rel = artifact_relative_path(**main, lib)) {
          if (auto file = library_file(data_dir, *rel)) {
            const auto below = file->lexically_relative(libraries);
            if (below.empty() || *below.begin() == "..") fuzz::fault("a library file outside the libraries folder");
          }
          (void)artifact_url(**main, lib, "https://libraries.example/");
        }
      }
      if (auto classifier = natives_classifier(lib, *target)) (void)maven_path(lib.name, classifier);
    }
    const LaunchPaths paths = launch_paths(data_dir, v.jar);
    if (auto entries = classpath_entries(v, paths, *target, "https://libraries.example/")) {
      (void)classpath_text(*entries, *target);
      const PlayerIdentity id{"Steve", "0123", "token", "legacy", "{}"};
      (void)java_options(v, 2048, paths, "cp");
      (void)game_arguments(v, id, paths);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = json::read_text<VersionJson>(text);
  if (!doc) {
    fuzz::expect_bounded_message(doc.error().full_text(), text, [](std::string_view t) {
      auto again = json::read_text<VersionJson>(t);
      return again ? std::string() : again.error().full_text();
    });
    (void)json::read_text<VersionManifest>(text);
    return 0;
  }
  static const VersionJson client = *json::read_text<VersionJson>(builtin_client_document());
  const std::filesystem::path data_dir = "/home/player/.orvikclient";
  for (auto merged : {merge_versions(client, *doc), merge_versions(*doc, client), merge_versions(*doc, *doc)}) {
    if (merged) derive(*merged, data_dir);
    else fuzz::expect_bounded_message(merged.error().full_text(), text);
  }
  return 0;
}
