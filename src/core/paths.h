#pragma once
// The two directory roots of the current user, computed afresh on every use.
#include <filesystem>

namespace orvik {

/// Base folder + ".orvikclient": everything the launcher writes; the game's directory.
std::filesystem::path launcher_data_dir();
/// Base folder + ".minecraft": the regular launcher's game directory.
std::filesystem::path standard_game_dir();

}  // namespace orvik
