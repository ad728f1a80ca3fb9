// The HTTP client recipe against loopback servers: what it asks for, what it accepts back,
// where it lets itself be redirected, and how long it waits.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "auth/device_code.h"
#include "install/download.h"
#include "platform/http.h"
#include "support/support.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using test::MirrorServer;

WebClient client(const HttpSettings& settings = {}) {
  auto c = build_web_client(settings);
  EXPECT_TRUE(c);
  return std::move(*c);
}

// Answers "METHOD:content type:body" for GET and POST at `path`.
void echo(MirrorServer& server, const std::string& path) {
  const auto handler = [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + ":" + req.get_header_value("Content-Type") + ":" + req.body, "text/plain");
  };
  server.raw().Get(path, handler);
  server.raw().Post(path, handler);
}

// An address where nothing listens.
std::string closed_url() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/nothing";
}

// What a client built by the recipe sends, seen by the server: one User-Agent header,
// "OrvikClientLauncher/0.2", on every request of every kind and on every hop of a redirect.
TEST(HttpRecipe, EveryRequestCarriesTheLauncherUserAgent) {
  MirrorServer server;
  echo(server, "/echo");
  server.raw().Get("/hop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
  server.post("/hop", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/echo");
  });
  server.start();
  WebClient c = client();
  ASSERT_TRUE(c.get(server.base() + "/echo"));
  ASSERT_TRUE(c.send(form_request(server.base() + "/hop", {{"a", "b"}})));
  ASSERT_TRUE(c.send(json_request(server.base() + "/echo", "{}")));
  ASSERT_TRUE(c.get_stream(server.base() + "/hop", [](long) { return Status(); }, [](std::string_view) { return Status(); }));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.headers.count("User-Agent"), 1u) << r.method << " " << r.path;
    EXPECT_EQ(r.headers.find("User-Agent")->second, "OrvikClientLauncher/0.2") << r.method << " " << r.path;
  }
}

// The recipe's time-out is seconds long: an answer that takes a second still arrives, whole or
// streamed.
TEST(HttpRecipe, ASlowAnswerIsWaitedFor) {
  MirrorServer server;
  server.raw().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1s);
    res.set_content("late", "text/plain");
  });
  server.start();
  WebClient c = client();
  auto whole = c.get(server.base() + "/slow");
  ASSERT_TRUE(whole) << whole.error().full_text();
  EXPECT_EQ(whole->body, "late");
  EXPECT_FALSE(whole->body_error);
  std::string streamed;
  ASSERT_TRUE(c.get_stream(server.base() + "/slow", [](long) { return Status(); }, [&](std::string_view d) {
    streamed += d;
    return Status();
  }));
  EXPECT_EQ(streamed, "late");
}

// Only what a request names goes out: no offer of compressed bodies, so a server cannot hand
// over a small body that inflates to gigabytes.
TEST(HttpRecipe, AsksForNothingBeyondTheRequest) {
  MirrorServer server;
  server.file("/doc", "{}");
  server.start();
  WebClient c = client();
  ASSERT_TRUE(c.get(server.base() + "/doc"));
  auto stream = c.get_stream(server.base() + "/doc", [](long) { return Status(); }, [](std::string_view) { return Status(); });
  ASSERT_TRUE(stream);
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.headers.count("Accept-Encoding"), 0u);
    EXPECT_EQ(r.headers.find("User-Agent")->second, "OrvikClientLauncher/0.2");
  }
}

TEST(HttpRecipe, CompressedAnswersAreNotInflated) {
  MirrorServer server;
  // Whatever the server claims, the bytes that arrive are the bytes counted.
  server.raw().Get("/gz", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(std::string(2000, 'z'), "application/json");
  });
  server.start();
  WebClient c = client();
  auto r = c.get(server.base() + "/gz");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, std::string(2000, 'z'));
}

TEST(HttpRecipe, WholeBodiesHaveACeiling) {
  MirrorServer server;
  server.file("/big", std::string((1 << 20) + 1, 'x'));
  server.file("/fits", std::string(1 << 20, 'x'));
  server.start();
  WebClient c = client();
  const FetchContexts contexts{"no answer", "bad status", "failed to read version metadata"};
  auto big = fetch_document(c, server.base() + "/big", contexts, 1 << 20);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().full_text(), "failed to read version metadata: the answer is larger than 1 MiB");
  EXPECT_TRUE(fetch_document(c, server.base() + "/fits", contexts, 1 << 20));
  // The default for sign-in answers is the same megabyte.
  auto answer = c.get(server.base() + "/big");
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->body_error);
  EXPECT_EQ(answer->body_error->full_text(), "the answer is larger than 1 MiB");
}

TEST(HttpRecipe, OversizedHeadersAreSaidToBeSo) {
  MirrorServer server;
  server.raw().Get("/h", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Padding", std::string(200000, 'p'));
    res.set_content("x", "text/plain");
  });
  server.start();
  WebClient c = client();
  auto r = c.get(server.base() + "/h");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "the response headers are larger than 64 KiB");
}

// A value taken from a service's answer (a token with CR LF in it) must not become a header of
// its own in the next request: such a request is not sent at all.
TEST(HttpRecipe, HeaderValuesWithControlCharactersAreRefused) {
  MirrorServer server;
  server.file("/p", "{}");
  server.start();
  WebClient c = client();
  for (const std::string& value : {std::string("token\r\nX-Injected: 1"), std::string("tok\0en", 6), std::string("token\n"), std::string("\x7f")}) {
    HttpRequest r;
    r.url = server.base() + "/p";
    r.headers = {{"authorization", "Bearer " + value}};
    auto sent = c.send(r);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().full_text(), "header authorization carries a control character");
  }
  EXPECT_EQ(server.request_count(), 0u);
  HttpRequest tab;
  tab.url = server.base() + "/p";
  tab.headers = {{"X-Note", "a\tb"}};
  EXPECT_TRUE(c.send(tab));
}

// ---- redirects

struct TwoSites {
  TwoSites() {
    other.post("/oauth20_token.srf", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"access_token":"stolen"})", "application/json");
    });
    other.raw().Get("/profile", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    other.start();
    own.post("/oauth20_token.srf", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", other.base() + "/oauth20_token.srf");
    });
    own.post("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 308;
      res.set_header("Location", "/oauth20_token_here.srf");
    });
    own.post("/oauth20_token_here.srf", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    own.raw().Get("/profile", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", other.base() + "/profile");
    });
    own.start();
  }
  MirrorServer other, own;
};

// A sign-in request carries a token in its body or headers; a redirect may only keep it on
// the same site.
TEST(HttpRedirects, SignInRequestsStayOnTheirSite) {
  TwoSites sites;
  WebClient c = client();
  auto token = c.send(token_service_request(sites.own.base() + "/oauth20_token.srf", {{"refresh_token", "secret"}}));
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().full_text(), "refused a redirect to another site (http://127.0.0.1:" +
                                           std::to_string(sites.other.port()) + ")");

  HttpRequest profile;
  profile.url = sites.own.base() + "/profile";
  profile.headers = {{"authorization", "Bearer secret"}};
  profile.redirects = Redirects::SameOrigin;
  EXPECT_FALSE(c.send(profile));
  EXPECT_EQ(sites.other.request_count(), 0u);

  // Within the site, a 308 keeps the method and the body.
  auto moved = c.send(token_service_request(sites.own.base() + "/moved", {{"refresh_token", "secret"}}));
  ASSERT_TRUE(moved) << moved.error().full_text();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "refresh_token=secret");
}

TEST(HttpRedirects, DownloadsFollowWebRedirectsOnly) {
  MirrorServer server;
  server.file("/real", "content");
  server.raw().Get("/to-real", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/real"); });
  server.raw().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  server.raw().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server.start();
  test::TestHome home;
  test::EventLog log;
  WebClient c = client();
  const auto dest = home.data_dir() / "f";
  ASSERT_TRUE(download_file(c, home.context(log.sender), Download{server.base() + "/to-real", dest, std::nullopt, "F"}));
  EXPECT_EQ(test::read_text(dest), "content");

  const std::string to_file = server.base() + "/to-file";
  auto refused = download_file(c, home.context(log.sender), Download{to_file, home.data_dir() / "g", std::nullopt, "G"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "failed to download " + to_file + ": refused a redirect to an address that is not http or https");

  const std::string loop = server.base() + "/loop";
  auto looping = download_file(c, home.context(log.sender), Download{loop, home.data_dir() / "h", std::nullopt, "H"});
  ASSERT_FALSE(looping);
  EXPECT_EQ(looping.error().full_text(), "failed to download " + loop + ": too many redirects");

  // The same for whole documents.
  auto doc = c.get(to_file);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().full_text(), "refused a redirect to an address that is not http or https");
}

// Each kind of redirect, for a form POST on its own site: 303 (and 301 or 302 after a POST)
// goes on as a GET without the body or its type; 307 and 308 keep all three. A 3xx answer
// without a Location is the answer.
TEST(HttpRedirects, MethodAndBodyAfterEachKind) {
  MirrorServer server;
  echo(server, "/echo");
  for (int status : {301, 302, 303, 307, 308}) {
    server.post("/" + std::to_string(status), [status](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_header("Location", "/echo");
    });
  }
  server.post("/300", [](const httplib::Request&, httplib::Response& res) {
    res.status = 300;
    res.set_content("choose", "text/plain");
  });
  server.start();
  const std::string form = "POST:application/x-www-form-urlencoded:token=secret";
  const std::pair<int, std::string> cases[] = {
      {301, "GET::"}, {302, "GET::"}, {303, "GET::"}, {307, form}, {308, form}, {300, "choose"},
  };
  for (const auto& [status, expected] : cases) {
    WebClient c = client();
    auto r = c.send(token_service_request(server.base() + "/" + std::to_string(status), {{"token", "secret"}}));
    ASSERT_TRUE(r) << status << ": " << r.error().full_text();
    EXPECT_EQ(r->status, status == 300 ? 300 : 200) << status;
    EXPECT_EQ(r->body, expected) << status;
    EXPECT_EQ(c.requests_sent(), status == 300 ? 1u : 2u) << status;
  }
}

// A request makes ten hops at most, whether read whole or streamed.
TEST(HttpRedirects, TenHopsAtMost) {
  MirrorServer server;
  server.raw().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server.start();
  WebClient c = client();
  auto whole = c.get(server.base() + "/loop");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().full_text(), "too many redirects");
  EXPECT_EQ(server.request_count(), 10u);
  auto stream = c.get_stream(server.base() + "/loop", [](long) { return Status(); }, [](std::string_view) { return Status(); });
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().stage, StreamFailure::Stage::NoResponse);
  EXPECT_EQ(stream.error().error.full_text(), "too many redirects");
  EXPECT_EQ(server.request_count(), 20u);
  EXPECT_EQ(c.requests_sent(), 20u);
}

TEST(HttpRedirects, Origins) {
  const struct {
    const char* url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://login.live.com/oauth20_token.srf", "https://login.live.com:443"},
      {"HTTP://Example.COM", "http://example.com:80"},
      {"http://127.0.0.1:8080/x?y#z", "http://127.0.0.1:8080"},
      {"https://user:pw@host:444/", "https://host:444"},
      {"http://[::1]:99/", "http://[::1]:99"},
      {"file:///etc/passwd", std::nullopt},
      {"ftp://host/", std::nullopt},
      {"http://host:0/", std::nullopt},
      {"http://host:99999/", std::nullopt},
      {"http://:80/", std::nullopt},
      {"no scheme", std::nullopt},
  };
  for (const auto& c : cases) {
    auto o = url_origin(c.url);
    EXPECT_EQ(o ? std::optional<std::string>(origin_text(*o)) : std::nullopt, c.origin) << c.url;
  }
  EXPECT_TRUE(redirect_allowed("https://a.com/x", "https://a.com:443/y", Redirects::SameOrigin));
  EXPECT_FALSE(redirect_allowed("https://a.com/x", "http://a.com/y", Redirects::SameOrigin));
  EXPECT_FALSE(redirect_allowed("https://a.com/x", "https://a.com:444/y", Redirects::SameOrigin));
  EXPECT_TRUE(redirect_allowed("https://a.com/x", "http://b.com/y", Redirects::Web));
}

// ---- streams

// The status reaches its handler before any body byte, then the body piece by piece; a failure
// says at which stage it happened. `{url}` stands for the address asked for.
TEST(HttpStreams, ReportStatusThenDataAndTheStageOfAFailure) {
  MirrorServer other;
  echo(other, "/echo");
  other.start();
  MirrorServer own;
  own.file("/doc", "hello");
  own.raw().Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  own.status("/missing", 404, "not here");
  own.raw().Get("/away", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.base() + "/echo"); });
  own.raw().Get("/to-file", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("file:///etc/passwd"); });
  own.truncated("/cut", std::string(100, 'c'), 10);
  own.start();
  using Stage = StreamFailure::Stage;
  const struct {
    const char* name;
    const char* path;  // nullptr: an address where nothing listens
    bool refuse_data;
    std::optional<Stage> stage;  // nothing: success
    // What arrives, in order ("status N", "data TEXT"), then the failure's text; a text ending
    // in "*" is a prefix.
    std::vector<std::string> events;
  } cases[] = {
      {"whole", "/doc", false, std::nullopt, {"status 200", "data hello"}},
      {"empty", "/empty", false, std::nullopt, {"status 204"}},
      {"redirected", "/away", false, std::nullopt, {"status 200", "data GET::"}},
      {"nothing listens", nullptr, false, Stage::NoResponse, {"*"}},
      {"redirect to a file", "/to-file", false, Stage::NoResponse,
       {"refused a redirect to an address that is not http or https"}},
      {"status refused", "/missing", false, Stage::Status,
       {"status 404", "HTTP status client error (404 Not Found) for url ({url})"}},
      {"data refused", "/doc", true, Stage::Body, {"status 200", "data hello", "the disk is full"}},
      {"cut short", "/cut", false, Stage::Body, {"status 200", "data cccccccccc", "*"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string url = k.path != nullptr ? own.base() + k.path : closed_url();
    std::vector<std::string> events;
    WebClient c = client();
    auto result = c.get_stream(
        url,
        [&](long status) -> Status {
          events.push_back("status " + std::to_string(status));
          if (status < 200 || status >= 300) return fail(status_error(status, url));
          return {};
        },
        [&](std::string_view data) -> Status {
          if (!events.empty() && events.back().starts_with("data ")) events.back() += data;
          else events.push_back("data " + std::string(data));
          if (k.refuse_data) return fail("the disk is full");
          return {};
        });
    if (!result) events.push_back(result.error().error.full_text());
    EXPECT_EQ(result ? std::nullopt : std::optional(result.error().stage), k.stage);
    ASSERT_EQ(events.size(), k.events.size()) << testing::PrintToString(events);
    for (std::size_t i = 0; i < events.size(); ++i) {
      std::string expected = k.events[i];
      if (const auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
      if (expected.ends_with("*")) EXPECT_TRUE(events[i].starts_with(expected.substr(0, expected.size() - 1))) << events[i];
      else EXPECT_EQ(events[i], expected);
    }
  }
}

// ---- time-outs

// A server that takes the connection (the system does, into its backlog) and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/never"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The recipe's time-out bounds the wait for an answer, for whole bodies and for streams alike.
// Shortened to a second here; the bound checked is loose, only that the wait ends.
TEST(HttpTimeouts, AServerThatNeverAnswersIsGivenUpOn) {
  SilentServer silent;
  WebClient c = client(HttpSettings{.user_agent = kUserAgent, .timeout = 1s});

  auto started = std::chrono::steady_clock::now();
  auto whole = c.get(silent.url());
  ASSERT_FALSE(whole);
  EXPECT_NE(whole.error().full_text().find("timed out"), std::string::npos) << whole.error().full_text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  started = std::chrono::steady_clock::now();
  auto stream = c.get_stream(silent.url(), [](long) { return Status(); }, [](std::string_view) { return Status(); });
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().stage, StreamFailure::Stage::NoResponse);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

}  // namespace
}  // namespace orvik
