#pragma once
// Child processes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvik::platform {

/// How a child process ended: with an exit code (32 bits on Windows, 0 to 255 on Linux),
/// or, on Linux only, by a signal.
struct ExitStatus {
  enum class Kind { code, signal };
  Kind kind = Kind::code;
  std::uint32_t value = 0;

  bool operator==(const ExitStatus&) const = default;
};

/// A file opened for a child's output: created, or emptied if it exists. Other programs may
/// read it while it is open.
class OutputHandle {
 public:
  /// Fails with the operating system's message alone.
  static Result<OutputHandle> create(const std::filesystem::path& path);
  /// A second handle to the same open file, sharing its write position.
  Result<OutputHandle> duplicate() const;

  OutputHandle(OutputHandle&& o) noexcept;
  OutputHandle& operator=(OutputHandle&& o) noexcept;
  OutputHandle(const OutputHandle&) = delete;
  OutputHandle& operator=(const OutputHandle&) = delete;
  ~OutputHandle();

  /// The system's handle (a file descriptor on Linux, a HANDLE on Windows).
  std::intptr_t native() const { return handle_; }

 private:
  explicit OutputHandle(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

/// A started child process. Dropping it (or `release`) lets go of the process without ending
/// it: it runs on by itself, and its exit is collected whenever it comes, so no finished
/// child lingers in the process table.
class ChildProcess {
 public:
  ChildProcess(std::uint32_t id, std::intptr_t handle) : id_(id), handle_(handle) {}
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  std::uint32_t id() const { return id_; }
  /// How the process ended, or nothing while it runs; asks without waiting.
  Result<std::optional<ExitStatus>> try_wait();
  /// Lets go of the process (see above).
  void release();

 private:
  std::uint32_t id_ = 0;
  std::intptr_t handle_ = -1;  // Windows: the process handle; unused on Linux
  bool owned_ = true;          // still ours to wait for or let go of
};

/// Starts `program` with `args` (not including the program itself) in `working_dir`, with
/// standard output and standard error sent to the two handles, the environment inherited and
/// no other handle of this process passed on. A program given as a bare name is found through
/// the program search path. The child leads a process group of its own (Linux: a new session)
/// and gets no console window (Windows). Fails with the operating system's message alone,
/// including when the program cannot be executed.
Result<ChildProcess> spawn_detached(const std::string& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& working_dir, const OutputHandle& out,
                                    const OutputHandle& err);

/// Ends the process `pid` and everything it started, forcibly (Windows: taskkill /F /T;
/// Linux: SIGKILL to its process group).
Status kill_process_tree(std::uint32_t pid);

}  // namespace orvik::platform
