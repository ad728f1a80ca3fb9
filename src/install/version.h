#pragma once
// Version documents, the version manifest, and the merge of the client document with its parent.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/http.h"

namespace orvik {

struct Artifact {
  std::optional<std::string> path;
  std::optional<std::string> sha1;
  std::optional<std::string> url;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;
  std::optional<std::map<std::string, Artifact>> classifiers;
};

struct RuleOs {
  std::optional<std::string> name;
};

struct Rule {
  std::string action;
  std::optional<RuleOs> os;
};

struct ExtractRule {
  std::vector<std::string> exclude;
};

struct Library {
  std::string name;
  std::optional<std::string> url;
  std::optional<std::string> sha1;
  std::optional<LibraryDownloads> downloads;
  std::optional<std::map<std::string, std::string>> natives;
  std::optional<std::vector<Rule>> rules;
  std::optional<ExtractRule> extract;
};

struct AssetIndexInfo {
  std::string id;
  std::optional<std::string> sha1;
  std::string url;
};

struct VersionJson {
  std::string id;
  std::optional<std::string> inheritsFrom;
  std::optional<std::string> jar;
  std::optional<std::string> assets;
  std::optional<AssetIndexInfo> assetIndex;
  std::vector<Library> libraries;
  std::optional<std::string> mainClass;
  std::optional<std::string> minecraftArguments;
  std::optional<std::map<std::string, Artifact>> downloads;
};

struct ManifestVersion {
  std::string id;
  std::string url;
  std::optional<std::string> sha1;
};

struct VersionManifest {
  std::vector<ManifestVersion> versions;
};

/// The client document merged with its parent: what installation and launch work from.
struct ResolvedVersion {
  std::string id;
  std::string jar;
  std::string assets;
  AssetIndexInfo assetIndex;
  std::vector<Library> libraries;
  std::string mainClass;
  std::string minecraftArguments;
  Artifact client;
};

/// The client document carried by the launcher.
std::string_view builtin_client_document();
/// The client document carried by the launcher, or the bytes of the file the context names.
Result<std::string> client_document_text(const JobContext& ctx);

/// Merges a child document with its parent (one level).
Result<ResolvedVersion> merge_versions(const VersionJson& child, const VersionJson& parent);

/// Writes the client document, loads or downloads its parent and merges them.
Result<ResolvedVersion> resolve_version(WebClient& client, const JobContext& ctx);

}  // namespace orvik

namespace orvik::json {
template <>
struct Record<Artifact> {
  static constexpr std::string_view name = "Artifact";
  static void fields(Fields& f, Artifact& a) {
    f.optional("path", a.path);
    f.optional("sha1", a.sha1);
    f.optional("url", a.url);
  }
};
template <>
struct Record<LibraryDownloads> {
  static constexpr std::string_view name = "LibraryDownloads";
  static void fields(Fields& f, LibraryDownloads& d) {
    f.optional("artifact", d.artifact);
    f.optional("classifiers", d.classifiers);
  }
};
template <>
struct Record<RuleOs> {
  static constexpr std::string_view name = "RuleOs";
  static void fields(Fields& f, RuleOs& o) { f.optional("name", o.name); }
};
template <>
struct Record<Rule> {
  static constexpr std::string_view name = "Rule";
  static void fields(Fields& f, Rule& r) {
    f.required("action", r.action);
    f.optional("os", r.os);
  }
};
template <>
struct Record<ExtractRule> {
  static constexpr std::string_view name = "ExtractRule";
  static void fields(Fields& f, ExtractRule& e) { f.optional("exclude", e.exclude); }
};
template <>
struct Record<Library> {
  static constexpr std::string_view name = "Library";
  static void fields(Fields& f, Library& l) {
    f.required("name", l.name);
    f.optional("url", l.url);
    f.optional("sha1", l.sha1);
    f.optional("downloads", l.downloads);
    f.optional("natives", l.natives);
    f.optional("rules", l.rules);
    f.optional("extract", l.extract);
  }
};
template <>
struct Record<AssetIndexInfo> {
  static constexpr std::string_view name = "AssetIndexInfo";
  static void fields(Fields& f, AssetIndexInfo& a) {
    f.required("id", a.id);
    f.optional("sha1", a.sha1);
    f.required("url", a.url);
  }
};
template <>
struct Record<VersionJson> {
  static constexpr std::string_view name = "VersionJson";
  static void fields(Fields& f, VersionJson& v) {
    f.required("id", v.id);
    f.optional("inheritsFrom", v.inheritsFrom);
    f.optional("jar", v.jar);
    f.optional("assets", v.assets);
    f.optional("assetIndex", v.assetIndex);
    f.optional("libraries", v.libraries);
    f.optional("mainClass", v.mainClass);
    f.optional("minecraftArguments", v.minecraftArguments);
    f.optional("downloads", v.downloads);
  }
};
template <>
struct Record<ManifestVersion> {
  static constexpr std::string_view name = "ManifestVersion";
  static void fields(Fields& f, ManifestVersion& m) {
    f.required("id", m.id);
    f.required("url", m.url);
    f.optional("sha1", m.sha1);
  }
};
template <>
struct Record<VersionManifest> {
  static constexpr std::string_view name = "VersionManifest";
  static void fields(Fields& f, VersionManifest& m) { f.required("versions", m.versions); }
};
}  // namespace orvik::json
