#pragma once
// Files the window carries inside the executable: "ui_font" (the font collection) and "logo"
// (orvikicon.png). See cmake/embed.cmake.
#include <string_view>

namespace orvik {

/// The embedded bytes registered under `name`, or an empty view for an unknown name.
std::string_view ui_resource(std::string_view name);

}  // namespace orvik
