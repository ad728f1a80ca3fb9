// Benchmark of the install run (`orvik-launcher --prepare-only`) at real sizes.
//
// Builds a loopback mirror from the real 1.8.9 version document and the real 1.8 asset index
// (support/real_shapes.h): every object and library keeps its name and size, its content is
// synthetic and the documents are rewritten with the new digests and mirror URLs. For each
// answer latency of the mirror (0 and 20 ms: loopback, and a distant server) it times a cold
// run (empty data directory) with one connection and with the default number, a cold run
// beside a full standard game folder (every object and vanilla library already there, as the
// regular launcher leaves it: it reports the bytes copied from there too), and warm runs
// (everything installed); it reports the requests, the connections the mirror saw (in all and
// open at once) and the launcher's peak memory. At 0 ms it also times `sha1sum` over the files
// a warm run re-hashes. The bundled Java runtime is off, as in the targets.
//
// Then it counts the file-system calls per installed file (open, mkdir, the stat family,
// rename, unlink, chmod and close, counted with `strace -f -c`) of a cold and a warm run, with
// the bundled Java runtime off and on (the mirror then also serves a runtime of synthetic files
// in a JRE's shape).
//
//   orvik_prepare_bench [--launcher PATH] [--wine EXE] [warm runs]
//
// --launcher measures another build of the launcher (an older one, to compare). --wine also
// times cold runs of the Windows executable under Wine, in a prefix of its own against the same
// mirror, beside the Linux cold runs. `--wine-only EXE [warm runs]` times only the Windows
// executable, at both latencies. Wine's own start (a few hundred ms) is part of every Wine
// figure; its server is kept running between runs, as on a desktop.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>


#include <nlohmann/json.hpp>

#include "core/context.h"
#include "core/endpoints.h"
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

// A fresh home pointed at the mirror, with bundled Java off unless asked for.
std::unique_ptr<Home> make_home(const Mirror& mirror, const RealShapes& shapes, bool bundled_java = false) {
  auto home = std::make_unique<Home>();
  const fs::path base = home->dir.path();
  write_text(base / "OrvikClient.json", shapes.client_document);
  nlohmann::json settings = nlohmann::json::parse(settings_without_bundled_java());
  settings["use_bundled_java"] = bundled_java;
  write_text(base / ".orvikclient" / "launcher_config.json", settings.dump(2));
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

// The client document's four libraries: the regular launcher has none of them.
bool client_library(const std::string& rel) {
  return rel.starts_with("me/tarvash/") || rel.starts_with("net/minecraft/launchwrapper/") ||
         rel.starts_with("org/ow2/asm/");
}

// Fills `game_dir` as the regular launcher leaves its standard game folder after installing
// 1.8.9: every asset object and every vanilla library of the complete installation `data`.
void fill_standard_folder(const fs::path& data, const fs::path& game_dir) {
  fs::create_directories(game_dir / "assets");
  fs::copy(data / "assets" / "objects", game_dir / "assets" / "objects", fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(data / "libraries")) {
    if (!e.is_regular_file()) continue;
    const fs::path rel = e.path().lexically_relative(data / "libraries");
    if (client_library(rel.generic_string())) continue;
    fs::create_directories((game_dir / "libraries" / rel).parent_path());
    fs::copy_file(e.path(), game_dir / "libraries" / rel);
  }
}

// The bytes of the files of `game_dir` that a run asking the mirror for `requests` took from
// there: the objects and vanilla libraries it did not download.
std::uint64_t copied_from(const fs::path& game_dir, const std::vector<std::string>& requests) {
  const std::set<std::string> asked(requests.begin(), requests.end());
  std::uint64_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(game_dir)) {
    if (!e.is_regular_file()) continue;
    const std::string rel = e.path().lexically_relative(game_dir).generic_string();
    std::string path;
    if (rel.starts_with("assets/objects/")) path = "/resources/" + rel.substr(std::string("assets/objects/").size());
    else if (rel.starts_with("libraries/")) path = "/" + rel;
    else continue;
    if (!asked.contains(path)) bytes += e.file_size();
  }
  return bytes;
}

struct LatencyFigures {
  int latency_ms = 0;
  Measured cold_one, cold_default;
  // A cold run beside a full standard game folder, and the bytes it copied from there.
  Measured cold_standard;
  std::uint64_t copied_bytes = 0;
  std::vector<std::string> standard_requests;
  double warm = 0;
  std::size_t warm_requests = 0;
  long peak_kb = 0;
};

}  // namespace

namespace {

// A Java runtime for this system on the mirror, in the shape of a JRE 8: executables, shared
// libraries, jars, and many small files in nested folders (time zones, fonts, images), with a
// few links among them. The contents are synthetic.
std::size_t serve_runtime(Mirror& mirror) {
  using ordered = nlohmann::ordered_json;
  const std::string base = mirror.base();
  ordered files = ordered::object();
  std::size_t count = 0;
  auto folder = [&](const std::string& name) { files[name] = {{"type", "directory"}}; };
  auto file = [&](const std::string& name, std::size_t size, bool executable) {
    std::string bytes = synthetic("runtime " + name, size);
    const std::string path = "/runtime-files/" + sha1_of(bytes);
    files[name] = {{"type", "file"},
                   {"executable", executable},
                   {"downloads", {{"raw", {{"url", base + path}, {"sha1", sha1_of(bytes)}, {"size", bytes.size()}}}}}};
    mirror.put(path, std::move(bytes));
    ++count;
  };
  auto link = [&](const std::string& name, const std::string& target) {
    files[name] = {{"type", "link"}, {"target", target}};
  };
  folder("bin");
  for (const char* tool : {"java", "keytool", "orbd", "pack200", "policytool", "rmid", "rmiregistry", "servertool",
                           "tnameserv", "unpack200", "jjs"})
    file(std::string("bin/") + tool, 8'000, true);
  for (const char* f : {"COPYRIGHT", "LICENSE", "README", "release", "THIRDPARTYLICENSEREADME.txt", "Welcome.html"})
    file(f, 3'000, false);
  folder("lib");
  folder("lib/amd64");
  folder("lib/amd64/server");
  file("lib/amd64/server/libjvm.so", 200'000, false);
  file("lib/amd64/server/Xusage.txt", 1'000, false);
  for (int i = 0; i < 60; ++i) file("lib/amd64/lib" + std::to_string(i) + ".so", 20'000, false);
  link("lib/amd64/libjsig.so", "server/libjsig.so");
  file("lib/amd64/server/libjsig.so", 2'000, false);
  for (int i = 0; i < 20; ++i) file("lib/jar" + std::to_string(i) + ".jar", 40'000, false);
  folder("lib/ext");
  for (int i = 0; i < 8; ++i) file("lib/ext/ext" + std::to_string(i) + ".jar", 20'000, false);
  for (const char* sub : {"security", "fonts", "images/cursors", "cmm", "jfr", "management"}) {
    const std::string dir = std::string("lib/") + sub;
    if (dir == "lib/images/cursors") folder("lib/images");
    folder(dir);
    for (int i = 0; i < 8; ++i) file(dir + "/f" + std::to_string(i), 4'000, false);
  }
  folder("lib/zi");
  for (const char* region : {"Africa", "America", "Antarctica", "Asia", "Atlantic", "Australia", "Etc", "Europe",
                             "Indian", "Pacific", "SystemV"}) {
    folder(std::string("lib/zi/") + region);
    for (int i = 0; i < 14; ++i) file(std::string("lib/zi/") + region + "/zone" + std::to_string(i), 1'500, false);
  }
  link("lib/zi/Etc/UTC-link", "zone0");
  folder("man");
  folder("man/man1");
  for (int i = 0; i < 11; ++i) file("man/man1/page" + std::to_string(i) + ".1", 3'000, false);
  link("man/ja", "ja_JP.UTF-8");
  folder("man/ja_JP.UTF-8");
  const std::string manifest = ordered{{"files", files}}.dump();
  const std::string manifest_path = "/runtime-manifest.json";
  mirror.put(manifest_path, manifest);
  const ordered runtime = {{"manifest", {{"url", base + manifest_path}, {"sha1", sha1_of(manifest)}, {"size", manifest.size()}}}};
  mirror.put(std::string("/meta") + orvik::kJavaRuntimeIndexPath,
             ordered{{orvik::host_target().runtime_key, {{"jre-legacy", ordered::array({runtime})}}}}.dump());
  return count;
}

// The file-system calls strace counts, by the family the figures name.
const std::map<std::string, std::string> kFileSystemCalls = {
    {"open", "open"},           {"openat", "open"},         {"openat2", "open"},       {"creat", "open"},
    {"close", "close"},         {"stat", "stat"},           {"lstat", "stat"},         {"fstat", "stat"},
    {"newfstatat", "stat"},     {"statx", "stat"},          {"mkdir", "mkdir"},        {"mkdirat", "mkdir"},
    {"rename", "rename"},       {"renameat", "rename"},     {"renameat2", "rename"},   {"unlink", "unlink"},
    {"unlinkat", "unlink"},     {"chmod", "chmod"},         {"fchmod", "chmod"},       {"fchmodat", "chmod"},
};

struct CallCounts {
  std::map<std::string, long> by_family;
  long total = 0;
  bool ok = false;
  std::string last_line;
};

// Runs `argv` under `strace -f -c` and counts the file-system calls of it and every thread and
// process it starts.
CallCounts count_calls(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& report) {
  std::string traced;
  for (const auto& [call, family] : kFileSystemCalls) traced += (traced.empty() ? "" : ",") + call;
  std::vector<std::string> command{"strace", "-f", "-c", "-o", report.string(), "-e", "trace=" + traced, "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  const Timed t = run(command, env);
  CallCounts counts;
  counts.ok = t.exit_code == 0;
  counts.last_line = t.last_line;
  // Lines of the summary: "% time  seconds  usecs/call  calls  errors  syscall" (errors may be
  // empty); the call's name comes last, the number of calls fourth.
  std::istringstream lines(read_text(report));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() < 5) continue;
    const auto family = kFileSystemCalls.find(w.back());
    if (family == kFileSystemCalls.end()) continue;
    const long calls = std::strtol(w[3].c_str(), nullptr, 10);
    counts.by_family[family->second] += calls;
    counts.total += calls;
  }
  return counts;
}

// Files and links an installation put under `data` (the settings file is the bench's own).
std::size_t installed_files(const fs::path& data) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(data)) {
    if (e.path().filename() == "launcher_config.json") continue;
    if (e.is_symlink() || e.is_regular_file()) ++n;
  }
  return n;
}

void print_calls(const char* what, const CallCounts& c, std::size_t files) {
  std::string families;
  for (const char* f : {"open", "close", "stat", "mkdir", "rename", "unlink", "chmod"}) {
    const auto it = c.by_family.find(f);
    families += std::string("  ") + f + " " + std::to_string(it == c.by_family.end() ? 0 : it->second);
  }
  std::printf("  %-18s %6ld calls for %4zu files: %5.2f per file  (%s)\n", what, c.total, files,
              files == 0 ? 0.0 : static_cast<double>(c.total) / static_cast<double>(files), families.c_str() + 2);
}

struct CallFigures {
  double cold = 0, warm = 0;
};

// Cold and warm file-system calls per installed file, with the bundled runtime off or on.
std::optional<CallFigures> file_system_calls(Mirror& mirror, const RealShapes& shapes, const std::string& launcher,
                                             bool bundled_java) {
  mirror.latency(std::chrono::milliseconds(0));
  auto home = make_home(mirror, shapes, bundled_java);
  std::vector<std::string> env = home->env;
  env.push_back("ORVIK_DOWNLOAD_CONNECTIONS=");
  const fs::path data = home->dir.path() / ".orvikclient";
  const CallCounts cold = count_calls({launcher, "--prepare-only"}, env, home->dir.path() / "strace-cold.txt");
  if (!cold.ok || cold.last_line != "Finished(\"Prepare complete.\")") {
    std::fprintf(stderr, "the counted cold run did not complete (last line %s)\n", cold.last_line.c_str());
    return std::nullopt;
  }
  const std::size_t files = installed_files(data);
  const CallCounts warm = count_calls({launcher, "--prepare-only"}, env, home->dir.path() / "strace-warm.txt");
  if (!warm.ok || warm.last_line != "Finished(\"Prepare complete.\")") {
    std::fprintf(stderr, "the counted warm run did not complete (last line %s)\n", warm.last_line.c_str());
    return std::nullopt;
  }
  std::printf("\nfile-system calls, bundled Java %s (strace -f -c, %u connections)\n", bundled_java ? "on" : "off",
              orvik::kDefaultDownloadConnections);
  print_calls("cold", cold, files);
  print_calls("warm", warm, files);
  return CallFigures{static_cast<double>(cold.total) / static_cast<double>(files),
                     static_cast<double>(warm.total) / static_cast<double>(files)};
}

// A Wine prefix of its own for the Windows executable, against `mirror`.
class WineBench {
 public:
  WineBench(Mirror& mirror, const RealShapes& shapes, std::string exe) : mirror_(mirror), exe_(std::move(exe)) {
    const fs::path base = scratch_.path();
    env_ = {"WINEPREFIX=" + (base / "prefix").string(), "WINEDEBUG=-all", "WINEDLLOVERRIDES=mscoree,mshtml=",
            "USER=" + user_, "LOGNAME=" + user_};
    write_text(base / "OrvikClient.json", shapes.client_document);
    for (std::string e : real_shapes_env(mirror, base / "OrvikClient.json")) {
      if (e.starts_with("ORVIK_CLIENT_DOCUMENT=")) e = "ORVIK_CLIENT_DOCUMENT=" + windows_path(base / "OrvikClient.json");
      env_.push_back(e);
    }
    // Wine's services get none of our output, or they would hold it open.
    const Timed boot = run({"/bin/sh", "-c", "wineserver -p >/dev/null 2>&1; exec wineboot -i >/dev/null 2>&1"}, env_);
    ready_ = boot.exit_code == 0;
    if (!ready_) std::fprintf(stderr, "wineboot failed:\n%s\n", boot.err.c_str());
  }
  ~WineBench() { run({"/bin/sh", "-c", "exec wineserver -k >/dev/null 2>&1"}, env_); }

  bool ready() const { return ready_; }
  // An empty data folder with bundled Java off.
  void fresh() {
    const fs::path roaming = scratch_.path() / "prefix" / "drive_c" / "users" / user_ / "AppData" / "Roaming";
    fs::remove_all(roaming / ".orvikclient");
    fs::remove_all(roaming / ".minecraft");
    write_text(roaming / ".orvikclient" / "launcher_config.json", settings_without_bundled_java());
  }
  // One run with `connections` ("ORVIK_DOWNLOAD_CONNECTIONS=..."); nothing when it did not complete.
  std::optional<Measured> timed(const char* what, const std::string& connections) {
    const fs::path out = scratch_.path() / "out.txt";
    const std::vector<std::string> launcher{"/bin/sh", "-c", "exec wine \"$0\" --prepare-only >\"$1\" 2>\"$2\"", exe_,
                                            out.string(), (scratch_.path() / "err.txt").string()};
    Measured m = measured_run(mirror_, launcher, env_, connections);
    const auto lines = split_lines(read_text(out));
    const std::string last = lines.empty() ? std::string() : lines.back();
    std::printf("  %-22s %7.3f s  %4zu requests  %2zu connections (at most %2zu open at once)\n", what, m.run.seconds,
                m.requests, m.connections.accepted, m.connections.most_open);
    if (m.run.exit_code != 0 || last != "Finished(\"Prepare complete.\")") {
      std::fprintf(stderr, "the run did not complete:\n%s%s\n", read_text(out).c_str(),
                   read_text(scratch_.path() / "err.txt").c_str());
      return std::nullopt;
    }
    return m;
  }

 private:
  static std::string windows_path(const fs::path& p) {
    std::string out = "Z:" + p.string();
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
  }
  Mirror& mirror_;
  std::string exe_;
  TempDir scratch_;
  const std::string user_ = "bench";
  std::vector<std::string> env_;
  bool ready_ = false;
};

}  // namespace

// The Windows executable alone under Wine, at both latencies.
int wine_bench(const std::string& exe, int warm_runs) {
  Mirror mirror;
  const RealShapes shapes = serve_real_shapes(mirror, ORVIK_BENCH_DATA);
  WineBench wine(mirror, shapes, exe);
  if (!wine.ready()) return 1;
  std::printf("Windows executable under Wine: %s\n", exe.c_str());
  for (const int latency : {0, 20}) {
    mirror.latency(std::chrono::milliseconds(latency));
    std::printf("\nlatency %d ms per answer\n", latency);
    wine.fresh();
    if (!wine.timed("cold, 1 connection", "ORVIK_DOWNLOAD_CONNECTIONS=1")) return 1;
    wine.fresh();
    if (!wine.timed(("cold, " + std::to_string(orvik::kDefaultDownloadConnections) + " connections").c_str(),
                    "ORVIK_DOWNLOAD_CONNECTIONS="))
      return 1;
    for (int i = 0; i < warm_runs; ++i)
      if (!wine.timed(("warm run " + std::to_string(i + 1)).c_str(), "ORVIK_DOWNLOAD_CONNECTIONS=")) return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--measure") return measure(argv + 2);
  if (argc > 2 && std::string(argv[1]) == "--wine-only")
    return wine_bench(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 3);
  std::string launcher_path = ORVIK_LAUNCHER_PATH;
  std::string wine_exe;
  int warm_runs = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--launcher" && i + 1 < argc) launcher_path = argv[++i];
    else if (arg == "--wine" && i + 1 < argc) wine_exe = argv[++i];
    else warm_runs = std::max(1, std::atoi(arg.c_str()));
  }
  const fs::path data_dir = ORVIK_BENCH_DATA;
  Mirror mirror;

  const RealShapes shapes = serve_real_shapes(mirror, data_dir);
  std::printf("launcher: %s\n", launcher_path.c_str());
  const std::vector<std::string> launcher{fs::read_symlink("/proc/self/exe").string(), "--measure", launcher_path,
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

    // The same cold run beside a standard game folder that the regular launcher filled.
    auto standard_home = make_home(mirror, shapes);
    const fs::path game_dir = standard_home->dir.path() / ".minecraft";
    fill_standard_folder(home->dir.path() / ".orvikclient", game_dir);
    f.cold_standard = measured_run(mirror, launcher, standard_home->env, default_connections);
    f.standard_requests = mirror.requests();
    f.copied_bytes = copied_from(game_dir, f.standard_requests);
    print_run("cold, standard folder", f.cold_standard);
    std::printf("  %-22s %7.1f MB copied from the standard folder; asked for:", "", f.copied_bytes / 1048576.0);
    for (const auto& r : f.standard_requests) std::printf(" %s", r.c_str());
    std::printf("\n");
    if (!completed(f.cold_standard.run)) {
      std::fprintf(stderr, "the cold run beside the standard folder did not complete (last line %s):\n%s\n",
                   f.cold_standard.run.last_line.c_str(), f.cold_standard.run.err.c_str());
      return 1;
    }
    f.peak_kb = std::max(f.peak_kb, f.cold_standard.run.max_rss_kb);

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
  for (const LatencyFigures* f : {&loopback, &distant}) {
    std::printf("cold at %d ms beside a full standard folder: %.3f s, %zu requests, %.1f MB copied\n", f->latency_ms,
                f->cold_standard.run.seconds, f->cold_standard.requests, f->copied_bytes / 1048576.0);
  }
  // What the standard folder cannot serve: the version manifest and document, the client jar,
  // the asset index and the client document's four libraries.
  const std::size_t unservable = 8;
  std::printf("cold at 20 ms beside a full standard folder: %.3f s (target <= 0.5 s) %s, %zu requests (target %zu) %s\n",
              distant.cold_standard.run.seconds, distant.cold_standard.run.seconds <= 0.5 ? "ok" : "MISSED",
              distant.cold_standard.requests, unservable, distant.cold_standard.requests <= unservable ? "ok" : "MISSED");
  std::printf("cold at 0 ms, %u connections vs 1: %.3f s vs %.3f s (target: no slower) %s\n", k,
              loopback.cold_default.run.seconds, loopback.cold_one.run.seconds,
              loopback.cold_default.run.seconds <= loopback.cold_one.run.seconds ? "ok" : "MISSED");
  std::printf("connections open at once: at most %u %s\n", k, within_k ? "ok" : "MISSED");
  std::printf("peak memory target:   < 40 MB (%.1f MB) %s\n", peak_mb, peak_mb < 40.0 ? "ok" : "MISSED");

  // File-system calls per installed file.
  const std::size_t runtime_files = serve_runtime(mirror);
  std::optional<CallFigures> without_java, with_java;
  if (run({"strace", "-V"}, {}).exit_code != 0) {
    std::printf("\nstrace is missing (scripts/deps.sh test installs it): file-system calls not counted\n");
  } else {
    without_java = file_system_calls(mirror, shapes, launcher_path, false);
    std::printf("  (the runtime on the mirror: %zu files)\n", runtime_files);
    with_java = file_system_calls(mirror, shapes, launcher_path, true);
    if (!without_java || !with_java) return 1;
  }

  // Cold runs under Wine beside the same runs on Linux (loopback, the default connections).
  std::vector<double> on_linux, on_wine;
  if (!wine_exe.empty()) {
    mirror.latency(std::chrono::milliseconds(0));
    std::printf("\ncold runs, Linux and the Windows executable under Wine (%s), loopback, %u connections\n",
                wine_exe.c_str(), k);
    for (int i = 0; i < warm_runs; ++i) {
      auto home = make_home(mirror, shapes);
      const Measured m = measured_run(mirror, launcher, home->env, default_connections);
      print_run(("Linux cold run " + std::to_string(i + 1)).c_str(), m);
      if (!completed(m.run)) return 1;
      on_linux.push_back(m.run.seconds);
    }
    WineBench wine(mirror, shapes, wine_exe);
    if (!wine.ready()) return 1;
    for (int i = 0; i < warm_runs; ++i) {
      wine.fresh();
      auto m = wine.timed(("Wine cold run " + std::to_string(i + 1)).c_str(), default_connections);
      if (!m) return 1;
      on_wine.push_back(m->run.seconds);
    }
  }

  std::printf("\n");
  if (without_java && with_java) {
    std::printf("file-system calls per installed file, bundled Java off: cold %.2f (target <= 8) %s, warm %.2f\n",
                without_java->cold, without_java->cold <= 8.0 ? "ok" : "MISSED", without_java->warm);
    std::printf("file-system calls per installed file, bundled Java on:  cold %.2f, warm %.2f\n", with_java->cold,
                with_java->warm);
  }
  if (!on_linux.empty() && !on_wine.empty()) {
    // On a machine doing other work as well, the fastest run is the steadiest figure.
    const double linux_fastest = *std::min_element(on_linux.begin(), on_linux.end());
    const double wine_fastest = *std::min_element(on_wine.begin(), on_wine.end());
    std::printf("cold run, Linux %.3f s (median %.3f s), Wine %.3f s (median %.3f s): %.1f times as long under Wine\n",
                linux_fastest, median(on_linux), wine_fastest, median(on_wine), wine_fastest / linux_fastest);
  }
  return 0;
}
