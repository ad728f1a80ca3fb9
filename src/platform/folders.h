#pragma once
// Per-user folders and environment variables.
#include <filesystem>
#include <optional>
#include <string>

namespace orvik::platform {

/// The per-user base folder for application data (Windows: RoamingAppData; Linux: $HOME),
/// or nothing when the system does not supply one.
std::optional<std::filesystem::path> user_base_folder();

/// The value of an environment variable; nothing when it is unset or not valid text.
std::optional<std::string> env_var(const std::string& name);

/// The per-user folder for the launcher's own secrets, outside the data folder.
/// Linux: $XDG_CONFIG_HOME/orvikclient, else ~/.config/orvikclient.
std::optional<std::filesystem::path> user_config_folder();

}  // namespace orvik::platform
