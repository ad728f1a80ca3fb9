// The launcher window run as a user would run it: on a private X server (Xvfb), driven with
// xdotool, looked at through screenshots, installing from a loopback mirror and starting a
// javac-compiled program that stands in for the game under its main class name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launch/identity.h"
#include "support/mirror.h"
#include "support/support.h"
#include "support/xserver.h"

extern char** environ;

namespace orvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::read_text;
using test::write_text;

const std::string kWindowTitle = "OrvikClient Launcher";
const std::string kLaunchwrapper = test::kLaunchwrapperPath;
const std::string kGameMainClass = "net.minecraft.launchwrapper.Launch";

// ---------------------------------------------------------------------------------------------
// Programs on the machine

std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// ImageMagick's own convert (a different "convert" may come first on PATH).
std::string convert_program() { return fs::exists("/usr/bin/convert") ? "/usr/bin/convert" : "convert"; }

// ---------------------------------------------------------------------------------------------
// The game's stand-in, found by its main class and its working directory

std::string cmdline_of(pid_t pid) {
  std::string text = read_text("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

std::vector<pid_t> games_running_in(const fs::path& data_dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  const fs::path wanted = fs::weakly_canonical(data_dir, ec);
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (cmdline_of(pid).find(kGameMainClass) == std::string::npos) continue;
    std::error_code cwd_ec;
    if (fs::read_symlink(entry.path() / "cwd", cwd_ec) == wanted && !cwd_ec) found.push_back(pid);
  }
  return found;
}

pid_t parent_of(pid_t pid) {
  std::stringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("PPid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
  return -1;
}

// Ends every stand-in still running in the data directory, whatever the test's outcome.
class GameReaper {
 public:
  explicit GameReaper(fs::path data_dir) : data_dir_(std::move(data_dir)) {}
  ~GameReaper() {
    for (const pid_t pid : games_running_in(data_dir_)) ::kill(pid, SIGKILL);
  }

 private:
  fs::path data_dir_;
};

// ---------------------------------------------------------------------------------------------
// Screenshots

struct Rgb {
  int r = -1, g = -1, b = -1;
};

std::string describe(Rgb c) {
  return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

bool near(Rgb c, Rgb want, int tolerance = 3) {
  return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
         std::abs(c.b - want.b) <= tolerance;
}

// WCAG contrast ratio of two sRGB colours.
double contrast(Rgb a, Rgb b) {
  auto luminance = [](Rgb c) {
    auto linear = [](int v) {
      const double x = v / 255.0;
      return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Colours the window paints (8-bit sRGB).
constexpr Rgb kBody{6, 6, 7};
constexpr Rgb kLaunchFill{151, 185, 201};
constexpr Rgb kSettingsFill{28, 28, 31};
constexpr Rgb kClose{241, 97, 66};
constexpr Rgb kTrack{227, 227, 229};
constexpr Rgb kBar{92, 183, 242};
constexpr Rgb kSecondaryFill{30, 30, 33};
constexpr Rgb kCardFill{15, 15, 17};
constexpr Rgb kLaunchBusyFill{95, 104, 110};
// White at alpha 39 (window border, title-bar rule) and 52 (settings button border) over the body.
constexpr Rgb kHairlineOnBody{44, 44, 45};
constexpr Rgb kSettingsBorderOnBody{57, 57, 58};

// Window-relative positions from the fixed 420 x 640 layout: the body is the window less one
// point all round, the content area the body less 24 points at the sides, 54 at the top and 20
// at the bottom; the bottom bar holds the 58 x 58 settings button and, 8 points to its right,
// the Launch button filling the rest, both from y 557 to 615.
constexpr int kBodyX = 12, kBodyY = 300;                  // left margin of the body
constexpr int kLaunchX = 243, kLaunchY = 586;             // middle of the Launch button
constexpr int kLaunchFillX = 120, kLaunchFillY = 570;     // inside the Launch button, clear of its text
constexpr int kSettingsX = 54, kSettingsY = 586;          // middle of the settings button
constexpr int kSettingsFillX = 30, kSettingsFillY = 600;  // inside it, clear of its glyph
constexpr int kCloseX = 402, kCloseY = 19;                // middle of the close circle
constexpr int kBackX = 29, kBackY = 70;                   // inside "Back" on the settings page
constexpr int kCardX = 210, kCardY = 300;                 // inside the settings page's card
constexpr int kTrackLeft = 60, kTrackMiddle = 210, kTrackRight = 360;

// An 8-bit RGB picture read from a binary PPM.
struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;

  bool empty() const { return width <= 0 || height <= 0; }
  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return {};
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

Picture read_ppm(const std::string& bytes) {
  // "P6", width, height, maximum value, each after white space (and maybe comments), then one
  // white-space byte and the samples.
  std::size_t at = 0;
  auto token = [&]() -> std::string {
    for (;;) {
      while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
      if (at < bytes.size() && bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
        continue;
      }
      break;
    }
    const std::size_t start = at;
    while (at < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[at]))) ++at;
    return bytes.substr(start, at - start);
  };
  Picture picture;
  if (token() != "P6") return {};
  try {
    picture.width = std::stoi(token());
    picture.height = std::stoi(token());
    if (std::stoi(token()) != 255) return {};
  } catch (...) {
    return {};
  }
  ++at;
  const std::size_t size = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 3;
  if (picture.width <= 0 || picture.height <= 0 || bytes.size() < at + size) return {};
  picture.rgb = bytes.substr(at, size);
  return picture;
}

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// ---------------------------------------------------------------------------------------------
// The test

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!find_program("Xvfb") || !find_program("xdotool"))
      GTEST_SKIP() << "Xvfb and xdotool are needed to drive the window (scripts/deps.sh test installs them)";
    const char* dir = std::getenv("ORVIK_TEST_SCREENSHOTS");
    shots_ = dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path(ORVIK_BUILD_DIR) / "window-screenshots";
    fs::create_directories(shots_);
  }

  fs::path data_dir() const { return home_.path() / ".orvikclient"; }

  test::RunResult tool(const std::vector<std::string>& argv) const {
    return test::run_program(argv, {"DISPLAY=" + x_->display()});
  }

  // Takes what the window process wrote so far off its pipes, so it never blocks on them.
  void pump() {
    if (window_) window_->next_line(1ms);
  }

  // Polls `done` until it holds, the time is up or the window process has ended.
  bool eventually(std::chrono::milliseconds timeout, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      pump();
      if (done()) return true;
      if (Clock::now() >= deadline || (window_ && !window_->running())) return false;
      std::this_thread::sleep_for(150ms);
    }
  }

  std::vector<std::string> find_windows() const {
    const auto found = tool({"xdotool", "search", "--onlyvisible", "--name", "^" + kWindowTitle + "$"});
    return test::split_lines(found.out);
  }

  std::optional<Geometry> geometry(const std::string& id) const {
    const auto shell = tool({"xdotool", "getwindowgeometry", "--shell", id});
    if (shell.exit_code != 0) return std::nullopt;
    std::map<std::string, int> values;
    for (const auto& line : test::split_lines(shell.out)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      try {
        values[line.substr(0, eq)] = std::stoi(line.substr(eq + 1));
      } catch (...) {
      }
    }
    if (!values.contains("X") || !values.contains("Y") || !values.contains("WIDTH") || !values.contains("HEIGHT"))
      return std::nullopt;
    return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
  }

  // The window's area of the screen, saved as `name`.png in the screenshot folder.
  Picture screenshot(const std::string& name) const {
    const fs::path png = shots_ / (name + ".png");
    const fs::path ppm = scratch_.path() / (name + ".ppm");
    const std::string crop = std::to_string(window_area_.width) + "x" + std::to_string(window_area_.height) + "+" +
                             std::to_string(window_area_.x) + "+" + std::to_string(window_area_.y);
    const auto shot = tool({"import", "-window", "root", "-crop", crop, "+repage", png.string()});
    if (shot.exit_code != 0) {
      ADD_FAILURE() << "import failed: " << shot.err;
      return {};
    }
    const auto converted = tool({convert_program(), png.string(), "-depth", "8", "ppm:" + ppm.string()});
    if (converted.exit_code != 0) {
      ADD_FAILURE() << "convert failed: " << converted.err;
      return {};
    }
    return read_ppm(read_text(ppm));
  }

  // A click as a hand makes it: move there, press, hold 0.2 s, release.
  void click(int x, int y) const {
    tool({"xdotool", "mousemove", "--window", window_id_, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(300ms);
    tool({"xdotool", "mousedown", "1"});
    std::this_thread::sleep_for(200ms);
    tool({"xdotool", "mouseup", "1"});
  }

  // A click with no pause between press and release, where the pointer already is (no move
  // goes with it), as a touchpad tap or a quick finger makes it.
  void tap() const { tool({"xdotool", "click", "1"}); }
  void point_at(int x, int y) const {
    tool({"xdotool", "mousemove", "--window", window_id_, std::to_string(x), std::to_string(y)});
    std::this_thread::sleep_for(300ms);
  }
  void keys(const std::vector<std::string>& names) const {
    std::vector<std::string> argv{"xdotool", "key", "--window", window_id_, "--delay", "60"};
    argv.insert(argv.end(), names.begin(), names.end());
    tool(argv);
  }

  // Starts the launcher on a private X server with the settings `config` and the extra
  // environment `env`, and waits for its window and its home page.
  void open_window(const std::string& config, std::vector<std::string> env) {
    x_.emplace(scratch_.path() / "xvfb.log");
    ASSERT_FALSE(x_->display().empty()) << "no X server could be started on :90 to :99\n" << x_->log();
    write_text(data_dir() / "launcher_config.json", config);
    const char* asan = std::getenv("ASAN_OPTIONS");
    // Mesa and GLFW leave a few bytes behind at exit; the launcher's own leaks are covered elsewhere.
    env.push_back("ASAN_OPTIONS=" + std::string(asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                  "detect_leaks=0");
    env.push_back("DISPLAY=" + x_->display());
    env.push_back("WAYLAND_DISPLAY=");
    env.push_back("HOME=" + home_.path().string());
    env.push_back("XDG_CONFIG_HOME=" + (home_.path() / ".config").string());
    window_.emplace(std::vector<std::string>{ORVIK_LAUNCHER_PATH}, env);

    // The window appears, 420 x 640, and paints its home page.
    ASSERT_TRUE(eventually(30s,
                           [&] {
                             const auto ids = find_windows();
                             if (ids.empty()) return false;
                             window_id_ = ids.front();
                             return true;
                           }))
        << "no window titled \"" << kWindowTitle << "\"" << window_output();
    const auto area = geometry(window_id_);
    ASSERT_TRUE(area);
    EXPECT_EQ(area->width, 420);
    EXPECT_EQ(area->height, 640);
    window_area_ = *area;
    ASSERT_TRUE(eventually(30s, [&] { return home_page_shown(screenshot("start")); }))
        << "the home page was not drawn" << window_output();
  }

  static bool home_page_shown(const Picture& p) {
    return !p.empty() && near(p.at(kBodyX, kBodyY), kBody) && near(p.at(kLaunchFillX, kLaunchFillY), kLaunchFill);
  }
  static bool settings_page_shown(const Picture& p) {
    return !p.empty() && near(p.at(kBackX, kBackY), kSecondaryFill) && near(p.at(kCardX, kCardY), kCardFill) &&
           near(p.at(kLaunchFillX, kLaunchFillY), kBody);
  }

  std::string window_output() const {
    return window_ ? "\nwindow stderr:\n" + window_->err() + "\nwindow stdout:\n" + window_->out() : std::string();
  }

  test::TempDir scratch_;
  test::TempDir home_;
  fs::path shots_;
  std::optional<test::XServer> x_;
  std::optional<test::GameMirror> mirror_;
  std::optional<test::ChildProcess> window_;
  std::string window_id_;
  Geometry window_area_;
};

TEST_F(Window, LaunchesTheGameFromTheLaunchButtonAndClosesFromItsTitleBar) {

  GameReaper reaper(data_dir());
  mirror_.emplace();
  mirror_->server().put(kLaunchwrapper, test::standin_jar());
  // A name the launcher has to clean and a memory value of its own, so the game's command line
  // shows that the window hands on the settings as stored.
  open_window(R"({
  "memory_mb": 1280,
  "use_bundled_java": false,
  "java_path": "java",
  "offline_name": "Steve!!",
  "microsoft_client_id": "00000000402b5328",
  "account": null
})",
              mirror_->env());
  if (HasFatalFailure()) return;
  const Picture home = screenshot("home");
  ASSERT_TRUE(home_page_shown(home));
  EXPECT_TRUE(near(home.at(kSettingsFillX, kSettingsFillY), kSettingsFill))
      << describe(home.at(kSettingsFillX, kSettingsFillY));
  EXPECT_TRUE(near(home.at(kCloseX, kCloseY), kClose)) << describe(home.at(kCloseX, kCloseY));

  // The progress track: the rows of the middle column in the track's colour, nothing of the bar
  // yet (no work done).
  std::vector<int> track_rows;
  for (int y = 0; y < home.height; ++y)
    if (near(home.at(kTrackMiddle, y), kTrack, 4)) track_rows.push_back(y);
  ASSERT_GE(track_rows.size(), 10u) << "no progress track in the middle column";
  const int track_y = track_rows[track_rows.size() / 2];
  for (const int x : {kTrackLeft, kTrackMiddle, kTrackRight})
    EXPECT_TRUE(near(home.at(x, track_y), kTrack, 4)) << x << ": " << describe(home.at(x, track_y));
  ASSERT_FALSE(fs::exists(data_dir() / "launch-record.txt"));

  // Launch: the button turns busy at once, the game starts and records its command line.
  click(kLaunchX, kLaunchY);
  Picture busy;
  EXPECT_TRUE(eventually(5s,
                         [&] {
                           busy = screenshot("busy");
                           return !busy.empty() && !near(busy.at(kLaunchFillX, kLaunchFillY), kLaunchFill);
                         }))
      << "the Launch button did not react" << window_output();

  const fs::path record_file = data_dir() / "launch-record.txt";
  ASSERT_TRUE(eventually(60s, [&] { return fs::exists(record_file); })) << "the game did not start" << window_output();

  // The job ends (the button is idle again) with the home page still in view and the bar full.
  Picture launched;
  const bool finished = eventually(20s, [&] {
    launched = screenshot("launched");
    return !launched.empty() && near(launched.at(kLaunchFillX, kLaunchFillY), kLaunchFill);
  });
  ASSERT_TRUE(finished) << "the launch did not finish on the home page; Launch button "
                        << describe(launched.at(kLaunchFillX, kLaunchFillY)) << " (see "
                        << (shots_ / "launched.png").string() << ")" << window_output();
  for (const int x : {kTrackLeft, kTrackMiddle, kTrackRight})
    EXPECT_TRUE(near(launched.at(x, track_y), kBar)) << x << ": " << describe(launched.at(x, track_y));

  // The game's command line: the cleaned name with its offline identity, the memory setting.
  std::vector<std::string> args;
  std::map<std::string, std::string> props;
  for (const auto& line : test::split_lines(read_text(record_file))) {
    const auto eq = line.find('=');
    if (line.starts_with("arg="))
      args.push_back(line.substr(4));
    else if (eq != std::string::npos)
      props[line.substr(0, eq)] = line.substr(eq + 1);
  }
  const std::string d = fs::weakly_canonical(data_dir()).string();
  EXPECT_EQ(props["cwd"], d);
  EXPECT_EQ(props["java.library.path"], d + "/versions/1.8.9/natives");
  EXPECT_EQ(props["minecraft.launcher.brand"], "OrvikLauncher");
  EXPECT_TRUE(props["java.class.path"].ends_with(d + "/versions/1.8.9/1.8.9.jar")) << props["java.class.path"];
  const std::vector<std::string> expected_args = {"--username",       "Steve",
                                                  "--version",        "OrvikClient",
                                                  "--gameDir",        d,
                                                  "--assetsDir",      d + "/assets",
                                                  "--assetIndex",     "1.8",
                                                  "--uuid",           offline_uuid("Steve"),
                                                  "--accessToken",    "0",
                                                  "--userProperties", "{}",
                                                  "--userType",       "legacy",
                                                  "--tweakClass",     "optifine.OptiFineForgeTweaker",
                                                  "--tweakClass",     "me.tarvash.brenk.injection.mixin.OrvikTweaker"};
  EXPECT_EQ(args, expected_args);

  const auto games = games_running_in(data_dir());
  ASSERT_EQ(games.size(), 1u) << "expected one running game";
  const pid_t game = games.front();
  EXPECT_EQ(parent_of(game), window_->pid()) << "the game was not started by the window";
  const std::string command = cmdline_of(game);
  EXPECT_NE(command.find("\n-Xmx1280M\n"), std::string::npos) << command;
  EXPECT_NE(command.find("\n-Xms1024M\n"), std::string::npos) << command;

  // The window saved the cleaned name before it launched.
  const auto saved = nlohmann::json::parse(read_text(data_dir() / "launcher_config.json"), nullptr, false);
  ASSERT_FALSE(saved.is_discarded());
  EXPECT_EQ(saved.value("offline_name", ""), "Steve");
  EXPECT_EQ(saved.value("memory_mb", 0), 1280);
  EXPECT_EQ(saved.value("java_path", ""), "java");

  // The window goes on answering: the settings button slides the settings page in.
  const auto name = tool({"xdotool", "getwindowname", window_id_});
  EXPECT_EQ(name.exit_code, 0) << name.err;
  EXPECT_EQ(name.out, kWindowTitle + "\n");
  click(kSettingsX, kSettingsY);
  Picture settings;
  EXPECT_TRUE(eventually(5s,
                         [&] {
                           settings = screenshot("settings");
                           return !settings.empty() && near(settings.at(kBackX, kBackY), kSecondaryFill) &&
                                  near(settings.at(kCardX, kCardY), kCardFill);
                         }))
      << "the settings page did not come in; Back " << describe(settings.at(kBackX, kBackY)) << ", card "
      << describe(settings.at(kCardX, kCardY)) << window_output();
  EXPECT_TRUE(near(settings.at(kLaunchFillX, kLaunchFillY), kBody))
      << "the Launch button is still shown: " << describe(settings.at(kLaunchFillX, kLaunchFillY));
  std::size_t changed = 0;
  for (int y = 0; y < std::min(settings.height, launched.height); ++y)
    for (int x = 0; x < std::min(settings.width, launched.width); ++x)
      if (!near(settings.at(x, y), launched.at(x, y), 0)) ++changed;
  EXPECT_GT(changed, 10000u);

  // End the game, then close the window with its title-bar button: it exits with status 0.
  ASSERT_EQ(::kill(game, SIGKILL), 0);
  EXPECT_TRUE(eventually(5s, [&] { return test::process_gone(game); }));
  ASSERT_TRUE(window_->running()) << window_output();
  click(kCloseX, kCloseY);
  const auto closing = Clock::now();
  while (window_->running() && Clock::now() - closing < 10s) {
    pump();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(window_->running()) << "the window did not close" << window_output();
  EXPECT_EQ(window_->wait(), 0) << window_output();
  EXPECT_EQ(window_->err().find("runtime error"), std::string::npos) << window_output();
  EXPECT_EQ(window_->err().find("AddressSanitizer"), std::string::npos) << window_output();
  EXPECT_TRUE(find_windows().empty());
}

// The window as a player uses it with quick taps and the keyboard: every tap lands, a busy
// Launch button stays readable, borders are whole, and Enter after a failed launch goes where
// the player expects (Back), not to the Microsoft sign-in.
TEST_F(Window, TapsAndKeysLandOnceAndAFailedLaunchLeavesTheFocusOnBack) {
  // The Microsoft login service: any request to it would be a sign-in.
  test::MirrorServer login;
  login.raw().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  login.raw().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  login.start();
  test::Mirror meta;
  const std::string manifest = "/meta/mc/game/version_manifest_v2.json";
  meta.hold(manifest);  // the launch stays busy until it is released (then it fails: 404)
  open_window(test::settings_without_bundled_java(),
              {"ORVIK_LOGIN_URL=" + login.base(), "ORVIK_LAUNCHER_META_URL=" + meta.base() + "/meta"});
  if (HasFatalFailure()) return;

  // Borders on whole pixels: the settings button's left border beside it, and the title-bar
  // rule on the one row 36 points below the body's top (window row 37), not smeared.
  const Picture home = screenshot("taps-home");
  for (const int y : {568, 586, 604})
    EXPECT_TRUE(near(home.at(24, y), kSettingsBorderOnBody, 4)) << "settings border at y " << y << ": " << describe(home.at(24, y));
  EXPECT_TRUE(near(home.at(23, 586), kBody)) << describe(home.at(23, 586));
  for (const int x : {60, 200, 300}) {
    EXPECT_TRUE(near(home.at(x, 37), kHairlineOnBody, 4)) << x << ": " << describe(home.at(x, 37));
    EXPECT_TRUE(near(home.at(x, 36), kBody)) << x << ": " << describe(home.at(x, 36));
    EXPECT_TRUE(near(home.at(x, 38), kBody)) << x << ": " << describe(home.at(x, 38));
  }

  // Five taps, the pointer resting where it was put, each turning the page.
  struct Turn {
    int x, y;
    bool to_settings;
  };
  const Turn turns[] = {{kSettingsX, kSettingsY, true}, {kBackX, kBackY, false}, {kSettingsX, kSettingsY, true},
                        {kBackX, kBackY, false},        {kSettingsX, kSettingsY, true}};
  int turn = 0;
  for (const Turn& t : turns) {
    ++turn;
    point_at(t.x, t.y);
    tap();
    Picture after;
    EXPECT_TRUE(eventually(3s,
                           [&] {
                             after = screenshot("tap-" + std::to_string(turn));
                             return t.to_settings ? settings_page_shown(after) : home_page_shown(after);
                           }))
        << "tap " << turn << " did not turn the page" << window_output();
  }
  point_at(kBackX, kBackY);
  tap();
  ASSERT_TRUE(eventually(3s, [&] { return home_page_shown(screenshot("taps-back")); })) << window_output();

  // Launch from the keyboard; busy, the button keeps its fill and reads at 4.5:1 or better.
  keys({"Tab", "Tab", "Return"});
  ASSERT_TRUE(meta.wait_for_request(manifest, 10s)) << "the launch did not start" << window_output();
  Picture busy;
  ASSERT_TRUE(eventually(5s,
                         [&] {
                           busy = screenshot("taps-busy");
                           return near(busy.at(kLaunchFillX, kLaunchFillY), kLaunchBusyFill);
                         }))
      << "busy Launch button " << describe(busy.at(kLaunchFillX, kLaunchFillY));
  double best = 1.0;
  for (int y = 562; y < 610; ++y)
    for (int x = 100; x < 390; ++x) best = std::max(best, contrast(busy.at(x, y), kLaunchBusyFill));
  EXPECT_GE(best, 4.5) << "the busy Launch button's text is too faint";

  // The launch fails; the settings page opens with the log, and Enter presses Back.
  meta.release(manifest);
  ASSERT_TRUE(eventually(10s, [&] { return settings_page_shown(screenshot("taps-failed")); }))
      << "the failure did not open the settings page" << window_output();
  keys({"Return"});
  EXPECT_TRUE(eventually(3s, [&] { return home_page_shown(screenshot("taps-enter")); }))
      << "Enter did not go back to the home page";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(login.request_count(), 0u) << "Enter started a Microsoft sign-in";
  ASSERT_TRUE(window_->running()) << window_output();
}

}  // namespace
}  // namespace orvik
