#include "support/runs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace orvik::test {

std::string LauncherRun::all() const { return joined(lines) + err; }

LauncherRun run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  ChildProcess child(argv, env);
  LauncherRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (auto line = child.next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
             std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(1)))))
    run.lines.push_back(*line);
  if (!child.output_ended()) {
    ADD_FAILURE() << "the launcher did not finish within two minutes; output so far:\n" << child.out();
    return run;  // the child is killed
  }
  run.exit_code = child.wait();
  run.err = child.err();
  run.max_rss_kb = child.usage().ru_maxrss;
  return run;
}

std::vector<std::string> env_of(const GameMirror& mirror, const TestHome& home, const std::vector<std::string>& more) {
  std::vector<std::string> env = mirror.env();
  for (const auto& e : home.env()) env.push_back(e);
  env.insert(env.end(), more.begin(), more.end());
  return env;
}

LauncherRun prepare_only(const GameMirror& mirror, const TestHome& home) {
  return run_to_end({ORVIK_LAUNCHER_PATH, "--prepare-only"}, env_of(mirror, home));
}

std::string log_line(const std::string& text) { return "Log(\"" + text + "\")"; }

std::string progress_line(const std::string& label, int current, int total) {
  return "Progress { label: \"" + label + "\", current: " + std::to_string(current) +
         ", total: " + std::to_string(total) + " }";
}

std::string failed_line(const std::string& text) { return "Failed(\"" + text + "\")"; }

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

}  // namespace orvik::test
