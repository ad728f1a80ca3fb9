// Benchmark of the install run (`orvik-launcher --prepare-only`) at real sizes.
//
// Builds a loopback mirror from the real 1.8.9 version document and the real 1.8 asset index
// (support/real_shapes.h): every object and library keeps its name and size, its content is
// synthetic and the documents are rewritten with the new digests and mirror URLs. For each
// answer latency of the mirror (0 and 20 ms: loopback, and a distant server) it times a cold
// run (empty data directory) with one connection and with the default number, and warm runs
// (everything installed); it reports the requests, the connections the mirror saw (in all and
// open at once) and the launcher's peak memory. At 0 ms it also times `sha1sum` over the files
// a warm run re-hashes. The bundled Java runtime is off, as in the targets.
//
// `orvik_prepare_bench --wine EXE [warm runs]` times the Windows executable the same way under
// Wine, in a prefix of its own, against the same mirror: cold runs with one connection and with
// the default number, and warm runs, at both latencies. Wine's own start (a few hundred ms) is
// part of every figure; its server is kept running between runs, as on a desktop.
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
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>


#include "core/context.h"
#include "support/mirror.h"
#include "support/real_shapes.h"
#include "support/support.h"

namespace {

using namespace orvik::test;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The peak memory of a process counts everything its parent had mapped when it was forked, so
// the launcher is started through a fresh, small copy of this program ("--measure"), which
// forks it, waits for it and reports getrusage(RUSAGE_CHILDREN) ru_maxrss (and the CPU time
// used, user and system) on standard error.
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
  const long cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
                      (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
  std::fprintf(stderr, "\n%s%ld %ld\n", kMaxRssMarker, usage.ru_maxrss, cpu_ms);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Timed {
  double seconds = 0;
  // When the first library and the first asset object were announced (0: never).
  double libraries_at = 0, assets_at = 0;
  int exit_code = -1;
  long max_rss_kb = 0;
  long cpu_ms = 0;
  std::string last_line;
  std::string err;
};

Timed run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  const auto start = Clock::now();
  ChildProcess child(argv, env);
  std::string last;
  Timed t;
  auto since_start = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  while (auto line = child.next_line(std::chrono::minutes(10))) {
    last = *line;
    if (t.libraries_at == 0 && last.starts_with("Progress { label: \"Library: ")) t.libraries_at = since_start();
    if (t.assets_at == 0 && last.starts_with("Progress { label: \"Syncing assets\"")) t.assets_at = since_start();
  }
  t.exit_code = child.wait();
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.last_line = last;
  t.err = child.err();
  if (const auto at = t.err.rfind(kMaxRssMarker); at != std::string::npos) {
    char* end = nullptr;
    t.max_rss_kb = std::strtol(t.err.c_str() + at + std::strlen(kMaxRssMarker), &end, 10);
    t.cpu_ms = std::strtol(end, nullptr, 10);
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

namespace {

struct Home {
  TempDir dir;
  std::vector<std::string> env;
};

// A fresh home pointed at the mirror, with bundled Java off.
std::unique_ptr<Home> make_home(const Mirror& mirror, const RealShapes& shapes) {
  auto home = std::make_unique<Home>();
  const fs::path base = home->dir.path();
  write_text(base / "OrvikClient.json", shapes.client_document);
  write_text(base / ".orvikclient" / "launcher_config.json", settings_without_bundled_java());
  home->env = {"HOME=" + base.string(), "XDG_CONFIG_HOME=" + (base / ".config").string()};
  for (const std::string& e : real_shapes_env(mirror, base / "OrvikClient.json")) home->env.push_back(e);
  return home;
}

struct Measured {
  Timed run;
  std::size_t requests = 0;
  MirrorServer::ConnectionCounts connections;
};

// One launcher run against the mirror, with the mirror's counts of it.
Measured measured_run(Mirror& mirror, const std::vector<std::string>& launcher, std::vector<std::string> env,
                      const std::string& connections_var) {
  // Connections of an earlier run are counted until the mirror has seen them close.
  for (int i = 0; i < 200 && mirror.connections().open > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  mirror.clear_requests();
  mirror.clear_connection_counts();
  env.push_back(connections_var);
  Measured m;
  m.run = run(launcher, env);
  m.requests = mirror.requests().size();
  m.connections = mirror.connections();
  return m;
}

bool completed(const Timed& t) { return t.exit_code == 0 && t.last_line == "Finished(\"Prepare complete.\")"; }

void print_run(const char* what, const Measured& m) {
  std::printf("  %-22s %7.3f s  %4zu requests  %2zu connections (at most %2zu open at once)  peak RSS %5.1f MB"
              "  CPU %.3f s  (libraries from %.3f s, assets from %.3f s)\n",
              what, m.run.seconds, m.requests, m.connections.accepted, m.connections.most_open, m.run.max_rss_kb / 1024.0,
              m.run.cpu_ms / 1000.0, m.run.libraries_at, m.run.assets_at);
}

struct LatencyFigures {
  int latency_ms = 0;
  Measured cold_one, cold_default;
  double warm = 0;
  std::size_t warm_requests = 0;
  long peak_kb = 0;
};

}  // namespace

// The Windows executable under Wine; see the top of the file.
int wine_bench(const std::string& exe, int warm_runs) {
  Mirror mirror;
  const RealShapes shapes = serve_real_shapes(mirror, ORVIK_BENCH_DATA);
  TempDir scratch;
  const fs::path base = scratch.path();
  const std::string user = "bench";
  std::vector<std::string> env{"WINEPREFIX=" + (base / "prefix").string(), "WINEDEBUG=-all",
                               "WINEDLLOVERRIDES=mscoree,mshtml=", "USER=" + user, "LOGNAME=" + user};
  auto windows_path = [](const fs::path& p) {
    std::string out = "Z:" + p.string();
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  };
  write_text(base / "OrvikClient.json", shapes.client_document);
  for (std::string e : real_shapes_env(mirror, base / "OrvikClient.json")) {
    if (e.starts_with("ORVIK_CLIENT_DOCUMENT=")) e = "ORVIK_CLIENT_DOCUMENT=" + windows_path(base / "OrvikClient.json");
    env.push_back(e);
  }
  // Wine's services get none of our output, or they would hold it open.
  const Timed boot = run({"/bin/sh", "-c", "wineserver -p >/dev/null 2>&1; exec wineboot -i >/dev/null 2>&1"}, env);
  if (boot.exit_code != 0) {
    std::fprintf(stderr, "wineboot failed:\n%s\n", boot.err.c_str());
    return 1;
  }
  const fs::path roaming = base / "prefix" / "drive_c" / "users" / user / "AppData" / "Roaming";
  const fs::path out = base / "out.txt";
  const std::vector<std::string> launcher{"/bin/sh", "-c", "exec wine \"$0\" --prepare-only >\"$1\" 2>\"$2\"", exe,
                                          out.string(), (base / "err.txt").string()};
  auto fresh = [&] {
    fs::remove_all(roaming / ".orvikclient");
    fs::remove_all(roaming / ".minecraft");
    write_text(roaming / ".orvikclient" / "launcher_config.json", settings_without_bundled_java());
  };
  auto timed = [&](const char* what, const std::string& connections) -> std::optional<Measured> {
    Measured m = measured_run(mirror, launcher, env, connections);
    const auto lines = split_lines(read_text(out));
    const std::string last = lines.empty() ? std::string() : lines.back();
    std::printf("  %-22s %7.3f s  %4zu requests  %2zu connections (at most %2zu open at once)\n", what, m.run.seconds,
                m.requests, m.connections.accepted, m.connections.most_open);
    if (m.run.exit_code != 0 || last != "Finished(\"Prepare complete.\")") {
      std::fprintf(stderr, "the run did not complete:\n%s%s\n", read_text(out).c_str(), read_text(base / "err.txt").c_str());
      return std::nullopt;
    }
    return m;
  };

  std::printf("Windows executable under Wine: %s\n", exe.c_str());
  for (const int latency : {0, 20}) {
    mirror.latency(std::chrono::milliseconds(latency));
    std::printf("\nlatency %d ms per answer\n", latency);
    fresh();
    if (!timed("cold, 1 connection", "ORVIK_DOWNLOAD_CONNECTIONS=1")) return 1;
    fresh();
    if (!timed(("cold, " + std::to_string(orvik::kDefaultDownloadConnections) + " connections").c_str(),
               "ORVIK_DOWNLOAD_CONNECTIONS="))
      return 1;
    for (int i = 0; i < warm_runs; ++i)
      if (!timed(("warm run " + std::to_string(i + 1)).c_str(), "ORVIK_DOWNLOAD_CONNECTIONS=")) return 1;
  }
  run({"/bin/sh", "-c", "exec wineserver -k >/dev/null 2>&1"}, env);
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--measure") return measure(argv + 2);
  if (argc > 2 && std::string(argv[1]) == "--wine") return wine_bench(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
  const int warm_runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const fs::path data_dir = ORVIK_BENCH_DATA;
  Mirror mirror;

  const RealShapes shapes = serve_real_shapes(mirror, data_dir);
  const std::vector<std::string> launcher{fs::read_symlink("/proc/self/exe").string(), "--measure", ORVIK_LAUNCHER_PATH,
                                          "--prepare-only"};
  const unsigned k = orvik::kDefaultDownloadConnections;
  const std::string one_connection = "ORVIK_DOWNLOAD_CONNECTIONS=1";
  // Unset: the launcher's default.
  const std::string default_connections = "ORVIK_DOWNLOAD_CONNECTIONS=";

  std::printf("mirror: %zu asset objects (%zu distinct, %llu bytes by name), %llu library bytes, %llu bytes served in all\n",
              shapes.asset_objects, shapes.distinct_objects, static_cast<unsigned long long>(shapes.asset_bytes),
              static_cast<unsigned long long>(shapes.library_bytes), static_cast<unsigned long long>(shapes.served_bytes));

  std::vector<LatencyFigures> figures;
  std::unique_ptr<Home> warm_home;
  for (const int latency : {0, 20}) {
    mirror.latency(std::chrono::milliseconds(latency));
    LatencyFigures f;
    f.latency_ms = latency;
    std::printf("\nlatency %d ms per answer\n", latency);

    auto one_home = make_home(mirror, shapes);
    f.cold_one = measured_run(mirror, launcher, one_home->env, one_connection);
    print_run("cold, 1 connection", f.cold_one);
    auto home = make_home(mirror, shapes);
    f.cold_default = measured_run(mirror, launcher, home->env, default_connections);
    print_run(("cold, " + std::to_string(k) + " connections").c_str(), f.cold_default);
    for (const Measured* m : {&f.cold_one, &f.cold_default}) {
      if (!completed(m->run)) {
        std::fprintf(stderr, "a cold run did not complete (last line %s):\n%s\n", m->run.last_line.c_str(), m->run.err.c_str());
        return 1;
      }
    }
    f.peak_kb = std::max(f.cold_one.run.max_rss_kb, f.cold_default.run.max_rss_kb);

    std::vector<double> warm_times;
    for (int i = 0; i < warm_runs; ++i) {
      const Measured warm = measured_run(mirror, launcher, home->env, default_connections);
      print_run(("warm run " + std::to_string(i + 1)).c_str(), warm);
      if (!completed(warm.run)) {
        std::fprintf(stderr, "a warm run did not complete:\n%s\n", warm.run.err.c_str());
        return 1;
      }
      warm_times.push_back(warm.run.seconds);
      f.warm_requests = std::max(f.warm_requests, warm.requests);
      f.peak_kb = std::max(f.peak_kb, warm.run.max_rss_kb);
    }
    f.warm = median(warm_times);
    figures.push_back(f);
    if (latency == 0) warm_home = std::move(home);
  }

  // sha1sum over what the launcher re-hashes: asset objects and libraries (and, separately,
  // with the client jar, which the launcher also re-hashes).
  const fs::path data = warm_home->dir.path() / ".orvikclient";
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
  const double sum = median(sum_times), sum_jar = median(sum_jar_times);

  std::printf("\n%-8s %-14s %-14s %-10s %-10s %-22s %-10s\n", "latency", "cold, 1 conn", "cold, default",
              "warm", "requests", "connections (at once)", "peak RSS");
  long peak_kb = 0;
  bool within_k = true;
  for (const auto& f : figures) {
    std::printf("%5d ms %11.3f s %12.3f s %8.3f s %10zu %12zu (%2zu)  %9.1f MB\n", f.latency_ms, f.cold_one.run.seconds,
                f.cold_default.run.seconds, f.warm, f.cold_default.requests, f.cold_default.connections.accepted,
                f.cold_default.connections.most_open, f.peak_kb / 1024.0);
    peak_kb = std::max(peak_kb, f.peak_kb);
    within_k = within_k && f.cold_default.connections.most_open <= k && f.cold_one.connections.most_open <= 1;
  }
  const LatencyFigures& loopback = figures[0];
  const LatencyFigures& distant = figures[1];
  const double peak_mb = static_cast<double>(peak_kb) / 1024.0;
  std::printf("\n");
  std::printf("sha1sum (median):     %.3f s over %zu files, %llu bytes (assets/objects + libraries)\n", sum, files.size(),
              static_cast<unsigned long long>(hashed));
  std::printf("sha1sum + client jar: %.3f s\n", sum_jar);
  std::printf("warm / sha1sum:       %.2f (target <= 1.30) %s\n", loopback.warm / sum, loopback.warm <= 1.3 * sum ? "ok" : "MISSED");
  std::printf("warm / (sha1sum + client jar): %.2f\n", loopback.warm / sum_jar);
  std::printf("cold at 20 ms, %u connections: %.3f s (target <= 1.2 s) %s\n", k, distant.cold_default.run.seconds,
              distant.cold_default.run.seconds <= 1.2 ? "ok" : "MISSED");
  std::printf("cold at 0 ms, %u connections vs 1: %.3f s vs %.3f s (target: no slower) %s\n", k,
              loopback.cold_default.run.seconds, loopback.cold_one.run.seconds,
              loopback.cold_default.run.seconds <= loopback.cold_one.run.seconds ? "ok" : "MISSED");
  std::printf("connections open at once: at most %u %s\n", k, within_k ? "ok" : "MISSED");
  std::printf("peak memory target:   < 40 MB (%.1f MB) %s\n", peak_mb, peak_mb < 40.0 ? "ok" : "MISSED");
  return 0;
}
