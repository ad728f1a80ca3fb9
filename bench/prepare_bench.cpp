// Benchmark of the install run (`orvik-launcher --prepare-only`) at real sizes.
//
// Builds a loopback mirror from the real 1.8.9 version document and the real 1.8 asset index
// (support/real_shapes.h): every object and library keeps its name and size, its content is
// synthetic and the documents are rewritten with the new digests and mirror URLs. Then it times a cold run (empty data
// directory), warm runs (everything installed) and `sha1sum` over the same installed files,
// and reports requests and peak memory of the launcher.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>


#include "support/mirror.h"
#include "support/real_shapes.h"
#include "support/support.h"

namespace {

using namespace orvik::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The peak memory of a process counts everything its parent had mapped when it was forked, so
// the launcher is started through a fresh, small copy of this program ("--measure"), which
// forks it, waits for it and reports getrusage(RUSAGE_CHILDREN) ru_maxrss on standard error.
constexpr const char* kMaxRssMarker = "orvik-bench-maxrss-kb ";

int measure(char** command) {
  const pid_t pid = ::fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    ::execv(command[0], command);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  std::fprintf(stderr, "\n%s%ld\n", kMaxRssMarker, usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Timed {
  double seconds = 0;
  int exit_code = -1;
  long max_rss_kb = 0;
  std::string last_line;
  std::string err;
};

Timed run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const auto start = Clock::now();
  ChildProcess child(argv, env);
  std::string last;
  while (auto line = child.next_line(std::chrono::minutes(10))) last = *line;
  Timed t;
  t.exit_code = child.wait();
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.last_line = last;
  t.err = child.err();
  if (const auto at = t.err.rfind(kMaxRssMarker); at != std::string::npos) {
    t.max_rss_kb = std::atol(t.err.c_str() + at + std::strlen(kMaxRssMarker));
    t.err.erase(at);
  }
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<std::string> regular_files(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--measure") return measure(argv + 2);
  const int warm_runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path data_dir = ORVIK_BENCH_DATA;
  Mirror mirror;

  const RealShapes shapes = serve_real_shapes(mirror, data_dir);

  TempDir home;
  const fs::path data = home.path() / ".orvikclient";
  write_text(home.path() / "OrvikClient.json", shapes.client_document);
  write_text(data / "launcher_config.json", settings_without_bundled_java());
  std::vector<std::string> env{
      "HOME=" + home.path().string(),
      "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
  };
  for (const std::string& e : real_shapes_env(mirror, home.path() / "OrvikClient.json")) env.push_back(e);
  const std::vector<std::string> launcher{fs::read_symlink("/proc/self/exe").string(), "--measure", ORVIK_LAUNCHER_PATH,
                                          "--prepare-only"};

  std::printf("mirror: %zu asset objects (%zu distinct, %llu bytes by name), %llu library bytes, %llu bytes served in all\n",
              shapes.asset_objects, shapes.distinct_objects, static_cast<unsigned long long>(shapes.asset_bytes),
              static_cast<unsigned long long>(shapes.library_bytes), static_cast<unsigned long long>(shapes.served_bytes));

  const Timed cold = run(launcher, env);
  const std::size_t cold_requests = mirror.requests().size();
  std::printf("cold run: %.3f s, %zu requests, peak RSS %.1f MB, exit %d, last line %s\n", cold.seconds, cold_requests,
              cold.max_rss_kb / 1024.0, cold.exit_code, cold.last_line.c_str());
  if (cold.exit_code != 0 || cold.last_line != "Finished(\"Prepare complete.\")") {
    std::fprintf(stderr, "the cold run did not complete:\n%s\n", cold.err.c_str());
    return 1;
  }

  std::vector<double> warm_times;
  long warm_rss = 0;
  std::size_t warm_requests = 0;
  for (int i = 0; i < warm_runs; ++i) {
    mirror.clear_requests();
    const Timed warm = run(launcher, env);
    warm_requests = std::max(warm_requests, mirror.requests().size());
    warm_rss = std::max(warm_rss, warm.max_rss_kb);
    warm_times.push_back(warm.seconds);
    std::printf("warm run %d: %.3f s, %zu requests, peak RSS %.1f MB, last line %s\n", i + 1, warm.seconds,
                mirror.requests().size(), warm.max_rss_kb / 1024.0, warm.last_line.c_str());
  }

  // sha1sum over what the launcher re-hashes: asset objects and libraries (and, separately,
  // with the client jar, which the launcher also re-hashes).
  std::vector<std::string> files = regular_files(data / "assets" / "objects");
  for (auto& f : regular_files(data / "libraries")) files.push_back(f);
  std::vector<std::string> sha1sum{"sha1sum"};
  sha1sum.insert(sha1sum.end(), files.begin(), files.end());
  std::vector<std::string> sha1sum_with_jar = sha1sum;
  sha1sum_with_jar.push_back((data / "versions" / "1.8.9" / "1.8.9.jar").string());
  std::vector<double> sum_times, sum_jar_times;
  for (int i = 0; i < warm_runs; ++i) {
    sum_times.push_back(run(sha1sum, {}).seconds);
    sum_jar_times.push_back(run(sha1sum_with_jar, {}).seconds);
  }
  std::uint64_t hashed = 0;
  for (const auto& f : files) hashed += fs::file_size(f);

  const double warm = median(warm_times), sum = median(sum_times), sum_jar = median(sum_jar_times);
  const double peak_mb = static_cast<double>(std::max(warm_rss, cold.max_rss_kb)) / 1024.0;
  std::printf("\n");
  std::printf("cold time:            %.3f s (%zu requests)\n", cold.seconds, cold_requests);
  std::printf("warm time (median):   %.3f s (%zu requests at most)\n", warm, warm_requests);
  std::printf("peak memory:          %.1f MB (ru_maxrss of the launcher runs, cold %.1f MB, warm %.1f MB)\n", peak_mb,
              cold.max_rss_kb / 1024.0, warm_rss / 1024.0);
  std::printf("sha1sum (median):     %.3f s over %zu files, %llu bytes (assets/objects + libraries)\n", sum, files.size(),
              static_cast<unsigned long long>(hashed));
  std::printf("sha1sum + client jar: %.3f s\n", sum_jar);
  std::printf("warm / sha1sum:       %.2f (target <= 1.30) %s\n", warm / sum, warm <= 1.3 * sum ? "ok" : "MISSED");
  std::printf("warm / (sha1sum + client jar): %.2f\n", warm / sum_jar);
  std::printf("peak memory target:   < 40 MB %s\n", peak_mb < 40.0 ? "ok" : "MISSED");
  return 0;
}
