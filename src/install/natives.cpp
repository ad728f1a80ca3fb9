#include "install/natives.h"

#include "core/paths.h"

namespace orvik {
std::filesystem::path natives_dir() { return launcher_data_dir() / "versions" / "1.8.9" / "natives"; }
Status extract_natives(const std::filesystem::path&, const Library&, const EventSender&) { return {}; }
}  // namespace orvik
