#include "platform/code_page.h"

namespace orvik::platform {

// Linux hands a program its arguments as they are; file names have no second form.
bool fits_ansi_code_page(std::string_view) { return true; }

unsigned ansi_code_page() { return 0; }

std::optional<std::filesystem::path> short_path(const std::filesystem::path&) { return std::nullopt; }

}  // namespace orvik::platform
