#include "core/paths.h"

#include "platform/folders.h"

namespace orvik {

std::filesystem::path base_folder() {
  if (auto base = platform::user_base_folder()) return *base;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec && !cwd.empty()) return cwd;
  return ".";
}

std::filesystem::path launcher_data_dir() { return base_folder() / ".orvikclient"; }
std::filesystem::path standard_game_dir() { return base_folder() / ".minecraft"; }

}  // namespace orvik
