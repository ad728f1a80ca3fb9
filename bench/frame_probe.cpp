// Preloaded into the launcher by the window benchmark (LD_PRELOAD); the launcher itself is not
// changed. Wraps glfwSwapBuffers and keeps three numbers in the file named by
// ORVIK_FRAME_PROBE_FILE, shared with the benchmark through a mapping:
//   [0] CLOCK_MONOTONIC nanoseconds when the first frame had been handed to the display
//   [1] frames presented so far
//   [2] CPU nanoseconds the process had used (all threads) by the first frame
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

struct GLFWwindow;

namespace {

using SwapBuffers = void (*)(GLFWwindow*);

std::uint64_t* shared_counters() {
  const char* path = std::getenv("ORVIK_FRAME_PROBE_FILE");
  if (path == nullptr || *path == '\0') return nullptr;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  void* map = nullptr;
  if (::ftruncate(fd, 3 * sizeof(std::uint64_t)) == 0)
    map = ::mmap(nullptr, 3 * sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  return map == MAP_FAILED ? nullptr : static_cast<std::uint64_t*>(map);
}

std::uint64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
  static const SwapBuffers real = reinterpret_cast<SwapBuffers>(::dlsym(RTLD_NEXT, "glfwSwapBuffers"));
  static std::uint64_t* const counters = shared_counters();
  if (real != nullptr) real(window);
  if (counters == nullptr) return;
  std::atomic_ref<std::uint64_t> first(counters[0]);
  std::atomic_ref<std::uint64_t> frames(counters[1]);
  if (first.load() == 0) {
    timespec cpu{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    std::atomic_ref<std::uint64_t>(counters[2]).store(static_cast<std::uint64_t>(cpu.tv_sec) * 1000000000ull +
                                                     static_cast<std::uint64_t>(cpu.tv_nsec));
    first.store(monotonic_ns());
  }
  frames.fetch_add(1);
}
