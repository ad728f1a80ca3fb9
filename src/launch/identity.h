#pragma once
// The five texts that identify the player to the game.
#include <string>
#include <string_view>

#include "core/config.h"

namespace orvik {

struct PlayerIdentity {
  std::string name;
  std::string uuid;
  std::string access_token;
  std::string user_type;
  std::string user_properties;
};

/// Keeps ASCII letters, digits and "_", at most 16; "Player" when nothing is left.
std::string clean_offline_name(std::string_view text);
/// The name-based (version 3) UUID of "OfflinePlayer:" + name, 32 hex digits without dashes.
std::string offline_uuid(std::string_view cleaned_name);
/// From the account when there is one, else offline from the cleaned offline name.
PlayerIdentity player_identity(const LauncherConfig& config);

}  // namespace orvik
