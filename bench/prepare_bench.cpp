// Benchmark of the install run (`orvik-launcher --prepare-only`) at real sizes.
//
// Builds a loopback mirror from the real 1.8.9 version document and the real 1.8 asset index:
// every object and library keeps its name and size, its content is synthetic and the documents
// are rewritten with the new digests and mirror URLs. Then it times a cold run (empty data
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
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/mirror.h"
#include "support/support.h"

namespace {

using namespace orvik::test;
namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// A natives jar of about `size` bytes: a manifest and one native library.
std::string natives_jar(const std::string& seed, std::size_t size) {
  const std::size_t payload = size > 400 ? size - 400 : 1;
  return zip_bytes({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}, {"lib" + seed + ".so", synthetic(seed, payload)}});
}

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
  const std::string base = mirror.base();
  std::uint64_t served_bytes = 0;

  // Asset index: same names and sizes; names that shared a hash share the new one.
  const auto real_index = nlohmann::json::parse(read_text(data_dir / "1.8.mojang-exact.json"));
  ordered objects = ordered::object();
  std::map<std::string, std::string> rehashed;  // real hash -> new hash
  std::uint64_t asset_bytes = 0;
  for (const auto& [name, o] : real_index.at("objects").items()) {
    const std::string real_hash = o.at("hash").get<std::string>();
    const std::size_t size = o.at("size").get<std::size_t>();
    auto it = rehashed.find(real_hash);
    if (it == rehashed.end()) {
      std::string content = synthetic(real_hash, size);
      const std::string hash = sha1_of(content);
      served_bytes += content.size();
      mirror.put("/resources/" + hash.substr(0, 2) + "/" + hash, std::move(content));
      it = rehashed.emplace(real_hash, hash).first;
    }
    objects[name] = {{"hash", it->second}, {"size", size}};
    asset_bytes += size;
  }
  const std::string index = ordered{{"objects", objects}}.dump();
  const std::string index_path = "/v1/packages/" + sha1_of(index) + "/1.8.json";
  mirror.put(index_path, index);

  // Version document: libraries, classifiers and the client jar at their real sizes.
  ordered version = ordered::parse(read_text(data_dir / "1.8.9.mojang-exact.json"));
  std::uint64_t library_bytes = 0;
  auto rewrite = [&](ordered& artifact, bool natives, const std::string& seed) {
    const std::string path = artifact.at("path").get<std::string>();
    const std::size_t size = artifact.at("size").get<std::size_t>();
    std::string bytes = natives ? natives_jar(seed, size) : synthetic(path, size);
    artifact["sha1"] = sha1_of(bytes);
    artifact["size"] = bytes.size();
    artifact["url"] = base + "/libraries/" + path;
    library_bytes += bytes.size();
    served_bytes += bytes.size();
    mirror.put("/libraries/" + path, std::move(bytes));
  };
  for (auto& lib : version.at("libraries")) {
    if (!lib.contains("downloads")) continue;
    auto& downloads = lib.at("downloads");
    if (downloads.contains("artifact")) rewrite(downloads.at("artifact"), false, "");
    if (downloads.contains("classifiers"))
      for (auto& [classifier, artifact] : downloads.at("classifiers").items())
        rewrite(artifact, classifier.starts_with("natives-"), lib.at("name").get<std::string>() + classifier);
  }
  {
    auto& client = version.at("downloads").at("client");
    std::string jar = synthetic("client.jar", client.at("size").get<std::size_t>());
    const std::string jar_path = "/v1/objects/" + sha1_of(jar) + "/client.jar";
    client["sha1"] = sha1_of(jar);
    client["url"] = base + jar_path;
    served_bytes += jar.size();
    mirror.put(jar_path, std::move(jar));
  }
  version["assetIndex"]["sha1"] = sha1_of(index);
  version["assetIndex"]["size"] = index.size();
  version["assetIndex"]["url"] = base + index_path;
  const std::string version_text = version.dump();
  const std::string version_path = "/v1/packages/" + sha1_of(version_text) + "/1.8.9.json";
  mirror.put(version_path, version_text);
  mirror.put("/meta/mc/game/version_manifest_v2.json",
             ordered{{"versions", {{{"id", "1.8.9"}, {"url", base + version_path}, {"sha1", sha1_of(version_text)}}}}}.dump());

  // Client document: its two own jars on the mirror (sizes assumed: 4 MiB and 2 MiB), the two
  // others from the default repository.
  ordered client_libs = ordered::array();
  auto client_lib = [&](const std::string& name, const std::string& rel, std::size_t size, bool own) {
    std::string bytes = synthetic(name, size);
    const std::string mirror_path = (own ? "/orvik/data/libs/" : "/maven/") + rel;
    ordered entry{{"name", name}};
    if (own) {
      entry["url"] = base + "/orvik/data/libs/";
      entry["sha1"] = sha1_of(bytes);
    }
    library_bytes += bytes.size();
    served_bytes += bytes.size();
    mirror.put(mirror_path, std::move(bytes));
    client_libs.push_back(entry);
  };
  client_lib("me.tarvash:OrvikClient:7201", "me/tarvash/OrvikClient/7201/OrvikClient-7201.jar", 4u << 20, true);
  client_lib("me.tarvash:Optifine:Release", "me/tarvash/Optifine/Release/Optifine-Release.jar", 2u << 20, true);
  client_lib("net.minecraft:launchwrapper:1.12", "net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar", 32'999, false);
  client_lib("org.ow2.asm:asm-all:5.0.3", "org/ow2/asm/asm-all/5.0.3/asm-all-5.0.3.jar", 241'041, false);
  const ordered client_doc{{"assets", "1.8"},
                           {"id", "OrvikClient"},
                           {"libraries", client_libs},
                           {"mainClass", "net.minecraft.launchwrapper.Launch"},
                           {"minecraftArguments", "--username ${auth_player_name} --version ${version_name}"},
                           {"inheritsFrom", "1.8.9"},
                           {"jar", "1.8.9"}};

  TempDir home;
  const fs::path data = home.path() / ".orvikclient";
  write_text(home.path() / "OrvikClient.json", client_doc.dump(2));
  write_text(data / "launcher_config.json", settings_without_bundled_java());
  const std::vector<std::string> env{
      "HOME=" + home.path().string(),
      "XDG_CONFIG_HOME=" + (home.path() / ".config").string(),
      "ORVIK_LAUNCHER_META_URL=" + base + "/meta",
      "ORVIK_LIBRARIES_URL=" + base + "/maven/",
      "ORVIK_RESOURCES_URL=" + base + "/resources/",
      "ORVIK_CLIENT_DOCUMENT=" + (home.path() / "OrvikClient.json").string(),
  };
  const std::vector<std::string> launcher{fs::read_symlink("/proc/self/exe").string(), "--measure", ORVIK_LAUNCHER_PATH,
                                          "--prepare-only"};

  std::printf("mirror: %zu asset objects (%zu distinct, %llu bytes by name), %llu library bytes, %llu bytes served in all\n",
              real_index.at("objects").size(), rehashed.size(), static_cast<unsigned long long>(asset_bytes),
              static_cast<unsigned long long>(library_bytes), static_cast<unsigned long long>(served_bytes));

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
