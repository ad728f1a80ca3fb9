// Folders of the data folder that the player made links to another folder (moved to another
// disk, or shared): the install run, the launch test and a second install all work through the
// link, and the link stays a link.
#include <gtest/gtest.h>


#include <nlohmann/json.hpp>

#include "support/mirror.h"
#include "support/runs.h"
#include "support/support.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using test::kPrepareFinished;
using test::LauncherRun;
using test::read_text;
using test::run_to_end;
using test::write_text;

// Whether anything lies inside the folder `p`.
bool has_entries(const fs::path& p) { return fs::is_directory(p) && !fs::is_empty(p); }

class LinkedFolder : public ::testing::TestWithParam<std::string> {};

TEST_P(LinkedFolder, InstallLaunchAndASecondInstallGoThroughItAndItStaysALink) {
  const std::string name = GetParam();
  test::TestHome home;
  // The bundled runtime's java hands over to the system's, so that the launch test starts the
  // game stand-in through the runtime folder too.
  test::GameMirror mirror(test::GameMirrorOptions{.runtime_java = "#!/bin/sh\nexec java \"$@\"\n"});
  mirror.server().put(test::kLaunchwrapperPath, test::standin_jar());
  nlohmann::json settings = nlohmann::json::parse(test::settings_without_bundled_java("java"));
  settings["use_bundled_java"] = true;
  write_text(home.data_dir() / "launcher_config.json", settings.dump(2));
  const fs::path elsewhere = home.home() / "other disk" / name;
  fs::create_directories(elsewhere);
  const fs::path link = home.data_dir() / name;
  fs::create_symlink(elsewhere, link);
  std::vector<std::string> env = mirror.env();
  for (const auto& e : home.env()) env.push_back(e);

  const LauncherRun cold = run_to_end({ORVIK_LAUNCHER_PATH, "--prepare-only"}, env);
  EXPECT_EQ(cold.exit_code, 0);
  ASSERT_EQ(cold.last(), kPrepareFinished) << cold.all();
  for (const auto& [local, f] : mirror.files()) {
    if (f.path == test::kLaunchwrapperPath) continue;  // served as the stand-in jar instead
    EXPECT_TRUE(read_text(home.data_dir() / local) == f.bytes) << local;
  }

  const LauncherRun launch = run_to_end({ORVIK_LAUNCHER_PATH, "--launch-test"}, env);
  EXPECT_EQ(launch.exit_code, 0);
  EXPECT_TRUE(launch.last().starts_with("LaunchStarted(")) << launch.all();
  EXPECT_NE(read_text(home.data_dir() / "logs" / "latest-launch.log").find("stand-in"), std::string::npos);

  mirror.server().clear_requests();
  const LauncherRun warm = run_to_end({ORVIK_LAUNCHER_PATH, "--prepare-only"}, env);
  EXPECT_EQ(warm.last(), kPrepareFinished) << warm.all();
  EXPECT_EQ(mirror.server().requests(), std::vector<std::string>{});

  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), elsewhere);
  EXPECT_TRUE(has_entries(elsewhere)) << "nothing arrived where the link points";
}

INSTANTIATE_TEST_SUITE_P(Folders, LinkedFolder, ::testing::Values("assets", "libraries", "versions", "runtime", "logs"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace orvik
