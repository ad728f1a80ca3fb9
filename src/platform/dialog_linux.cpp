#include "platform/dialog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/text.h"

namespace orvik::platform {

namespace {

// A dialog program and the arguments that make it ask for the Java program.
struct Picker {
  const char* name;
  std::vector<std::string> args;
};

// The first regular, executable file called `name` in a folder of PATH. Empty entries (the
// working directory) are skipped: the launcher does not run programs from wherever it started.
std::optional<std::string> find_on_path(std::string_view name) {
  const char* value = std::getenv("PATH");
  const std::string_view search = value != nullptr ? value : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string_view::npos) end = search.size();
    const std::string_view folder = search.substr(start, end - start);
    start = end + 1;
    if (folder.empty()) continue;
    std::string candidate(folder);
    candidate += '/';
    candidate += name;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

// Writes an errno value for the parent and ends the child. Only async-signal-safe calls.
[[noreturn]] void report_and_exit(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

void close_all(std::initializer_list<int> fds) {
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
}

struct Captured {
  int wait_status = 0;
  std::string out;
};

// Runs `program` (a full path) with `args`, no shell, standard input from /dev/null and
// standard output captured; waits for it to end. Standard error stays the launcher's.
Result<Captured> run_capturing(const std::string& program, const char* name, const std::vector<std::string>& args) {
  const std::string context = fmt("failed to run {}", name);

  // Everything the child needs is prepared before forking: after fork only async-signal-safe
  // calls are made.
  std::vector<std::string> storage;
  storage.emplace_back(name);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int status_pipe[2] = {-1, -1};  // a failed exec is reported here; a successful one closes it
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(context, last_os_error());
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) {
    Error error = last_os_error();
    close_all({out_pipe[0], out_pipe[1]});
    return fail(context, std::move(error));
  }
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  const pid_t child = ::fork();
  if (child < 0) {
    Error error = last_os_error();
    close_all({out_pipe[0], out_pipe[1], status_pipe[0], status_pipe[1], null_fd});
    return fail(context, std::move(error));
  }
  if (child == 0) {
    if (::dup2(out_pipe[1], STDOUT_FILENO) < 0) report_and_exit(status_pipe[1], errno);
    if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
    // The dialog gets none of the launcher's other descriptors.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program.c_str(), argv.data());
    report_and_exit(status_pipe[1], errno);
  }

  close_all({out_pipe[1], status_pipe[1], null_fd});
  Captured captured;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n > 0) {
      captured.out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(out_pipe[0]);
  while (::waitpid(child, &captured.wait_status, 0) < 0 && errno == EINTR) {
  }
  int child_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(status_pipe[0], &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  ::close(status_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof child_error))
    return fail(context, os_error(std::error_code(child_error, std::system_category())));
  return captured;
}

Result<std::optional<std::string>> run_picker(const std::string& program, const Picker& picker) {
  auto captured = run_capturing(program, picker.name, picker.args);
  if (!captured) return std::unexpected(std::move(captured.error()));
  const int status = captured->wait_status;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    // One path followed by a line feed; everything else in the name is kept as it is.
    std::string_view text = captured->out;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty()) return std::optional<std::string>();
    return std::optional<std::string>(lossy_utf8(text));
  }
  // Both programs answer a cancelled or closed dialog with exit code 1.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1) return std::optional<std::string>();
  const std::string how = WIFEXITED(status) ? fmt("exit code: {}", WEXITSTATUS(status))
                          : WIFSIGNALED(status) ? fmt("signal: {}", WTERMSIG(status))
                                                : fmt("wait status: {}", status);
  return fail(fmt("the {} file dialog failed", picker.name), Error(how));
}

}  // namespace

Result<std::optional<std::string>> pick_java_program() {
  const Picker pickers[] = {
      {"zenity", {"--file-selection", "--file-filter=Java executable | java"}},
      {"kdialog", {"--getopenfilename", ".", "java|Java executable"}},
  };
  for (const Picker& picker : pickers)
    if (auto program = find_on_path(picker.name)) return run_picker(*program, picker);
  return fail("no file dialog program (zenity or kdialog) was found");
}

}  // namespace orvik::platform
