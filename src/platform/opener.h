#pragma once
// Handing a web address to the desktop's default browser, and a folder to its file manager.
#include <filesystem>
#include <string>

#include "base/error.h"

namespace orvik::platform {

/// Asks the desktop to open `url` in the default browser without waiting for it. Only an
/// address whose scheme is "http" or "https" (in any letter case) is handed on; anything else
/// is refused and nothing is run.
Status open_in_browser(const std::string& url);

/// Asks the desktop to show `folder` in its file manager without waiting for it. Fails when
/// `folder` is not an existing folder (nothing is run then) or the opener cannot be started.
Status open_folder(const std::filesystem::path& folder);

}  // namespace orvik::platform
