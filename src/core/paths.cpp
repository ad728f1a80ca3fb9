#include "core/paths.h"

#include "core/context.h"

namespace orvik {

std::filesystem::path launcher_data_dir() { return Places::from_system(host_target()).data_dir; }
std::filesystem::path standard_game_dir() { return Places::from_system(host_target()).game_dir; }

}  // namespace orvik
