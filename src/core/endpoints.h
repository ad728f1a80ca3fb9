#pragma once
// Where the remote services are. Each base URL can be replaced for one run by an environment
// variable; values the protocols derive from host names always name the real hosts.
#include <string>

namespace orvik {

struct Endpoints {
  std::string login;               ///< Microsoft account login service
  std::string xbox_auth;           ///< Xbox Live user authentication
  std::string xsts;                ///< XSTS authorization
  std::string minecraft_services;  ///< Minecraft services API
  std::string launcher_meta;       ///< version manifest and Java runtime index
  std::string libraries;           ///< default library repository, ends with "/"
  std::string resources;           ///< asset objects, ends with "/"

  /// The compiled defaults with any ORVIK_*_URL overrides of this process applied.
  static Endpoints from_environment();
  static Endpoints defaults();
};

/// A base URL with a request path appended as it stands.
std::string endpoint_url(const std::string& base, const std::string& path);

inline constexpr const char* kXboxAuthHost = "user.auth.xboxlive.com";
inline constexpr const char* kXboxRelyingParty = "http://auth.xboxlive.com";
inline constexpr const char* kXstsRelyingParty = "rp://api.minecraftservices.com/";
inline constexpr const char* kMicrosoftScope = "service::user.auth.xboxlive.com::MBI_SSL offline_access";

inline constexpr const char* kVersionManifestPath = "/mc/game/version_manifest_v2.json";
inline constexpr const char* kJavaRuntimeIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

}  // namespace orvik
