#include "install/assets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/support.h"

namespace orvik {
namespace {

namespace fs = std::filesystem;
using test::EventLog;
using test::MirrorServer;
using test::TestHome;
using test::read_text;
using test::sha1_of;
using test::write_text;

struct Asset {
  std::string name;
  std::string content;
};

// A mirror serving one asset index and its objects.
struct AssetMirror {
  MirrorServer server;
  std::string index_text;

  // Builds the index from `assets` (with `extra` keys merged in) and serves it and every object.
  void serve(const std::vector<Asset>& assets, const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json index = extra;
    index["objects"] = nlohmann::json::object();
    for (const auto& a : assets) {
      const std::string hash = sha1_of(a.content);
      index["objects"][a.name] = {{"hash", hash}, {"size", a.content.size()}};
      server.file("/objects/" + hash.substr(0, 2) + "/" + hash, a.content);
    }
    serve_index(index.dump());
  }
  void serve_index(std::string text) {
    index_text = text;
    server.file("/indexes/test.json", std::move(text), "application/json");
  }
  void start() { server.start(); }

  ResolvedVersion version(bool with_sha1 = true, std::string id = "test") const {
    ResolvedVersion v;
    v.assetIndex.id = std::move(id);
    v.assetIndex.url = server.base() + "/indexes/test.json";
    if (with_sha1) v.assetIndex.sha1 = sha1_of(index_text);
    return v;
  }
  std::string objects_base() const { return server.base() + "/objects/"; }
  Endpoints endpoints() const {
    Endpoints e = Endpoints::defaults();
    e.resources = objects_base();
    return e;
  }

  std::size_t requests_for(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests())
      if (r.path == path) ++n;
    return n;
  }
};

Result<WebClient> client() { return build_web_client(); }

fs::path object_path(const TestHome& home, const std::string& content) {
  const std::string hash = sha1_of(content);
  return home.data_dir() / "assets" / "objects" / hash.substr(0, 2) / hash;
}

std::vector<std::uint64_t> progress_currents(const std::vector<JobEvent>& events, std::uint64_t expected_total) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) {
    if (auto p = std::get_if<event::Progress>(&e)) {
      EXPECT_EQ(p->label, "Syncing assets");
      EXPECT_EQ(p->total, expected_total);
      out.push_back(p->current);
    }
  }
  return out;
}

std::vector<Asset> numbered_assets(int n) {
  std::vector<Asset> out;
  for (int i = 0; i < n; ++i) out.push_back({"minecraft/file" + std::to_string(i), "content of asset " + std::to_string(i)});
  return out;
}

TEST(InstallAssets, ProgressGoesOutEvery25ObjectsAndForTheLast) {
  const struct {
    int objects;
    std::vector<std::uint64_t> currents;
  } cases[] = {
      {0, {}}, {1, {1}}, {25, {1, 25}}, {26, {1, 26}}, {60, {1, 26, 51, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.objects);
    TestHome home;
    AssetMirror mirror;
    const auto assets = numbered_assets(c.objects);
    mirror.serve(assets);
    mirror.start();
    auto web = client();
    ASSERT_TRUE(web);
    EventLog log;
    auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version());
    ASSERT_TRUE(st) << st.error().full_text();
    EXPECT_EQ(progress_currents(log.drain(), c.objects), c.currents);
    for (const auto& a : assets) EXPECT_EQ(read_text(object_path(home, a.content)), a.content);
    EXPECT_EQ(read_text(home.data_dir() / "assets" / "indexes" / "test.json"), mirror.index_text);
  }
}

TEST(InstallAssets, SecondRunTransfersNothing) {
  TestHome home;
  AssetMirror mirror;
  mirror.serve(numbered_assets(3));
  mirror.start();
  auto web = client();
  ASSERT_TRUE(web);
  EventLog first;
  ASSERT_TRUE(install_assets(*web, home.context(first.sender, mirror.endpoints()), mirror.version()));
  mirror.server.clear_requests();
  EventLog second;
  ASSERT_TRUE(install_assets(*web, home.context(second.sender, mirror.endpoints()), mirror.version()));
  EXPECT_EQ(mirror.server.request_count(), 0u);
  EXPECT_EQ(second.lines(), (std::vector<std::string>{
                                R"(Progress { label: "Syncing assets", current: 1, total: 3 })",
                                R"(Progress { label: "Syncing assets", current: 3, total: 3 })",
                            }));
}

TEST(InstallAssets, BadHashesFailBeforeAnyObjectRequest) {
  for (const std::string hash : {"a", "", "zz00000000000000000000000000000000000000", "../../../../escape", "ab/cd"}) {
    SCOPED_TRACE(hash);
    TestHome home;
    AssetMirror mirror;
    nlohmann::json index = {{"objects", {{"bad", {{"hash", hash}}}}}};
    mirror.serve_index(index.dump());
    mirror.start();
    auto web = client();
    ASSERT_TRUE(web);
    EventLog log;
    auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full_text(), "invalid asset hash");
    EXPECT_EQ(mirror.server.request_count(), 1u);  // the index only
    EXPECT_FALSE(fs::exists(home.data_dir() / "assets" / "objects"));
  }
}

TEST(InstallAssets, UpperCaseHexPassesTheCheckButNeverMatches) {
  TestHome home;
  AssetMirror mirror;
  const std::string content = "upper";
  std::string hash = sha1_of(content);
  for (auto& c : hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  mirror.serve_index(nlohmann::json{{"objects", {{"u", {{"hash", hash}}}}}}.dump());
  mirror.server.file("/objects/" + hash.substr(0, 2) + "/" + hash, content);
  mirror.start();
  auto web = client();
  ASSERT_TRUE(web);
  EventLog log;
  auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_text(),
            "sha1 mismatch for Asset object: expected " + hash + ", got " + sha1_of(content));
}

TEST(InstallAssets, SharedHashIsDownloadedOnce) {
  TestHome home;
  AssetMirror mirror;
  mirror.serve({{"a/one.txt", "same"}, {"b/two.txt", "same"}});
  mirror.start();
  auto web = client();
  ASSERT_TRUE(web);
  EventLog log;
  ASSERT_TRUE(install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version()));
  const std::string hash = sha1_of("same");
  EXPECT_EQ(mirror.requests_for("/objects/" + hash.substr(0, 2) + "/" + hash), 1u);
  const auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), R"(Log("Downloading Asset object..."))"), 1);
  EXPECT_EQ(read_text(object_path(home, "same")), "same");
}

TEST(InstallAssets, DamagedObjectIsFetchedAgain) {
  TestHome home;
  AssetMirror mirror;
  mirror.serve({{"a.txt", "good content"}, {"b.txt", "kept"}});
  mirror.start();
  write_text(object_path(home, "good content"), "damaged");
  write_text(object_path(home, "kept"), "kept");
  auto web = client();
  ASSERT_TRUE(web);
  EventLog log;
  ASSERT_TRUE(install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version()));
  EXPECT_EQ(read_text(object_path(home, "good content")), "good content");
  const std::string kept = sha1_of("kept");
  EXPECT_EQ(mirror.requests_for("/objects/" + kept.substr(0, 2) + "/" + kept), 0u);
  const std::string good = sha1_of("good content");
  EXPECT_EQ(mirror.requests_for("/objects/" + good.substr(0, 2) + "/" + good), 1u);
}

TEST(InstallAssets, VirtualIndexCopiesUnderLegacyAndKeepsExistingCopies) {
  TestHome home;
  AssetMirror mirror;
  mirror.serve({{"lang/en_US.lang", "english"}, {"sounds/old.ogg", "new sound"}}, {{"virtual", true}});
  mirror.start();
  const fs::path legacy = home.data_dir() / "assets" / "virtual" / "legacy";
  write_text(legacy / "sounds" / "old.ogg", "previous copy");
  auto web = client();
  ASSERT_TRUE(web);
  EventLog log;
  auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version());
  ASSERT_TRUE(st) << st.error().full_text();
  EXPECT_EQ(read_text(legacy / "lang" / "en_US.lang"), "english");
  EXPECT_EQ(read_text(legacy / "sounds" / "old.ogg"), "previous copy");
  EXPECT_FALSE(fs::exists(home.data_dir() / "resources"));
  // No temporary files are left beside the copies.
  for (const auto& e : fs::recursive_directory_iterator(legacy)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
}

TEST(InstallAssets, MapToResourcesCopiesUnderResources) {
  TestHome home;
  AssetMirror mirror;
  mirror.serve({{"minecraft/sounds/a.ogg", "ogg bytes"}}, {{"map_to_resources", true}});
  mirror.start();
  auto web = client();
  ASSERT_TRUE(web);
  EventLog log;
  auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version());
  ASSERT_TRUE(st) << st.error().full_text();
  EXPECT_EQ(read_text(home.data_dir() / "resources" / "minecraft" / "sounds" / "a.ogg"), "ogg bytes");
  EXPECT_FALSE(fs::exists(home.data_dir() / "assets" / "virtual"));
}

TEST(InstallAssets, NamesLeavingTheirFolderAreNotCopied) {
  TestHome home;
  AssetMirror mirror;
  mirror.serve({{"../x", "escape one"}, {"a/../../y", "escape two"}, {"..\\z", "escape three"}, {"fine", "fine"}},
               {{"virtual", true}, {"map_to_resources", true}});
  mirror.start();
  auto web = client();
  ASSERT_TRUE(web);
  EventLog log;
  auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version());
  ASSERT_TRUE(st) << st.error().full_text();
  const fs::path data = home.data_dir();
  for (const auto& name : {"x", "y", "z"}) {
    EXPECT_FALSE(fs::exists(data / name)) << name;
    EXPECT_FALSE(fs::exists(data / "assets" / "virtual" / name)) << name;
  }
  // The objects themselves are still installed; only the copies are left out.
  EXPECT_EQ(read_text(object_path(home, "escape one")), "escape one");
  EXPECT_EQ(read_text(data / "resources" / "fine"), "fine");
  EXPECT_EQ(read_text(data / "assets" / "virtual" / "legacy" / "fine"), "fine");
}

TEST(InstallAssets, IndexWithoutDigestIsUsedAsItIs) {
  TestHome home;
  AssetMirror mirror;
  mirror.serve({{"served.txt", "served"}});
  mirror.start();
  // A local index that differs from the served one wins, and is never fetched again.
  const std::string local_hash = sha1_of("local");
  write_text(home.data_dir() / "assets" / "indexes" / "test.json",
             nlohmann::json{{"objects", {{"local.txt", {{"hash", local_hash}}}}}}.dump());
  mirror.server.file("/objects/" + local_hash.substr(0, 2) + "/" + local_hash, "local");
  auto web = client();
  ASSERT_TRUE(web);
  EventLog log;
  auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version(false));
  ASSERT_TRUE(st) << st.error().full_text();
  EXPECT_EQ(mirror.requests_for("/indexes/test.json"), 0u);
  EXPECT_EQ(read_text(object_path(home, "local")), "local");
  EXPECT_FALSE(fs::exists(object_path(home, "served")));
}

TEST(InstallAssets, IndexFailures) {
  const struct {
    std::string body;
    bool with_sha1;
    std::string expected_prefix;
  } cases[] = {
      {"{not json", true, "failed to parse asset index: "},
      {R"({"objects": {"a": {"size": 3}}})", true, "failed to parse asset index: "},
      {R"({"objects": [], "virtual": true})", true, "failed to parse asset index: "},
      {"{\"objects\": {\"\xff\": {\"hash\": \"00\"}}}", true, "failed to read asset index: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    TestHome home;
    AssetMirror mirror;
    mirror.serve_index(c.body);
    mirror.start();
    auto web = client();
    ASSERT_TRUE(web);
    EventLog log;
    auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version(c.with_sha1));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().full_text().rfind(c.expected_prefix, 0), 0u) << st.error().full_text();
  }
}

TEST(InstallAssets, IndexDigestMismatchAndMissingObject) {
  TestHome home;
  AssetMirror mirror;
  mirror.serve_index(R"({"objects": {"gone.txt": {"hash": "0123456789abcdef0123456789abcdef01234567"}}})");
  mirror.start();
  auto web = client();
  ASSERT_TRUE(web);

  ResolvedVersion wrong = mirror.version();
  wrong.assetIndex.sha1 = std::string(40, '0');
  EventLog log;
  auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), wrong);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_text(), "sha1 mismatch for Asset index: expected " + std::string(40, '0') + ", got " +
                                        sha1_of(mirror.index_text));

  st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version());
  ASSERT_FALSE(st);
  const std::string url = mirror.objects_base() + "01/0123456789abcdef0123456789abcdef01234567";
  EXPECT_EQ(st.error().full_text(), "download request failed: " + url + ": " + status_error(404, url).full_text());
}

TEST(InstallAssets, IndexIdMustNameAFileInTheIndexFolder) {
  TestHome home;
  AssetMirror mirror;
  mirror.serve({});
  mirror.start();
  auto web = client();
  ASSERT_TRUE(web);
  EventLog log;
  auto st = install_assets(*web, home.context(log.sender, mirror.endpoints()), mirror.version(true, "../../escape"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().full_text(), "invalid asset index id: ../../escape");
  EXPECT_EQ(mirror.server.request_count(), 0u);
  EXPECT_FALSE(fs::exists(home.data_dir() / "escape.json"));
}

}  // namespace
}  // namespace orvik
