#pragma once
// Files carried inside the executable (see cmake/embed.cmake).
#include <string_view>

namespace orvik {

/// The embedded bytes registered under `name`, or an empty view for an unknown name.
std::string_view resource(std::string_view name);

}  // namespace orvik
