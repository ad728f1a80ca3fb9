#pragma once
// Handing a web address to the desktop's default browser.
#include <string>

#include "core/error.h"

namespace orvik::platform {

/// Asks the desktop to open `url` in the default browser without waiting for it. Only an
/// address whose scheme is "http" or "https" (in any letter case) is handed on; anything else
/// is refused and nothing is run.
Status open_in_browser(const std::string& url);

}  // namespace orvik::platform
