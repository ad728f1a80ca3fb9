#include "platform/opener.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "platform/opener_common.h"

namespace orvik::platform {

namespace {

// Writes an errno value for the parent and ends the child. Only async-signal-safe calls.
[[noreturn]] void report_and_exit(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Runs xdg-open with `argument` as its only argument, without a shell and without waiting
// for it; fails only when it cannot be started.
Status start_xdg_open(std::string argument) {
  // Everything the children need is prepared before forking: after fork only
  // async-signal-safe calls are made.
  std::string program = "xdg-open";
  char* argv[] = {program.data(), argument.data(), nullptr};

  // The grandchild reports a failed exec through this pipe; a successful exec closes it.
  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return fail("failed to start xdg-open", last_os_error());
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  const pid_t child = ::fork();
  if (child < 0) {
    Error error = last_os_error();
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    if (null_fd >= 0) ::close(null_fd);
    return fail("failed to start xdg-open", std::move(error));
  }
  if (child == 0) {
    // The intermediate child ends at once, so the opener is adopted by init and never
    // lingers as a zombie of the launcher.
    ::close(status_pipe[0]);
    const pid_t grandchild = ::fork();
    if (grandchild < 0) report_and_exit(status_pipe[1], errno);
    if (grandchild > 0) ::_exit(0);
    ::setsid();
    if (null_fd >= 0) {
      ::dup2(null_fd, STDIN_FILENO);
      ::dup2(null_fd, STDOUT_FILENO);
      ::dup2(null_fd, STDERR_FILENO);
    }
    // The browser gets none of the launcher's other descriptors.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execvp(argv[0], argv);
    report_and_exit(status_pipe[1], errno);
  }

  ::close(status_pipe[1]);
  if (null_fd >= 0) ::close(null_fd);
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(status_pipe[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof child_error))
    return fail("failed to run xdg-open", os_error(std::error_code(child_error, std::system_category())));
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
  return start_xdg_open(absolute->string());
}

}  // namespace orvik::platform
