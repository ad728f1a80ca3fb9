#include "platform/process.h"

#include <csignal>
#include <sys/types.h>

namespace orvik::platform {

Status kill_process_tree(std::uint32_t pid) {
  const pid_t p = static_cast<pid_t>(pid);
  if (p <= 1) return fail("refusing to signal process " + std::to_string(pid));
  // The game leads a process group of its own; fall back to the process alone.
  if (::kill(-p, SIGKILL) != 0 && ::kill(p, SIGKILL) != 0) return fail(last_os_error());
  return {};
}

}  // namespace orvik::platform
