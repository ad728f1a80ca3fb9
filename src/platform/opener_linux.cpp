#include "platform/opener.h"

#include <string>

#include "platform/opener_common.h"
#include "platform/process.h"

namespace orvik::platform {

namespace {

// Runs xdg-open with `argument` as its only argument, without a shell, without its output and
// without waiting for it (it may run the browser in the foreground); fails only when it cannot
// be started. It is not the launcher's to hold: it runs in a session of its own and is handed
// to the system at once, so it never lingers as a finished child of the launcher.
Status start_xdg_open(const std::string& argument) {
  if (auto started = start_unheld("xdg-open", {argument}, ChildOptions{.own_group = true}); !started)
    return fail("failed to run xdg-open", started.error());
  return {};
}

}  // namespace

Status open_in_browser(const std::string& url) {
  if (auto checked = check_web_address(url); !checked) return checked;
  return start_xdg_open(url);
}

Status open_folder(const std::filesystem::path& folder) {
  auto absolute = existing_folder(folder);
  if (!absolute) return fail(absolute.error());
  return start_xdg_open(absolute->native());
}

}  // namespace orvik::platform
