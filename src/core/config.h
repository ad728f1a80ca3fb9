#pragma once
// The settings file launcher_config.json and the stored Microsoft account.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/target.h"

namespace orvik {

/// A signed-in Microsoft account. Tokens are plain text in memory, protected on disk.
struct Account {
  std::string username;
  std::string uuid;
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;

  bool operator==(const Account&) const = default;
};

/// The persisted settings.
struct LauncherConfig {
  std::uint32_t memory_mb = 2048;
  bool use_bundled_java = true;
  std::string java_path;
  std::string offline_name = "Player";
  std::string microsoft_client_id = "00000000402b5328";
  std::optional<Account> account;

  bool operator==(const LauncherConfig&) const = default;
};

inline constexpr const char* kConfigFileName = "launcher_config.json";
/// Where a rejected settings file is kept before the next save replaces it.
inline constexpr const char* kInvalidConfigFileName = "launcher_config.json.invalid";
/// Prefix of a token value stored in protected form.
inline constexpr const char* kProtectedTokenMarker = "orvik-protected:v1:";

/// The defaults, with `java_path` detected.
LauncherConfig default_config(const TargetPlatform& target = host_target());

/// The first Java candidate that exists, or the platform's fallback program name.
std::string detect_java_path(const TargetPlatform& target = host_target());

/// Reads the settings; any problem yields the defaults. Never fails.
LauncherConfig load_config();

/// Writes the settings atomically, tokens protected.
Status save_config(const LauncherConfig& config);

/// The settings as file text (tokens protected). Exposed for tests.
Result<std::string> serialize_config(const LauncherConfig& config);
/// Parses settings text; tokens are unprotected and `memory_mb` held at 512 or more.
/// Exposed for tests; `load_config` falls back to defaults on any error.
Result<LauncherConfig> parse_config(std::string_view text);

}  // namespace orvik
