#include "install/java_runtime.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "install/download.h"
#include "platform/files.h"

namespace orvik {

namespace fs = std::filesystem;

namespace {

struct JavaRuntimeArtifact {
  std::string url;
  std::optional<std::string> sha1;
};

struct JavaRuntimeDownloads {
  std::optional<JavaRuntimeArtifact> raw;
};

struct JavaRuntimeFile {
  std::string type;
  std::optional<JavaRuntimeDownloads> downloads;
  // Only looked at for Linux runtimes; taken raw so that an unexpected value is simply ignored.
  json::Value executable;
  json::Value target;
};

struct JavaRuntimeFileManifest {
  std::map<std::string, JavaRuntimeFile> files;
};

}  // namespace
}  // namespace orvik

namespace orvik::json {
template <>
struct Record<JavaRuntimeArtifact> {
  static constexpr std::string_view name = "JavaRuntimeArtifact";
  static void fields(Fields& f, JavaRuntimeArtifact& a) {
    f.required("url", a.url);
    f.optional("sha1", a.sha1);
  }
};
template <>
struct Record<JavaRuntimeDownloads> {
  static constexpr std::string_view name = "JavaRuntimeDownloads";
  static void fields(Fields& f, JavaRuntimeDownloads& d) { f.optional("raw", d.raw); }
};
template <>
struct Record<JavaRuntimeFile> {
  static constexpr std::string_view name = "JavaRuntimeFile";
  static void fields(Fields& f, JavaRuntimeFile& e) {
    f.required("type", e.type);
    f.optional("downloads", e.downloads);
    f.optional("executable", e.executable);
    f.optional("target", e.target);
  }
};
template <>
struct Record<JavaRuntimeFileManifest> {
  static constexpr std::string_view name = "JavaRuntimeFileManifest";
  static void fields(Fields& f, JavaRuntimeFileManifest& m) { f.optional("files", m.files); }
};
}  // namespace orvik::json

namespace orvik {

std::filesystem::path runtime_dir(const TargetPlatform& target) { return launcher_data_dir() / utf8_path(target.runtime_dir); }
std::filesystem::path runtime_javaw_path(const TargetPlatform& target) {
  return runtime_dir(target) / utf8_path(target.runtime_detect_program);
}
std::filesystem::path runtime_java_path(const TargetPlatform& target) {
  return runtime_dir(target) / utf8_path(target.runtime_marker);
}

namespace {

constexpr const char* kProgressLabel = "Installing Java 8";

struct ManifestLocation {
  std::string url;
  std::optional<std::string> sha1;
};

// index[runtime_key]["jre-legacy"][0]["manifest"] {url, sha1?}
std::optional<ManifestLocation> manifest_location(const json::Value& root, const std::string& runtime_key) {
  if (!root.is_object()) return std::nullopt;
  auto platform = root.find(runtime_key);
  if (platform == root.end() || !platform->is_object()) return std::nullopt;
  auto runtimes = platform->find("jre-legacy");
  if (runtimes == platform->end() || !runtimes->is_array() || runtimes->empty()) return std::nullopt;
  const json::Value& first = (*runtimes)[0];
  if (!first.is_object()) return std::nullopt;
  auto manifest = first.find("manifest");
  if (manifest == first.end() || !manifest->is_object()) return std::nullopt;
  auto url = manifest->find("url");
  if (url == manifest->end() || !url->is_string()) return std::nullopt;
  ManifestLocation out{url->get<std::string>(), std::nullopt};
  if (auto sha1 = manifest->find("sha1"); sha1 != manifest->end() && sha1->is_string()) out.sha1 = sha1->get<std::string>();
  return out;
}

// Whether the normalised path `p` is `root` or lies below it.
bool within(const fs::path& root, const fs::path& p) {
  auto q = p.begin();
  for (const auto& part : root) {
    if (part.empty()) continue;  // a trailing separator of the root
    if (q == p.end() || *q != part) return false;
    ++q;
  }
  return true;
}

// Whether `p` (already joined lexically below the runtime folder) still lands in the real
// runtime folder once links created by earlier entries are followed.
bool resolves_inside(const fs::path& real_root, const fs::path& p) {
  std::error_code ec;
  const fs::path real_parent = fs::weakly_canonical(p.parent_path(), ec);
  if (ec) return false;
  return within(real_root, (real_parent / p.filename()).lexically_normal());
}

// Whether a link entry's target, a relative text resolved from the link's real folder, stays
// in the runtime folder.
bool link_target_inside(const fs::path& real_root, const fs::path& link, const json::Value& target) {
  if (!target.is_string()) return false;
  const std::string text = target.get<std::string>();
  if (text.empty() || text.find('\0') != std::string::npos) return false;
  const fs::path t = utf8_path(text);
  if (t.is_absolute() || t.has_root_path()) return false;
  std::error_code ec;
  const fs::path real_parent = fs::weakly_canonical(link.parent_path(), ec);
  if (ec) return false;
  return within(real_root, (real_parent / t).lexically_normal());
}

// Makes `link` a symbolic link to `target`, replacing anything there in one step.
Status place_link(const fs::path& link, const std::string& target) {
  if (auto st = create_dirs(link.parent_path()); !st) return st;
  fs::path temp = link;
  temp += ".link";
  std::error_code ec;
  fs::remove(temp, ec);
  fs::create_symlink(utf8_path(target), temp, ec);
  if (ec) return fail(fmt("failed to create {}", link), os_error(ec));
  // rename() replaces a file or a link, but not a folder.
  if (fs::is_directory(fs::symlink_status(link, ec))) fs::remove_all(link, ec);
  fs::rename(temp, link, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(fmt("failed to create {}", link), os_error(ec));
  }
  return {};
}

struct Entry {
  const std::string* name;
  const JavaRuntimeFile* file;
  fs::path target;
};

}  // namespace

Result<fs::path> install_java_runtime(WebClient& client, const Endpoints& endpoints, const TargetPlatform& target,
                                      const EventSender& events) {
  const fs::path marker = runtime_java_path(target);
  if (entry_exists(marker)) return marker;

  events.log("Downloading Mojang Java 8 runtime...");
  const std::string index_url = endpoint_url(endpoints.launcher_meta, kJavaRuntimeIndexPath);
  auto index_text = fetch_document(client, index_url,
                                   {"failed to download Java runtime index", "Java runtime index request failed",
                                    "failed to parse Java runtime index"});
  if (!index_text) return fail(index_text.error());
  auto index = json::parse(*index_text);
  if (!index) return fail("failed to parse Java runtime index", index.error());
  const auto location = manifest_location(index->root, target.runtime_key);
  if (!location) return fail("Java runtime manifest URL was missing");

  auto manifest_text = fetch_document(client, location->url,
                                      {"failed to download Java runtime manifest", "Java runtime manifest request failed",
                                       "failed to read Java runtime manifest"});
  if (!manifest_text) return fail(manifest_text.error());
  if (location->sha1) {
    if (auto st = verify_sha1(*manifest_text, *location->sha1); !st)
      return fail("Java runtime manifest sha1 check failed", st.error());
  }
  auto manifest = json::read_text<JavaRuntimeFileManifest>(*manifest_text);
  if (!manifest) return fail("failed to parse Java runtime manifest", manifest.error());

  const fs::path root = runtime_dir(target);
  const bool is_linux = target.os_name == "linux";

  // Every entry's place is checked before anything is written. The entries that make up the
  // marker come last: the marker alone says the runtime is complete, so it must not appear
  // before everything else is in place.
  std::vector<Entry> order;
  std::vector<Entry> last;
  for (const auto& [name, file] : manifest->files) {
    auto joined = safe_join(root, name);
    if (!joined) return fail(fmt("Java runtime entry escapes the runtime folder: {}", name));
    (*joined == marker ? last : order).push_back(Entry{&name, &file, std::move(*joined)});
  }
  order.insert(order.end(), last.begin(), last.end());

  if (auto st = create_dirs(root); !st) return fail(st.error());
  std::error_code ec;
  const fs::path real_root = fs::weakly_canonical(root, ec);
  if (ec) return fail(fmt("failed to read {}", root), os_error(ec));

  const std::uint64_t n = order.size();
  for (std::uint64_t k = 0; k < n; ++k) {
    const Entry& e = order[k];
    const std::string& name = *e.name;
    const JavaRuntimeFile& file = *e.file;
    const bool inside = file.type == "directory" ? resolves_inside(real_root, e.target / "x")
                                                 : resolves_inside(real_root, e.target);
    if (!inside) return fail(fmt("Java runtime entry escapes the runtime folder: {}", name));

    if (file.type == "file") {
      if (!file.downloads || !file.downloads->raw) return fail(fmt("Java runtime file has no raw download: {}", name));
      if (k % 8 == 0 || k + 1 == n) events.progress(kProgressLabel, k + 1, n);
      const JavaRuntimeArtifact& raw = *file.downloads->raw;
      const bool executable = is_linux && file.executable.is_boolean() && file.executable.get<bool>();
      const bool is_marker = e.target == marker;
      // The marker is fetched under another name and renamed into place once it is complete
      // and executable, so that its appearance is the last step.
      fs::path dest = e.target;
      if (is_marker) dest += ".staged";
      Download d{raw.url, dest, raw.sha1, "Java runtime file", true};
      if (auto st = download_file(client, d, events); !st) return fail(st.error());
      if (executable) {
        if (auto st = platform::make_executable(dest); !st)
          return fail(fmt("failed to make {} executable", dest), st.error());
      }
      if (is_marker) {
        fs::rename(dest, e.target, ec);
        if (ec) return fail(fmt("failed to move {}", e.target), os_error(ec));
      }
    } else if (file.type == "directory") {
      if (auto st = create_dirs(e.target); !st) return fail(st.error());
    } else if (is_linux && file.type == "link" && link_target_inside(real_root, e.target, file.target)) {
      if (auto st = place_link(e.target, file.target.get<std::string>()); !st) return fail(st.error());
    } else {
      events.log(fmt("Skipping Java runtime entry {} ({}).", name, file.type));
    }
  }

  if (entry_exists(marker)) return marker;
  return fail(fmt("bundled Java was downloaded, but {} was not found", marker));
}

}  // namespace orvik
