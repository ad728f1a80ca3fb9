// The install run (`--prepare-only`) of the built executable against a generated mirror on
// loopback: what it prints, what it leaves on disk, what it asks the mirror for, and how it
// repairs and fails. Also: the real Mojang documents parse and merge with the client document.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "install/assets.h"
#include "install/version.h"
#include "support/mirror.h"
#include "support/runs.h"
#include "support/support.h"

namespace {

using namespace orvik;
using namespace orvik::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kOrdinaryJar = "libraries/com/example/ordinary/1.0/ordinary-1.0.jar";
const std::string kByMavenJar = "libraries/com/example/bymaven/2.1/bymaven-2.1.jar";
const std::string kLaunchwrapperJar = "libraries/net/minecraft/launchwrapper/1.12/launchwrapper-1.12.jar";
const std::string kClientJar = "versions/1.8.9/1.8.9.jar";
const std::string kRuntime = "runtime/jre-legacy/linux/jre-legacy/";
const std::string kSharedObject = "minecraft/sounds/dig/stone1.ogg";

// The lines strictly between the first line equal to `from` and the first later line equal to
// `to` (or the end).
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& from, const std::string& to) {
  auto begin = std::find(lines.begin(), lines.end(), from);
  if (begin == lines.end()) return {};
  ++begin;
  return {begin, std::find(begin, lines.end(), to)};
}

// The events of one installation's library step on this fixture, with or without transfers.
std::vector<std::string> library_lines(bool downloading) {
  const std::string lwjgl = "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209";
  const std::string jinput = "net.java.jinput:jinput-platform:2.0.5";
  std::vector<std::string> out;
  auto lib = [&](const std::string& name, int i, std::vector<std::string> downloads) {
    out.push_back(progress_line("Library: " + name, i, 8));
    if (downloading)
      for (const auto& d : downloads) out.push_back(log_line("Downloading " + d + "..."));
  };
  lib("com.example:ordinary:1.0", 1, {"com.example:ordinary:1.0"});
  lib("com.example:bymaven:2.1", 2, {"com.example:bymaven:2.1"});
  lib(lwjgl, 3, {lwjgl, lwjgl + " (natives-linux-64)"});
  out.push_back(log_line("Extracted natives for " + lwjgl + "."));
  lib(jinput, 4, {jinput + " (natives-linux)"});
  out.push_back(log_line("Extracted natives for " + jinput + "."));
  lib("me.tarvash:OrvikClient:7201", 5, {"me.tarvash:OrvikClient:7201"});
  lib("me.tarvash:Optifine:Release", 6, {"me.tarvash:Optifine:Release"});
  lib("net.minecraft:launchwrapper:1.12", 7, {"net.minecraft:launchwrapper:1.12"});
  lib("org.ow2.asm:asm-all:5.0.3", 8, {"org.ow2.asm:asm-all:5.0.3"});
  return out;
}

std::vector<std::string> asset_progress(int n) {
  std::vector<std::string> out;
  for (int k = 0; k < n; ++k)
    if (k % 25 == 0 || k + 1 == n) out.push_back(progress_line("Syncing assets", k + 1, n));
  return out;
}

// Whether the file at `p` holds exactly `bytes` (without printing either on a mismatch).
::testing::AssertionResult has_bytes(const fs::path& p, const std::string& bytes) {
  if (!fs::exists(fs::symlink_status(p))) return ::testing::AssertionFailure() << p << " is missing";
  const std::string actual = read_text(p);
  if (actual == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << p << " holds " << snapshot_entry(actual) << ", expected " << snapshot_entry(bytes);
}

bool is_executable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) != 0;
}

std::set<std::string> file_keys(const std::map<std::string, std::string>& snapshot) {
  std::set<std::string> out;
  for (const auto& [k, v] : snapshot)
    if (v != "<dir>") out.insert(k);
  return out;
}

std::map<std::string, std::string> without_temp_files(std::map<std::string, std::string> snapshot) {
  std::erase_if(snapshot, [](const auto& kv) { return kv.first.ends_with(".download"); });
  return snapshot;
}

// The requests the mirror saw, in no order.
std::multiset<std::string> request_set(const GameMirror& mirror) {
  const auto requests = mirror.server().requests();
  return {requests.begin(), requests.end()};
}

// The inode of every file and link under `root`, by relative path: a file replaced by a new
// one (even with the same bytes) gets a new inode.
std::map<std::string, ino_t> inodes(const fs::path& root) {
  std::map<std::string, ino_t> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    out[entry.path().lexically_relative(root).generic_string()] = st.st_ino;
  }
  return out;
}

// The variable that makes a run fetch one file at a time, as it did before files were fetched
// several at once.
const std::string kOneConnection = "ORVIK_DOWNLOAD_CONNECTIONS=1";

class PrepareOnly : public ::testing::Test {
 protected:
  std::vector<std::string> env(const GameMirror& mirror) const { return env_of(mirror, home_); }
  LauncherRun prepare(const GameMirror& mirror, const std::vector<std::string>& extra_env = {}) const {
    std::vector<std::string> vars = env(mirror);
    vars.insert(vars.end(), extra_env.begin(), extra_env.end());
    return run_to_end({ORVIK_LAUNCHER_PATH, "--prepare-only"}, vars);
  }
  fs::path data() const { return home_.data_dir(); }
  fs::path home() const { return home_.home(); }
  void without_bundled_java() { write_text(data() / "launcher_config.json", settings_without_bundled_java()); }
  std::string object_file(const std::string& hash) const { return "assets/objects/" + hash.substr(0, 2) + "/" + hash; }

  // Everything the fixture's installation puts on disk, byte for byte, and nothing else where
  // only the installation writes.
  void expect_complete_install(const GameMirror& mirror, bool with_runtime) {
    for (const auto& [local, f] : mirror.files()) {
      if (local.starts_with("runtime/") && !with_runtime) continue;
      EXPECT_TRUE(has_bytes(data() / local, f.bytes)) << local;
    }
    for (const auto& [name, o] : mirror.objects())
      EXPECT_TRUE(has_bytes(data() / object_file(sha1_of(o.content)), o.content)) << name;
    EXPECT_EQ(file_keys(tree_snapshot(data() / "assets" / "objects")).size(), mirror.served_hashes().size());

    // Only the applicable libraries' jars: nothing of the osx-only, the not-on-Linux library or
    // the Windows natives.
    std::set<std::string> wanted;
    for (const auto& [local, f] : mirror.files())
      if (local.starts_with("libraries/")) wanted.insert(local.substr(std::string("libraries/").size()));
    EXPECT_EQ(file_keys(tree_snapshot(data() / "libraries")), wanted);

    // Natives: META-INF, the excluded prefix (seen through "\"), the folder entry and the
    // climbing name are left out; "sub\x.so" lands in sub/.
    const auto natives = tree_snapshot(data() / "versions" / "1.8.9" / "natives");
    const std::map<std::string, std::string> expected_natives{
        {"liblwjgl64.so", snapshot_entry(mirror.lwjgl_natives()[1].content)},
        {"sub", "<dir>"},
        {"sub/x.so", snapshot_entry("sub x native")},
        {"libjinput-linux64.so", snapshot_entry(mirror.jinput_natives()[1].content)},
    };
    EXPECT_EQ(natives, expected_natives);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / "versions" / "1.8.9" / "evil.so")));

    // The resource pack folder is a link to the standard game directory's, which now exists.
    const fs::path link = data() / "resourcepacks";
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_EQ(fs::read_symlink(link), home() / ".minecraft" / "resourcepacks");
    EXPECT_TRUE(fs::is_directory(home() / ".minecraft" / "resourcepacks"));

    const fs::path runtime = data() / kRuntime;
    if (with_runtime) {
      EXPECT_TRUE(is_executable(runtime / "bin" / "java"));
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(runtime / "lib" / "amd64")));
      ASSERT_TRUE(fs::is_symlink(fs::symlink_status(runtime / "lib" / "amd64" / "libjava-link.so")));
      EXPECT_EQ(fs::read_symlink(runtime / "lib" / "amd64" / "libjava-link.so"), "libjava.so");
      EXPECT_TRUE(has_bytes(runtime / "lib" / "amd64" / "libjava-link.so", mirror.file(kRuntime + "lib/amd64/libjava.so").bytes));
      EXPECT_FALSE(fs::exists(fs::symlink_status(runtime / "lib" / "escape-link")));
    } else {
      EXPECT_FALSE(fs::exists(data() / "runtime"));
    }

    // No copies for an index without `virtual` or `map_to_resources`, no temporary files left,
    // and the install run never writes the settings file.
    EXPECT_FALSE(fs::exists(data() / "assets" / "virtual"));
    EXPECT_FALSE(fs::exists(data() / "resources"));
    for (const auto& [key, value] : tree_snapshot(data())) EXPECT_FALSE(key.ends_with(".download")) << key;
    if (with_runtime) { EXPECT_FALSE(fs::exists(data() / "launcher_config.json")); }
  }

 private:
  TestHome home_;
};

// ---------------------------------------------------------------------------------------------
// A first run, then a second one.

TEST_F(PrepareOnly, FirstRunInstallsEverythingAndReportsEachStep) {
  GameMirror mirror;
  const LauncherRun run = prepare(mirror);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.last(), kPrepareFinished) << joined(run.lines);

  std::vector<std::string> head{
      log_line("Created resource pack symlink."),
      log_line("Downloading metadata for 1.8.9..."),
      log_line("Downloading Minecraft client jar..."),
  };
  for (const auto& l : library_lines(true)) head.push_back(l);
  head.push_back(log_line("Downloading Asset index..."));
  ASSERT_GE(run.lines.size(), head.size()) << joined(run.lines);
  EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + static_cast<long>(head.size())), head)
      << joined(run.lines);

  // Assets (visiting order is free): throttled progress, one transfer per distinct hash.
  const int n = static_cast<int>(mirror.objects().size());
  ASSERT_EQ(n, 27);
  const auto assets = section(run.lines, log_line("Downloading Asset index..."), log_line("Downloading Mojang Java 8 runtime..."));
  ASSERT_FALSE(assets.empty()) << joined(run.lines);
  EXPECT_EQ(assets.front(), progress_line("Syncing assets", 1, n));
  std::vector<std::string> progress;
  std::size_t object_downloads = 0;
  for (const auto& l : assets) {
    if (l.starts_with("Progress")) progress.push_back(l);
    else if (l == log_line("Downloading Asset object...")) ++object_downloads;
    else ADD_FAILURE() << "unexpected line among the assets: " << l;
  }
  EXPECT_EQ(progress, asset_progress(n));
  EXPECT_EQ(object_downloads, mirror.served_hashes().size());
  EXPECT_EQ(object_downloads, 26u);

  // Java runtime (visiting order is free): one transfer per file entry, the escaping link
  // skipped, progress counted over all ten entries.
  const auto runtime = section(run.lines, log_line("Downloading Mojang Java 8 runtime..."), kPrepareFinished);
  std::size_t runtime_downloads = 0, skipped = 0;
  int last_current = 0;
  for (const auto& l : runtime) {
    if (l == log_line("Downloading Java runtime file...")) {
      ++runtime_downloads;
    } else if (l == log_line("Skipping Java runtime entry lib/escape-link (link).")) {
      ++skipped;
    } else if (l.starts_with("Progress { label: \"Installing Java 8\"")) {
      const bool allowed = l == progress_line("Installing Java 8", 1, 10) || l == progress_line("Installing Java 8", 9, 10) ||
                           l == progress_line("Installing Java 8", 10, 10);
      EXPECT_TRUE(allowed) << l;
      const int current = std::stoi(l.substr(l.find("current: ") + 9));
      EXPECT_GT(current, last_current) << l;
      last_current = current;
    } else {
      ADD_FAILURE() << "unexpected line in the runtime installation: " << l;
    }
  }
  EXPECT_EQ(runtime_downloads, 5u);
  EXPECT_EQ(skipped, 1u);
  EXPECT_EQ(run.lines[run.lines.size() - 2 - runtime.size()], log_line("Downloading Mojang Java 8 runtime..."));

  expect_complete_install(mirror, true);
  EXPECT_EQ(mirror.server().count(mirror.version_document_path), 1u);
  EXPECT_EQ(mirror.server().count("/meta/mc/game/version_manifest_v2.json"), 1u);
  // The shared object was fetched once for its two names.
  EXPECT_EQ(mirror.server().count(mirror.object_path(sha1_of(mirror.objects().at(kSharedObject).content))), 1u);
}

TEST_F(PrepareOnly, SecondRunMakesNoRequestAndChangesNothing) {
  GameMirror mirror;
  ASSERT_EQ(prepare(mirror).last(), kPrepareFinished);
  const auto installed = tree_snapshot(home());
  const auto files = inodes(data());
  mirror.server().clear_requests();

  const LauncherRun run = prepare(mirror);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> expected{log_line("Resource packs link: " + (data() / "resourcepacks").string())};
  for (const auto& l : library_lines(false)) expected.push_back(l);
  for (const auto& l : asset_progress(27)) expected.push_back(l);
  expected.push_back(kPrepareFinished);
  EXPECT_EQ(run.lines, expected) << joined(run.lines);
  EXPECT_EQ(mirror.server().requests(), std::vector<std::string>{});
  EXPECT_EQ(tree_snapshot(home()), installed);
  // Files already right are left alone: not one is replaced, not even the extracted natives
  // or the client document (a game still running may hold them).
  EXPECT_EQ(inodes(data()), files);
}

TEST_F(PrepareOnly, RepairsExactlyTheDamagedFiles) {
  without_bundled_java();
  GameMirror mirror;
  ASSERT_EQ(prepare(mirror).last(), kPrepareFinished);
  const auto installed = tree_snapshot(home());
  const std::string shared_hash = sha1_of(mirror.objects().at(kSharedObject).content);
  const fs::path natives = data() / "versions" / "1.8.9" / "natives";

  fs::remove(data() / kOrdinaryJar);
  write_text(data() / object_file(shared_hash), "damaged object");
  write_text(data() / kLaunchwrapperJar, "damaged, but it has no digest");  // never checked again
  write_text(natives / "liblwjgl64.so", "stale native");
  fs::remove(natives / "sub" / "x.so");
  write_text(data() / "versions" / "OrvikClient" / "OrvikClient.json", "{}");
  mirror.server().clear_requests();

  const LauncherRun run = prepare(mirror);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.last(), kPrepareFinished) << joined(run.lines);
  std::vector<std::string> downloads;
  for (const auto& l : run.lines)
    if (l.starts_with("Log(\"Downloading")) downloads.push_back(l);
  // The lines come out in list order; the requests of the library and asset steps overlap, so
  // which reaches the mirror first is free: they are compared as a set.
  EXPECT_EQ(downloads, (std::vector<std::string>{log_line("Downloading com.example:ordinary:1.0..."),
                                                 log_line("Downloading Asset object...")}));
  EXPECT_EQ(request_set(mirror), (std::multiset<std::string>{mirror.file(kOrdinaryJar).path, mirror.object_path(shared_hash)}));

  auto expected = installed;
  expected[".orvikclient/" + kLaunchwrapperJar] = snapshot_entry("damaged, but it has no digest");
  EXPECT_EQ(tree_snapshot(home()), expected);
}

// ---------------------------------------------------------------------------------------------
// Several connections at once: what a run prints is what one connection prints.

// Damages the same files in a complete installation under `data`.
void damage_some(const GameMirror& mirror, const fs::path& data) {
  fs::remove(data / kOrdinaryJar);
  const std::string hash = sha1_of(mirror.objects().at(kSharedObject).content);
  write_text(data / "assets" / "objects" / hash.substr(0, 2) / hash, "damaged object");
  const std::string lang = sha1_of(mirror.objects().at("minecraft/lang/lang_07.lang").content);
  fs::remove(data / "assets" / "objects" / lang.substr(0, 2) / lang);
  write_text(data / "versions" / "1.8.9" / "natives" / "liblwjgl64.so", "stale native");
}

// Each line with the home folder's path replaced by "<home>".
std::vector<std::string> without_home(std::vector<std::string> lines, const fs::path& home) {
  const std::string h = home.string();
  for (auto& l : lines)
    for (auto at = l.find(h); at != std::string::npos; at = l.find(h)) l.replace(at, h.size(), "<home>");
  return lines;
}

enum class RunKind { Cold, Warm, Repair };

class PrepareOnlyConnections : public ::testing::TestWithParam<RunKind> {};

TEST_P(PrepareOnlyConnections, PrintsWhatOneConnectionPrintsAndInstallsTheSame) {
  GameMirror mirror;
  // Answers that take a while, so that transfers end in another order than they began.
  mirror.server().latency(3ms);
  TestHome one, many;
  std::vector<std::string> one_env = env_of(mirror, one), many_env = env_of(mirror, many);
  one_env.push_back(kOneConnection);
  // The connections of a run that has ended are counted until the mirror has seen them close.
  auto count_afresh = [&] {
    for (int i = 0; i < 1000 && mirror.server().connections().open > 0; ++i) std::this_thread::sleep_for(10ms);
    mirror.server().clear_connection_counts();
  };
  auto both = [&] {
    count_afresh();
    const LauncherRun sequential = run_to_end({ORVIK_LAUNCHER_PATH, "--prepare-only"}, one_env);
    EXPECT_LE(mirror.server().connections().most_open, 1u);
    count_afresh();
    const LauncherRun concurrent = run_to_end({ORVIK_LAUNCHER_PATH, "--prepare-only"}, many_env);
    EXPECT_LE(mirror.server().connections().most_open, 16u);
    return std::pair{sequential, concurrent};
  };
  if (GetParam() != RunKind::Cold) {
    auto [first_one, first_many] = both();
    ASSERT_EQ(first_one.last(), kPrepareFinished);
    ASSERT_EQ(first_many.last(), kPrepareFinished);
  }
  if (GetParam() == RunKind::Repair) {
    damage_some(mirror, one.data_dir());
    damage_some(mirror, many.data_dir());
  }
  auto [sequential, concurrent] = both();
  ASSERT_EQ(sequential.last(), kPrepareFinished) << joined(sequential.lines);
  EXPECT_EQ(without_home(concurrent.lines, many.home()), without_home(sequential.lines, one.home()))
      << joined(concurrent.lines);
  // The same files, byte for byte (the resource pack links name their own homes).
  auto installed = [](const fs::path& data) {
    auto snapshot = tree_snapshot(data);
    std::erase_if(snapshot, [](const auto& kv) { return kv.first.find("resourcepacks") != std::string::npos; });
    return snapshot;
  };
  EXPECT_EQ(installed(many.data_dir()), installed(one.data_dir()));
  if (GetParam() == RunKind::Cold) {
    EXPECT_GT(std::count_if(concurrent.lines.begin(), concurrent.lines.end(),
                            [](const std::string& l) { return l == log_line("Downloading Asset object..."); }),
              20);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, PrepareOnlyConnections, ::testing::Values(RunKind::Cold, RunKind::Warm, RunKind::Repair),
                         [](const auto& info) {
                           switch (info.param) {
                             case RunKind::Cold: return std::string("Cold");
                             case RunKind::Warm: return std::string("Warm");
                             case RunKind::Repair: return std::string("Repair");
                           }
                           return std::string();
                         });

// ---------------------------------------------------------------------------------------------
// Failures. A failing run ends with one Failed line, exit status 0, and keeps what is installed.

struct BrokenInstall {
  std::string name;
  // Damages the disk and the mirror after a complete installation; returns the expected last
  // line, or its beginning when `prefix_only`.
  std::function<std::string(GameMirror&, const fs::path& data)> damage;
  bool prefix_only = false;
};

void PrintTo(const BrokenInstall& c, std::ostream* os) { *os << c.name; }

class PrepareOnlyFailure : public PrepareOnly, public ::testing::WithParamInterface<BrokenInstall> {};

TEST_P(PrepareOnlyFailure, EndsWithFailedAndLosesNothingInstalled) {
  without_bundled_java();
  GameMirror mirror;
  ASSERT_EQ(prepare(mirror).last(), kPrepareFinished);
  const std::string expected = GetParam().damage(mirror, data());
  const auto before = tree_snapshot(home());

  const LauncherRun run = prepare(mirror);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  if (GetParam().prefix_only) {
    EXPECT_TRUE(run.last().starts_with(expected)) << joined(run.lines);
  } else {
    EXPECT_EQ(run.last(), expected) << joined(run.lines);
  }
  EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(), [](const auto& l) { return l.starts_with("Failed("); }), 1);
  // A download that broke off may leave its temporary file; nothing else changes.
  EXPECT_EQ(without_temp_files(tree_snapshot(home())), without_temp_files(before));
}

INSTANTIATE_TEST_SUITE_P(
    AfterACompleteInstall, PrepareOnlyFailure,
    ::testing::Values(
        BrokenInstall{"MissingLibraryAnswered404",
                      [](GameMirror& m, const fs::path& data) {
                        fs::remove(data / kOrdinaryJar);
                        const std::string url = m.server().url(m.file(kOrdinaryJar).path);
                        m.server().status(m.file(kOrdinaryJar).path, 404);
                        return failed_line("download request failed: " + url +
                                           ": HTTP status client error (404 Not Found) for url (" + url + ")");
                      }},
        BrokenInstall{"ConnectionDroppedMidBodyKeepsTheOldFile",
                      [](GameMirror& m, const fs::path& data) {
                        write_text(data / kClientJar, "old client jar");
                        const std::string bytes = m.file(kClientJar).bytes;
                        m.server().truncated(m.file(kClientJar).path, bytes, bytes.size() / 2);
                        return std::string("Failed(\"failed to write downloaded file: ");
                      },
                      true},
        BrokenInstall{"ServedObjectDoesNotMatchItsHash",
                      [](GameMirror& m, const fs::path& data) {
                        const std::string hash = sha1_of(m.objects().at(kSharedObject).content);
                        write_text(data / "assets" / "objects" / hash.substr(0, 2) / hash, "damaged object");
                        m.server().put(m.object_path(hash), "tampered content");
                        return failed_line("sha1 mismatch for Asset object: expected " + hash + ", got " +
                                           sha1_of("tampered content"));
                      }}),
    [](const auto& info) { return info.param.name; });

TEST_F(PrepareOnly, FailingLibraryLeavesEarlierFilesAndTouchesNoAsset) {
  without_bundled_java();
  GameMirror mirror;
  const std::string path = mirror.file(kByMavenJar).path;
  mirror.server().status(path, 404);
  const LauncherRun run = prepare(mirror, {kOneConnection});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string url = mirror.server().url(path);
  EXPECT_EQ(run.last(), failed_line("download request failed: " + url + ": HTTP status client error (404 Not Found) for url (" +
                                    url + ")"))
      << joined(run.lines);
  EXPECT_TRUE(has_bytes(data() / kClientJar, mirror.file(kClientJar).bytes));
  EXPECT_TRUE(has_bytes(data() / kOrdinaryJar, mirror.file(kOrdinaryJar).bytes));
  EXPECT_EQ(file_keys(tree_snapshot(data() / "libraries")), std::set<std::string>{"com/example/ordinary/1.0/ordinary-1.0.jar"});
  EXPECT_FALSE(fs::exists(data() / "assets"));
}

TEST_F(PrepareOnly, FailingLibraryWithSeveralConnectionsReportsWhatOneConnectionReports) {
  without_bundled_java();
  GameMirror mirror;
  mirror.server().latency(5ms);
  const std::string path = mirror.file(kByMavenJar).path;
  mirror.server().status(path, 404);
  TestHome one;
  write_text(one.data_dir() / "launcher_config.json", settings_without_bundled_java());
  std::vector<std::string> one_env = env_of(mirror, one);
  one_env.push_back(kOneConnection);
  const LauncherRun sequential = run_to_end({ORVIK_LAUNCHER_PATH, "--prepare-only"}, one_env);
  const LauncherRun run = prepare(mirror);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string url = mirror.server().url(path);
  EXPECT_EQ(run.last(), failed_line("download request failed: " + url + ": HTTP status client error (404 Not Found) for url (" +
                                    url + ")"))
      << joined(run.lines);
  EXPECT_EQ(run.lines, sequential.lines);

  // What comes before the failure is in place; a library after it may have been fetched
  // alongside, and then it is complete. No temporary file is left, no asset touched.
  EXPECT_TRUE(has_bytes(data() / kClientJar, mirror.file(kClientJar).bytes));
  EXPECT_TRUE(has_bytes(data() / kOrdinaryJar, mirror.file(kOrdinaryJar).bytes));
  for (const auto& [key, value] : tree_snapshot(data() / "libraries")) {
    if (value == "<dir>") continue;
    EXPECT_TRUE(has_bytes(data() / "libraries" / key, mirror.file("libraries/" + key).bytes)) << key;
  }
  for (const auto& [key, value] : tree_snapshot(data())) EXPECT_FALSE(key.ends_with(".download")) << key;
  // The asset index and objects come after the libraries; fetched alongside, they are complete.
  for (const auto& [key, value] : tree_snapshot(data() / "assets")) {
    if (value == "<dir>") continue;
    if (key.starts_with("indexes/")) {
      EXPECT_EQ(value, snapshot_entry(mirror.asset_index)) << key;
    } else {
      EXPECT_TRUE(mirror.served_hashes().contains(fs::path(key).filename().string())) << key;
      EXPECT_EQ(sha1_of(read_text(data() / "assets" / key)), fs::path(key).filename().string()) << key;
    }
  }
  // Natives are unpacked only in their turn, after the failure: never.
  EXPECT_FALSE(fs::exists(data() / "versions" / "1.8.9" / "natives"));
}

TEST_F(PrepareOnly, AKilledRunNeverLeavesTheMarkerOverAnIncompleteRuntime) {
  GameMirror mirror;
  const std::string held = mirror.file(kRuntime + "lib/rt.jar").path;
  mirror.server().hold(held);
  {
    ChildProcess child({ORVIK_LAUNCHER_PATH, "--prepare-only"}, env(mirror));
    ASSERT_TRUE(mirror.server().wait_for_request(held, 60s)) << child.out();
    // Everything else of the runtime may finish meanwhile; the marker must still wait.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(fs::exists(fs::symlink_status(data() / kRuntime / "bin" / "java")));
  }  // killed here
  EXPECT_FALSE(fs::exists(fs::symlink_status(data() / kRuntime / "bin" / "java")));
  EXPECT_EQ(mirror.server().count(mirror.file(kRuntime + "bin/java").path), 0u);
  mirror.server().release(held);

  const LauncherRun run = prepare(mirror);
  EXPECT_EQ(run.last(), kPrepareFinished) << joined(run.lines);
  expect_complete_install(mirror, true);
}

TEST_F(PrepareOnly, AssetHashThatIsNotHexadecimalFails) {
  for (const std::string& bad :
       {std::string(40, 'g'), std::string("a"), std::string("0123456789abcdef0123456789abcdef0123456/")}) {
    SCOPED_TRACE(bad);
    TestHome fresh;
    write_text(fresh.data_dir() / "launcher_config.json", settings_without_bundled_java());
    GameMirror mirror(GameMirrorOptions{.extra_objects = {{"zz/bad", "bad", bad}}});
    const LauncherRun run = prepare_only(mirror, fresh);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.last(), failed_line("invalid asset hash")) << joined(run.lines);
    // Everything before the assets is in place; no request ever named the bad hash.
    EXPECT_TRUE(has_bytes(fresh.data_dir() / kOrdinaryJar, mirror.file(kOrdinaryJar).bytes));
    std::set<std::string> object_paths;
    for (const auto& h : mirror.served_hashes()) object_paths.insert(mirror.object_path(h));
    for (const auto& p : mirror.server().requests())
      if (p.starts_with("/resources/")) { EXPECT_TRUE(object_paths.contains(p)) << p; }
  }
}

// ---------------------------------------------------------------------------------------------
// Indexes that ask for copies under the plain names.

struct CopyCase {
  std::string name;
  bool virtual_index;
  bool map_to_resources;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class PrepareOnlyCopies : public PrepareOnly, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(PrepareOnlyCopies, CopiesUnderPlainNamesOnlyInsideTheirFolder) {
  without_bundled_java();
  const CopyCase c = GetParam();
  const std::string absolute_name = (home() / "absolute-escape.txt").string();
  GameMirror mirror(GameMirrorOptions{
      .virtual_index = c.virtual_index,
      .map_to_resources = c.map_to_resources,
      .extra_objects = {{"../../escape.txt", "climbs out", std::nullopt}, {absolute_name, "absolute", std::nullopt}},
  });
  // A copy that already exists is kept as it is.
  write_text(data() / "assets" / "virtual" / "legacy" / "pack.mcmeta", "old copy");
  write_text(data() / "resources" / "pack.mcmeta", "old copy");

  const LauncherRun run = prepare(mirror);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_EQ(run.last(), kPrepareFinished) << joined(run.lines);

  const std::string index_id = c.virtual_index ? "legacy" : "pre-1.6";
  EXPECT_TRUE(has_bytes(data() / "assets" / "indexes" / (index_id + ".json"), mirror.asset_index));
  for (const auto& [name, o] : mirror.objects()) {
    if (name == "../../escape.txt" || name == absolute_name) continue;
    EXPECT_TRUE(has_bytes(data() / "assets" / "objects" / sha1_of(o.content).substr(0, 2) / sha1_of(o.content), o.content));
    const std::string expected = name == "pack.mcmeta" ? "old copy" : o.content;
    if (c.virtual_index) { EXPECT_TRUE(has_bytes(data() / "assets" / "virtual" / "legacy" / name, expected)) << name; }
    if (c.map_to_resources) { EXPECT_TRUE(has_bytes(data() / "resources" / name, expected)) << name; }
  }
  if (!c.virtual_index) { EXPECT_EQ(file_keys(tree_snapshot(data() / "assets" / "virtual")), std::set<std::string>{"legacy/pack.mcmeta"}); }
  if (!c.map_to_resources) { EXPECT_EQ(file_keys(tree_snapshot(data() / "resources")), std::set<std::string>{"pack.mcmeta"}); }
  // Names that would leave the copy folder are not copied anywhere.
  for (const auto& [key, value] : tree_snapshot(home())) {
    EXPECT_FALSE(key.ends_with("escape.txt")) << key;
    if (!key.starts_with(".orvikclient/assets/objects/")) { EXPECT_NE(value, snapshot_entry("climbs out")) << key; }
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, PrepareOnlyCopies,
                         ::testing::Values(CopyCase{"Virtual", true, false}, CopyCase{"MapToResources", false, true},
                                           CopyCase{"Both", true, true}),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// The command line.

TEST_F(PrepareOnly, EachLineIsPrintedAsItsEventArrives) {
  without_bundled_java();
  // One connection announces a file before fetching it; several announce each file once it
  // and everything before it are in place, so the asset index's own line waits for it.
  const struct {
    std::string name;
    std::vector<std::string> env;
    std::string last_before_index;
  } cases[] = {
      {"one connection", {kOneConnection}, log_line("Downloading Asset index...")},
      {"default connections", {}, log_line("Downloading org.ow2.asm:asm-all:5.0.3...")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data() / "versions");
    fs::remove_all(data() / "libraries");
    fs::remove_all(data() / "assets");
    GameMirror mirror;
    mirror.server().hold(mirror.asset_index_path);
    std::vector<std::string> vars = env(mirror);
    vars.insert(vars.end(), c.env.begin(), c.env.end());
    ChildProcess child({ORVIK_LAUNCHER_PATH, "--prepare-only"}, vars);

    std::vector<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child.next_line(1000ms);
      if (line) seen.push_back(*line);
      if (line == c.last_before_index || child.output_ended()) break;
    }
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen.back(), c.last_before_index) << joined(seen);
    ASSERT_TRUE(mirror.server().wait_for_request(mirror.asset_index_path, 30s));
    // The request is still held: the run cannot have ended, yet every earlier line is out.
    EXPECT_TRUE(child.running());
    EXPECT_NE(std::find(seen.begin(), seen.end(), log_line("Downloading Minecraft client jar...")), seen.end());
    EXPECT_FALSE(child.next_line(300ms).has_value());

    mirror.server().release(mirror.asset_index_path);
    while (auto line = child.next_line(60s)) seen.push_back(*line);
    EXPECT_EQ(child.wait(), 0) << child.err();
    EXPECT_EQ(seen.back(), kPrepareFinished);
  }
}

TEST_F(PrepareOnly, BothSwitchesRunTheLaunchTest) {
  without_bundled_java();
  GameMirror mirror;
  for (const auto& args : {std::vector<std::string>{"--prepare-only", "--launch-test"},
                           std::vector<std::string>{"--launch-test", "--prepare-only"}}) {
    SCOPED_TRACE(args.front());
    std::vector<std::string> argv{ORVIK_LAUNCHER_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const LauncherRun run = run_to_end(argv, env(mirror));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The launch sequence installs, then cannot start a Java program that does not exist: the
    // run ends with that failure, never with the install run's "Prepare complete.".
    EXPECT_TRUE(run.last().starts_with("Failed(\"failed to start Java: /nonexistent/java")) << joined(run.lines);
    EXPECT_TRUE(has_bytes(data() / kClientJar, mirror.file(kClientJar).bytes));
    EXPECT_EQ(std::find(run.lines.begin(), run.lines.end(), kPrepareFinished), run.lines.end());
  }
}

TEST_F(PrepareOnly, SwitchSpelledOtherwiseIsNotRecognised) {
  GameMirror mirror;
  for (const std::string arg : {"--Prepare-Only", "--PREPARE-ONLY", "--prepare-only=1", "-prepare-only", "prepare-only",
                                "--prepare-only ", "--launch-test=1", "--Launch-Test"}) {
    SCOPED_TRACE(arg);
    // The window mode. Without a display the window cannot be created: the launcher says so
    // on standard error and exits with status 1.
    std::vector<std::string> vars = env(mirror);
    vars.push_back("DISPLAY=");
    vars.push_back("WAYLAND_DISPLAY=");
    const LauncherRun run = run_to_end({ORVIK_LAUNCHER_PATH, arg}, vars);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.lines.empty()) << joined(run.lines);
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
  }
  EXPECT_EQ(mirror.server().requests(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(data()));
}

// ---------------------------------------------------------------------------------------------
// The real Mojang documents.

TEST(RealDocuments, VersionDocumentParsesAndMergesWithTheClientDocument) {
  const std::string text = read_text(fs::path(ORVIK_TEST_DATA) / "mojang" / "1.8.9.mojang-exact.json");
  ASSERT_EQ(sha1_of(text), "d546f1707a3f2b7d034eece5ea2e311eda875787");
  auto parent = json::read_text<VersionJson>(text);
  ASSERT_TRUE(parent) << parent.error().full_text();
  EXPECT_EQ(parent->id, "1.8.9");
  ASSERT_EQ(parent->libraries.size(), 37u);
  EXPECT_EQ(parent->libraries.front().name, "com.mojang:netty:1.8.8");

  auto child = json::read_text<VersionJson>(builtin_client_document());
  ASSERT_TRUE(child) << child.error().full_text();

  auto merged = merge_versions(*child, *parent);
  ASSERT_TRUE(merged) << merged.error().full_text();
  EXPECT_EQ(merged->id, "OrvikClient");
  EXPECT_EQ(merged->jar, "1.8.9");
  EXPECT_EQ(merged->assets, "1.8");
  EXPECT_EQ(merged->mainClass, "net.minecraft.launchwrapper.Launch");
  EXPECT_TRUE(merged->minecraftArguments.ends_with("--tweakClass me.tarvash.brenk.injection.mixin.OrvikTweaker"));
  EXPECT_EQ(merged->assetIndex.id, "1.8");
  EXPECT_EQ(merged->assetIndex.sha1, "f6ad102bcaa53b1a58358f16e376d548d44933ec");
  EXPECT_EQ(merged->client.sha1, "3870888a6c3d349d3771a3e9d16c9bf5e076b908");
  ASSERT_EQ(merged->libraries.size(), 41u);
  EXPECT_EQ(merged->libraries.front().name, "com.mojang:netty:1.8.8");
  std::vector<std::string> last_four;
  for (std::size_t i = 37; i < 41; ++i) last_four.push_back(merged->libraries[i].name);
  EXPECT_EQ(last_four, (std::vector<std::string>{"me.tarvash:OrvikClient:7201", "me.tarvash:Optifine:Release",
                                                 "net.minecraft:launchwrapper:1.12", "org.ow2.asm:asm-all:5.0.3"}));
}

TEST(RealDocuments, AssetIndexParses) {
  const std::string text = read_text(fs::path(ORVIK_TEST_DATA) / "mojang" / "1.8.mojang-exact.json");
  ASSERT_EQ(sha1_of(text), "f6ad102bcaa53b1a58358f16e376d548d44933ec");
  auto index = json::read_text<AssetIndexJson>(text);
  ASSERT_TRUE(index) << index.error().full_text();
  EXPECT_EQ(index->objects.size(), 734u);
  EXPECT_FALSE(index->is_virtual);
  EXPECT_FALSE(index->map_to_resources);
  std::uint64_t total = 0;
  std::set<std::string> hashes;
  for (const auto& [name, o] : index->objects) {
    total += o.size.value_or(0);
    hashes.insert(o.hash);
  }
  EXPECT_EQ(total, 114885064u);
  EXPECT_EQ(hashes.size(), 722u);
  EXPECT_EQ(index->objects.at("minecraft/sounds/music/game/end/end.ogg").hash, "47800737d078e751698df291054adc596ba8195a");
}

}  // namespace
