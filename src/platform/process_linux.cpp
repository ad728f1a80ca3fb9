#include "platform/process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace orvik::platform {

namespace {

int fd_of(std::intptr_t handle) { return static_cast<int>(handle); }

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// The child side of spawn_detached, between fork and exec. The launcher has other threads, so
// only async-signal-safe calls are made here; everything else was prepared before the fork.
// A failure is written as its errno to `report_fd` (closed by a successful exec).
[[noreturn]] void run_child(const char* program, char* const* argv, const char* dir, int out_fd, int err_fd,
                            int report_fd, int highest_fd) {
  const auto give_up = [report_fd](int error) {
    while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  };

  // The launcher ignores SIGPIPE for itself; the game starts with default signal handling.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGPIPE, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // A session of its own: the game leads its process group, so the whole tree can be ended
  // at once, and it has no controlling terminal that could hang it up.
  if (::setsid() < 0) give_up(errno);
  if (::chdir(dir) != 0) give_up(errno);

  // Move both handles clear of 0..2 first, so that placing one cannot replace the other.
  if (out_fd < 3 && (out_fd = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 3)) < 0) give_up(errno);
  if (err_fd < 3 && (err_fd = ::fcntl(err_fd, F_DUPFD_CLOEXEC, 3)) < 0) give_up(errno);
  if (::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) give_up(errno);

  // Nothing else of the launcher's is passed on (the report pipe is close-on-exec already).
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd <= highest_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  ::execvp(program, argv);
  give_up(errno);
  ::_exit(127);
}

ExitStatus exit_status_of(int status) {
  if (WIFSIGNALED(status)) return {ExitStatus::Kind::signal, static_cast<std::uint32_t>(WTERMSIG(status))};
  return {ExitStatus::Kind::code, static_cast<std::uint32_t>(WEXITSTATUS(status))};
}

}  // namespace

Result<OutputHandle> OutputHandle::create(const std::filesystem::path& path) {
  int fd;
  do {
    // Never through a link at the log's name, and never waiting on something that is not a file.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OutputHandle(fd);
}

Result<OutputHandle> OutputHandle::duplicate() const {
  const int fd = ::fcntl(fd_of(handle_), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(last_os_error());
  return OutputHandle(fd);
}

OutputHandle::OutputHandle(OutputHandle&& o) noexcept : handle_(o.handle_) { o.handle_ = -1; }
OutputHandle& OutputHandle::operator=(OutputHandle&& o) noexcept {
  if (this != &o) {
    close_quietly(fd_of(handle_));
    handle_ = o.handle_;
    o.handle_ = -1;
  }
  return *this;
}
OutputHandle::~OutputHandle() { close_quietly(fd_of(handle_)); }

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
  if (!owned_) return fail("the process is no longer watched");
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return fail(last_os_error());
  if (r == 0) return std::nullopt;
  owned_ = false;  // reaped: nothing left to let go of
  return exit_status_of(status);
}

void ChildProcess::release() {
  if (!owned_) return;
  owned_ = false;
  // The launcher never waits for the game, yet a finished child stays in the process table
  // until its parent collects it. A small detached thread collects it whenever it ends; if
  // the launcher exits first, the system adopts the child and collects it instead.
  const pid_t pid = static_cast<pid_t>(id_);
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the finished child is collected when the launcher exits.
  }
}

Result<ChildProcess> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& working_dir, const OutputHandle& out,
                                    const OutputHandle& err) {
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (auto& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string dir = working_dir.native();

  rlimit limit{};
  int highest_fd = 1023;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
    highest_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur - 1, 1 << 20));

  // The child reports a failure before exec through this pipe; a successful exec closes it.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(last_os_error());

  const pid_t pid = ::fork();
  if (pid < 0) {
    Error e = last_os_error();
    ::close(report[0]);
    ::close(report[1]);
    return fail(std::move(e));
  }
  if (pid == 0)
    run_child(storage[0].c_str(), argv.data(), dir.c_str(), fd_of(out.native()), fd_of(err.native()), report[1],
              highest_fd);

  ::close(report[1]);
  int child_error = 0;
  std::size_t got = 0;
  while (got < sizeof child_error) {
    const ssize_t n = ::read(report[0], reinterpret_cast<char*>(&child_error) + got, sizeof child_error - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(report[0]);
  if (got == sizeof child_error) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return fail(os_error(std::error_code(child_error, std::system_category())));
  }
  return ChildProcess(static_cast<std::uint32_t>(pid), -1);
}

Status kill_process_tree(std::uint32_t pid) {
  const pid_t p = static_cast<pid_t>(pid);
  if (p <= 1) return fail("refusing to signal process " + std::to_string(pid));
  // The game leads a process group of its own; fall back to the process alone.
  if (::kill(-p, SIGKILL) != 0 && ::kill(p, SIGKILL) != 0) return fail(last_os_error());
  return {};
}

}  // namespace orvik::platform
