#include "platform/links.h"

#include <unistd.h>

namespace orvik::platform {

Status create_directory_symlink(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (::symlink(target.c_str(), link.c_str()) != 0) return fail(last_os_error());
  return {};
}

Status create_directory_junction(const std::filesystem::path&, const std::filesystem::path&) {
  return fail("directory junctions are not available on this system");
}

}  // namespace orvik::platform
