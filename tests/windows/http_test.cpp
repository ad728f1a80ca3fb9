// The HTTP client on WinHTTP against loopback servers in the test process: what it asks for,
// what it accepts back, where it lets itself be redirected, how long it waits, and at which
// stage a streamed request fails.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "platform/http.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;

// ---- a scripted loopback server

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// What a route sends back: pieces in order with a pause between them, then the end of the
// connection; or, with `hang`, silence until the server stops; or, with `keep_alive`, the next
// request on the same connection.
struct Reply {
  std::vector<std::string> pieces;
  std::chrono::milliseconds gap{0};
  bool hang = false;
  bool keep_alive = false;
};

Reply answer(int status, const std::string& body, const std::string& extra_headers = "") {
  return Reply{{fmt("HTTP/1.1 {} Scripted\r\nContent-Length: {}\r\nConnection: close\r\n{}\r\n", status, body.size(),
                    extra_headers) +
                body}};
}

Reply keep_alive_answer(const std::string& body) {
  return Reply{{fmt("HTTP/1.1 200 Scripted\r\nContent-Length: {}\r\n\r\n", body.size()) + body}, 0ms, false, true};
}

Reply redirect(int status, const std::string& location) {
  return answer(status, "the body of a redirect", "Location: " + location + "\r\n");
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class Winsock {
 public:
  Winsock() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~Winsock() { ::WSACleanup(); }
};

// A socket listening on 127.0.0.1 at a port of the system's choosing.
SOCKET listen_on_loopback(int& port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(s, 16);
  int length = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  return s;
}

class LoopbackServer {
 public:
  using Route = std::function<Reply(const Request&)>;

  explicit LoopbackServer(std::string tag = "server") : tag_(std::move(tag)) {
    listener_ = listen_on_loopback(port_);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    accepter_.join();
    for (auto& t : workers_) t.join();
    ::closesocket(listener_);
  }

  void route(const std::string& path, Route r) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(r);
  }
  void route(const std::string& path, Reply r) {
    route(path, [r](const Request&) { return r; });
  }
  // Answers with what it received: "tag:method:content type:body".
  void echo(const std::string& path) {
    route(path, [this](const Request& r) {
      const auto type = r.headers.find("content-type");
      return answer(200, tag_ + ":" + r.method + ":" + (type != r.headers.end() ? type->second : "") + ":" + r.body);
    });
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t request_count() const { return requests().size(); }
  std::size_t connection_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
  }

 private:
  bool stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  // Whether `s` has something to read (or a connection to accept) before the server stops.
  bool readable(SOCKET s) const {
    while (!stopping()) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(s, &set);
      timeval wait{0, 50000};
      const int ready = ::select(0, &set, nullptr, nullptr, &wait);
      if (ready < 0) return false;
      if (ready > 0) return true;
    }
    return false;
  }

  void accept_loop() {
    while (readable(listener_)) {
      const SOCKET client = ::accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, client] {
        serve(client);
        ::shutdown(client, SD_SEND);
        ::closesocket(client);
      });
    }
  }

  std::optional<Request> read_request(SOCKET client) const {
    std::string data;
    char buffer[4096];
    std::size_t end = std::string::npos;
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!readable(client)) return std::nullopt;
      const int n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      data.append(buffer, n);
    }
    Request r;
    const std::string head = data.substr(0, end);
    r.body = data.substr(end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    r.method = first.substr(0, first.find(' '));
    r.target = first.substr(r.method.size() + 1, first.rfind(' ') - r.method.size() - 1);
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line = head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      r.headers[lower(line.substr(0, colon))] = value;
    }
    const auto length = r.headers.find("content-length");
    const std::size_t wanted = length == r.headers.end() ? 0 : std::stoul(length->second);
    while (r.body.size() < wanted) {
      if (!readable(client)) return std::nullopt;
      const int n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      r.body.append(buffer, n);
    }
    return r;
  }

  void serve(SOCKET client) {
    for (;;) {
      if (!answer_one(client)) return;
    }
  }

  // Reads one request and answers it; whether the connection takes another.
  bool answer_one(SOCKET client) {
    auto request = read_request(client);
    if (!request) return false;
    Route route;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(*request);
      const auto found = routes_.find(request->target.substr(0, request->target.find('?')));
      if (found != routes_.end()) route = found->second;
    }
    const Reply reply = route ? route(*request) : answer(404, "not here");
    for (std::size_t i = 0; i < reply.pieces.size(); ++i) {
      if (i > 0 && pause(reply.gap)) return false;
      ::send(client, reply.pieces[i].data(), static_cast<int>(reply.pieces[i].size()), 0);
    }
    if (reply.hang) pause(24h);
    return reply.keep_alive;
  }

  // Waits `time` or until the server stops; true when it stopped.
  bool pause(std::chrono::milliseconds time) const {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, time, [this] { return stopping_; });
  }

  Winsock winsock_;
  std::string tag_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Route> routes_;
  std::vector<Request> requests_;
  std::vector<std::thread> workers_;
  std::thread accepter_;
};

// Takes connections into the system's backlog and never reads or answers.
class SilentServer {
 public:
  SilentServer() { listener_ = listen_on_loopback(port_); }
  ~SilentServer() { ::closesocket(listener_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/never"; }

 private:
  Winsock winsock_;
  SOCKET listener_ = INVALID_SOCKET;
  int port_ = 0;
};

// An address where nothing listens: a port the system handed out and took back.
std::string closed_url() {
  Winsock winsock;
  int port = 0;
  ::closesocket(listen_on_loopback(port));
  return "http://127.0.0.1:" + std::to_string(port) + "/closed";
}

WebClient client(std::chrono::milliseconds timeout = 30s) {
  auto c = build_web_client(HttpSettings{.user_agent = kUserAgent, .timeout = timeout});
  EXPECT_TRUE(c) << c.error().full_text();
  return std::move(*c);
}

std::string full_text(const Result<HttpResponse>& r) { return r ? "status " + std::to_string(r->status) : r.error().full_text(); }

Status accept_all(long) { return {}; }
Status ignore_data(std::string_view) { return {}; }

// ---- what goes out

// Only what a request names goes out, with the recipe's user agent: no offer of compressed
// bodies, and no cookie that an earlier answer set.
TEST(HttpRecipe, AsksForNothingBeyondTheRequest) {
  LoopbackServer server;
  server.route("/doc", answer(200, "hello", "Set-Cookie: session=1; Path=/\r\n"));
  WebClient c = client();
  auto first = c.get(server.base() + "/doc", {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(first) << full_text(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "hello");
  EXPECT_FALSE(first->body_error);
  EXPECT_TRUE(c.get(server.base() + "/doc"));
  EXPECT_TRUE(c.get_stream(server.base() + "/doc", accept_all, ignore_data));
  EXPECT_EQ(c.requests_sent(), 3u);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer t");
  EXPECT_EQ(requests[1].headers.count("authorization"), 0u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/doc");
    EXPECT_EQ(r.headers.at("user-agent"), "OrvikClientLauncher/0.2");
    EXPECT_EQ(r.headers.count("accept-encoding"), 0u);
    EXPECT_EQ(r.headers.count("cookie"), 0u);
  }
}

// A client keeps its connection to a server across the requests of a job.
TEST(HttpRecipe, ReusesItsConnection) {
  LoopbackServer server;
  server.route("/doc", keep_alive_answer("hello"));
  WebClient c = client();
  for (int i = 0; i < 3; ++i) {
    auto r = c.get(server.base() + "/doc");
    ASSERT_TRUE(r) << full_text(r);
    EXPECT_EQ(r->body, "hello");
  }
  EXPECT_TRUE(c.get_stream(server.base() + "/doc", accept_all, ignore_data));
  EXPECT_EQ(server.request_count(), 4u);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpRecipe, CompressedAnswersAreNotInflated) {
  LoopbackServer server;
  server.route("/gz", answer(200, std::string(2000, 'z'), "Content-Encoding: gzip\r\n"));
  WebClient c = client();
  auto r = c.get(server.base() + "/gz");
  ASSERT_TRUE(r) << full_text(r);
  EXPECT_EQ(r->body, std::string(2000, 'z'));
}

TEST(HttpRecipe, PostsCarryTheirBodyAndType) {
  LoopbackServer server("own");
  server.echo("/token");
  WebClient c = client();
  auto r = c.send(form_request(server.base() + "/token", {{"refresh_token", "a b&c"}}));
  ASSERT_TRUE(r) << full_text(r);
  EXPECT_EQ(r->body, "own:POST:application/x-www-form-urlencoded:refresh_token=a+b%26c");
}

// A value taken from a service's answer (a token with CR LF in it) must not become a header of
// its own, nor a line of the request: such a request is not sent at all.
TEST(HttpRecipe, ControlCharactersInHeadersOrTheAddressAreRefused) {
  LoopbackServer server;
  server.route("/p", answer(200, "{}"));
  WebClient c = client();
  for (const std::string& value : {std::string("token\r\nX-Injected: 1"), std::string("tok\0en", 6),
                                   std::string("token\n"), std::string("\x7f")}) {
    auto sent = c.get(server.base() + "/p", {{"authorization", "Bearer " + value}});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().full_text(), "header authorization carries a control character");
  }
  auto url = c.get(server.base() + "/p HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /p");
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().full_text(), "the address carries a control character");
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_TRUE(c.get(server.base() + "/p", {{"X-Note", "a\tb"}}));
}

// ---- what comes back

struct LimitCase {
  const char* name;
  std::size_t size;
  std::size_t limit;
  const char* error;  // nullptr: the whole body arrives
};
void PrintTo(const LimitCase& k, std::ostream* os) { *os << k.name; }

class BodyLimits : public testing::TestWithParam<LimitCase> {};

TEST_P(BodyLimits, WholeBodiesHaveACeiling) {
  const LimitCase& k = GetParam();
  LoopbackServer server;
  server.route("/body", answer(200, std::string(k.size, 'x')));
  WebClient c = client();
  HttpRequest request;
  request.url = server.base() + "/body";
  request.body_limit = k.limit;
  auto r = c.send(request);
  ASSERT_TRUE(r) << full_text(r);
  EXPECT_EQ(r->status, 200);
  if (k.error == nullptr) {
    EXPECT_FALSE(r->body_error) << r->body_error->full_text();
    EXPECT_EQ(r->body.size(), k.size);
  } else {
    ASSERT_TRUE(r->body_error);
    EXPECT_EQ(r->body_error->full_text(), k.error);
    EXPECT_LE(r->body.size(), k.limit);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, BodyLimits,
                         testing::Values(LimitCase{"ExactlyTheDefault", kDefaultBodyLimit, kDefaultBodyLimit, nullptr},
                                         LimitCase{"OneOverTheDefault", kDefaultBodyLimit + 1, kDefaultBodyLimit,
                                                   "the answer is larger than 1 MiB"},
                                         LimitCase{"OverASmallLimit", 11, 10, "the answer is larger than 10 bytes"},
                                         LimitCase{"Empty", 0, 10, nullptr}),
                         [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

TEST(HttpRecipe, OversizedHeadersAreSaidToBeSo) {
  LoopbackServer server;
  // Many lines of a kilobyte each (Wine's WinHTTP cuts a single long line short by itself).
  auto padding = [](int lines) {
    std::string headers;
    for (int i = 0; i < lines; ++i) headers += "X-Padding-" + std::to_string(i) + ": " + std::string(1000, 'p') + "\r\n";
    return headers;
  };
  server.route("/h", answer(200, "x", padding(100)));
  server.route("/fine", answer(200, "x", padding(30)));
  WebClient c = client();
  auto r = c.get(server.base() + "/h");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_text(), "the response headers are larger than 64 KiB");
  auto stream = c.get_stream(server.base() + "/h", accept_all, ignore_data);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().stage, StreamFailure::Stage::NoResponse);
  EXPECT_TRUE(c.get(server.base() + "/fine"));
}

// Nothing came back: a failure. The status came and then the body broke off: a response that
// says its body could not be read.
TEST(HttpRecipe, FailuresBeforeAndAfterTheStatus) {
  WebClient c = client();
  auto refused = c.get(closed_url());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().full_text().find("WinHTTP error"), std::string::npos) << refused.error().full_text();

  LoopbackServer server;
  server.route("/cut", Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789"}});
  auto cut = c.get(server.base() + "/cut");
  ASSERT_TRUE(cut) << full_text(cut);
  EXPECT_EQ(cut->status, 200);
  ASSERT_TRUE(cut->body_error);
  EXPECT_NE(cut->body_error->full_text().find("WinHTTP error"), std::string::npos) << cut->body_error->full_text();
}

// ---- redirects

struct RedirectCase {
  const char* name;
  const char* path;
  bool post;
  Redirects policy;
  // The final answer's body ("tag:method:content type:body"), or the failure; "{other}" stands
  // for the other site's origin.
  std::string expected;
  bool ok;
};
void PrintTo(const RedirectCase& k, std::ostream* os) { *os << k.name; }

class HttpRedirects : public testing::TestWithParam<RedirectCase> {
 protected:
  HttpRedirects() {
    own.echo("/echo");
    other.echo("/echo");
    own.route("/relative", redirect(302, "/echo"));
    own.route("/dir/sibling", redirect(301, "../echo?from=sibling"));
    own.route("/away", [this](const Request&) { return redirect(302, other.base() + "/echo"); });
    own.route("/to-file", redirect(302, "file:///etc/passwd"));
    own.route("/loop", redirect(302, "/loop"));
    own.route("/see-other", redirect(303, "/echo"));
    own.route("/found", redirect(302, "/echo"));
    own.route("/moved", redirect(301, "/echo"));
    own.route("/temporary", redirect(307, "/echo"));
    own.route("/permanent", redirect(308, "/echo"));
    own.route("/choices", answer(300, "choose"));
  }
  LoopbackServer own{"own"};
  LoopbackServer other{"other"};
};

// Each hop is checked against the request's policy; a sign-in request carries a token and may
// only stay on its own site. 303 (and 301/302 after a POST) go on as a GET without the body;
// 307 and 308 keep both.
TEST_P(HttpRedirects, AreFollowedOneCheckedHopAtATime) {
  const RedirectCase& k = GetParam();
  std::string expected = k.expected;
  if (const auto at = expected.find("{other}"); at != std::string::npos) expected.replace(at, 7, other.base());
  HttpRequest request = k.post ? form_request(own.base() + k.path, {{"token", "secret"}}) : HttpRequest{};
  if (!k.post) request.url = own.base() + k.path;
  request.redirects = k.policy;
  WebClient c = client();
  auto r = c.send(request);
  if (k.ok) {
    ASSERT_TRUE(r) << full_text(r);
    EXPECT_EQ(r->body, expected);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), expected);
  }
  EXPECT_EQ(c.requests_sent(), own.request_count() + other.request_count());
  if (!k.ok) {
    EXPECT_EQ(other.request_count(), 0u);
  }
}

const std::string kForm = "application/x-www-form-urlencoded";

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRedirects,
    testing::Values(RedirectCase{"WithinTheSite", "/relative", false, Redirects::SameOrigin, "own:GET::", true},
                    RedirectCase{"RelativeReference", "/dir/sibling", false, Redirects::SameOrigin, "own:GET::", true},
                    RedirectCase{"ToAnotherSiteForTheWeb", "/away", false, Redirects::Web, "other:GET::", true},
                    RedirectCase{"ToAnotherSiteRefusedForSignIn", "/away", true, Redirects::SameOrigin,
                                 "refused a redirect to another site ({other})", false},
                    RedirectCase{"ToAFileRefused", "/to-file", false, Redirects::Web,
                                 "refused a redirect to an address that is not http or https", false},
                    RedirectCase{"EndlessLoop", "/loop", false, Redirects::Web, "too many redirects", false},
                    RedirectCase{"SeeOtherTurnsPostIntoGet", "/see-other", true, Redirects::SameOrigin, "own:GET::",
                                 true},
                    RedirectCase{"FoundTurnsPostIntoGet", "/found", true, Redirects::SameOrigin, "own:GET::", true},
                    RedirectCase{"MovedTurnsPostIntoGet", "/moved", true, Redirects::SameOrigin, "own:GET::", true},
                    RedirectCase{"TemporaryKeepsThePost", "/temporary", true, Redirects::SameOrigin,
                                 "own:POST:" + kForm + ":token=secret", true},
                    RedirectCase{"PermanentKeepsThePost", "/permanent", true, Redirects::SameOrigin,
                                 "own:POST:" + kForm + ":token=secret", true},
                    RedirectCase{"ThreeHundredWithoutLocationIsAnAnswer", "/choices", false, Redirects::Web,
                                 "choose", true}),
    [](const testing::TestParamInfo<RedirectCase>& info) { return std::string(info.param.name); });

TEST(HttpRedirectLimit, TenHopsAtMost) {
  LoopbackServer server;
  server.route("/loop", redirect(302, "/loop"));
  WebClient c = client();
  EXPECT_FALSE(c.get(server.base() + "/loop"));
  EXPECT_EQ(server.request_count(), 10u);
}

// ---- streams

struct StreamCase {
  const char* name;
  const char* path;  // nullptr: an address where nothing listens
  bool refuse_data;
  std::optional<StreamFailure::Stage> stage;  // nothing: success
  // What arrives, in order ("status N", "data TEXT"), or the failure's text ("{base}" stands
  // for the server's origin); a text ending in "*" is a prefix.
  std::vector<std::string> events;
};
void PrintTo(const StreamCase& k, std::ostream* os) { *os << k.name; }

bool matches(const std::string& text, const std::string& expected) {
  if (expected.ends_with("*")) return text.starts_with(expected.substr(0, expected.size() - 1));
  return text == expected;
}

class Streams : public testing::TestWithParam<StreamCase> {
 protected:
  Streams() {
    own.route("/doc", answer(200, "hello"));
    own.route("/empty", answer(204, ""));
    own.route("/missing", answer(404, "not here"));
    own.route("/away", [this](const Request&) { return redirect(302, other.base() + "/echo"); });
    own.route("/to-file", redirect(302, "file:///etc/passwd"));
    own.route("/cut", Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n0123456789"}});
    other.echo("/echo");
  }
  LoopbackServer own{"own"};
  LoopbackServer other{"other"};
};

// The status reaches its handler before any body byte, then the body piece by piece; a failure
// says at which stage it happened.
TEST_P(Streams, ReportStatusThenDataAndTheStageOfAFailure) {
  const StreamCase& k = GetParam();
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
  ASSERT_EQ(result ? std::nullopt : std::optional(result.error().stage), k.stage) << testing::PrintToString(events);
  ASSERT_EQ(events.size(), k.events.size()) << testing::PrintToString(events);
  for (std::size_t i = 0; i < events.size(); ++i) {
    std::string expected = k.events[i];
    if (const auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, url);
    if (const auto at = expected.find("{other}"); at != std::string::npos) expected.replace(at, 7, other.base());
    EXPECT_TRUE(matches(events[i], expected)) << events[i] << " vs " << expected;
  }
}

using Stage = StreamFailure::Stage;

INSTANTIATE_TEST_SUITE_P(
    Cases, Streams,
    testing::Values(
        StreamCase{"Whole", "/doc", false, std::nullopt, {"status 200", "data hello"}},
        StreamCase{"Empty", "/empty", false, std::nullopt, {"status 204"}},
        StreamCase{"Redirected", "/away", false, std::nullopt, {"status 200", "data other:GET::"}},
        StreamCase{"NothingListens", nullptr, false, Stage::NoResponse, {"*"}},
        StreamCase{"RedirectToAFile", "/to-file", false, Stage::NoResponse,
                   {"refused a redirect to an address that is not http or https"}},
        StreamCase{"StatusRefused", "/missing", false, Stage::Status,
                   {"status 404", "HTTP status client error (404 Not Found) for url ({url})"}},
        StreamCase{"DataRefused", "/doc", true, Stage::Body, {"status 200", "data hello", "the disk is full"}},
        StreamCase{"CutShort", "/cut", false, Stage::Body, {"status 200", "data 0123456789", "*"}}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// ---- time-outs

// The recipe's time-out bounds the wait for an answer, for whole bodies and for streams alike.
// Shortened to a second here; the bound checked is loose, only that the wait ends.
TEST(HttpTimeouts, AServerThatNeverAnswersIsGivenUpOn) {
  SilentServer silent;
  WebClient c = client(1s);

  auto started = std::chrono::steady_clock::now();
  auto whole = c.get(silent.url());
  ASSERT_FALSE(whole);
  EXPECT_NE(whole.error().full_text().find("timed out"), std::string::npos) << whole.error().full_text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  started = std::chrono::steady_clock::now();
  auto stream = c.get_stream(silent.url(), accept_all, ignore_data);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().stage, StreamFailure::Stage::NoResponse);
  EXPECT_NE(stream.error().error.full_text().find("timed out"), std::string::npos) << stream.error().error.full_text();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// A body read whole has one time-out for all of it; a stream has it for each wait. A body that
// stops coming fails both; one that trickles in slowly but steadily fails only the whole read.
TEST(HttpTimeouts, WholeBodiesAreBoundedInAllAndStreamsPerWait) {
  LoopbackServer server;
  server.route("/stall", Reply{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\npart"}, 0ms, true});
  Reply trickle{{"HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\n"}, 300ms};
  for (char c = 'a'; c < 'i'; ++c) trickle.pieces.push_back(std::string(1, c));
  server.route("/trickle", trickle);
  WebClient c = client(1s);

  for (const char* path : {"/stall", "/trickle"}) {
    SCOPED_TRACE(path);
    auto whole = c.get(server.base() + path);
    ASSERT_TRUE(whole) << full_text(whole);
    EXPECT_EQ(whole->status, 200);
    ASSERT_TRUE(whole->body_error);
    EXPECT_NE(whole->body_error->full_text().find("timed out"), std::string::npos) << whole->body_error->full_text();
  }

  auto stalled = c.get_stream(server.base() + "/stall", accept_all, ignore_data);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().stage, StreamFailure::Stage::Body);
  EXPECT_NE(stalled.error().error.full_text().find("timed out"), std::string::npos);

  std::string streamed;
  auto trickled = c.get_stream(server.base() + "/trickle", accept_all, [&](std::string_view data) {
    streamed += data;
    return Status();
  });
  ASSERT_TRUE(trickled) << trickled.error().error.full_text();
  EXPECT_EQ(streamed, "abcdefgh");
}

}  // namespace
}  // namespace orvik
