#pragma once
// The two directory roots, computed afresh on every use.
#include <filesystem>

namespace orvik {

/// The per-user base folder: the system's, else the working directory, else ".".
std::filesystem::path base_folder();
/// Base folder + ".orvikclient": everything the launcher writes; the game's directory.
std::filesystem::path launcher_data_dir();
/// Base folder + ".minecraft": the regular launcher's game directory.
std::filesystem::path standard_game_dir();

}  // namespace orvik
