// How long the JSON reader takes, and how much memory, for real documents and hostile ones.
// Prints figures; checks nothing. Usage: orvik_json_bench
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "base/json.h"
#include "install/assets.h"
#include "install/version.h"

using namespace orvik;

namespace {

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

template <class F>
void measure(const char* what, std::size_t bytes, F&& read) {
  const auto start = std::chrono::steady_clock::now();
  const std::string outcome = read();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-44s %9zu bytes %9.1f ms  peak %6ld MB  %s\n", what, bytes, ms, peak_kb() / 1024, outcome.c_str());
}

template <class T>
std::string outcome_of(const Result<T>& r) {
  return r ? std::string("read") : "refused: " + r.error().full_text().substr(0, 60);
}

}  // namespace

int main() {
  const std::string index = read_all(ORVIK_BENCH_DATA "/1.8.mojang-exact.json");
  measure("real asset index (1.8)", index.size(), [&] { return outcome_of(json::read_text<AssetIndexJson>(index)); });
  const std::string version = read_all(ORVIK_BENCH_DATA "/1.8.9.mojang-exact.json");
  measure("real version document (1.8.9)", version.size(), [&] { return outcome_of(json::read_text<VersionJson>(version)); });

  // 7 MB of objects nested 60 deep whose keys are 100 KB long.
  std::string long_keys;
  for (int depth = 0; depth < 60; ++depth) long_keys += "{\"" + std::string(100000, 'k' + depth % 10) + "\":";
  long_keys += "1";
  for (int depth = 0; depth < 60; ++depth) long_keys += "}";
  for (int i = 0; long_keys.size() < 7'000'000; ++i)
    long_keys = "{\"" + std::to_string(i) + std::string(100000, 'x') + "\":1," + long_keys.substr(1);
  measure("long keys, nested (7 MB)", long_keys.size(), [&] { return outcome_of(json::read_text<AssetIndexJson>(long_keys)); });

  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  measure("100000 nested arrays", deep.size(), [&] { return outcome_of(json::read_text<VersionJson>(deep)); });
  return 0;
}
