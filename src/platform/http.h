#pragma once
// The one HTTP client of the launcher, built by one recipe: user agent "OrvikClientLauncher/0.2",
// 30-second time-outs, TLS always verified, only http and https, nothing asked of the server
// beyond what a request names (no compressed bodies). Each client reuses its connections
// across the requests of a job.
//
// The rules (which headers go out, which redirects are followed and how, how much of a body is
// read) are written once, in common_http.cpp, over one call each backend provides: send one
// request and hand over its answer, following nothing (http_backend.h). Linux: libcurl;
// Windows: WinHTTP.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvik {

inline constexpr const char* kUserAgent = "OrvikClientLauncher/0.2";

/// The recipe's parameters. Only tests change them.
struct HttpSettings {
  std::string user_agent = kUserAgent;
  /// Bounds connecting, the wait for the status line and headers, and every wait for body
  /// data (for a body read whole, the whole read).
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

using Headers = std::vector<std::pair<std::string, std::string>>;

/// Where a request may be redirected.
enum class Redirects {
  /// To any http or https address (downloads and documents).
  Web,
  /// Only within the request's own origin (scheme, host and port), so that a token carried in
  /// its body or headers never reaches another site.
  SameOrigin,
};

/// The most a whole body read into memory may hold unless a request says otherwise.
inline constexpr std::size_t kDefaultBodyLimit = std::size_t{1} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  /// Sent as the body with this content type when set.
  std::optional<std::string> body;
  std::string content_type;
  Redirects redirects = Redirects::Web;
  /// A body longer than this is not read to its end (`HttpResponse::body_error`).
  std::size_t body_limit = kDefaultBodyLimit;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  /// Set when the status arrived but the body could not be read to its end.
  std::optional<Error> body_error;

  /// 200 to 299.
  bool success() const { return status >= 200 && status < 300; }
  /// 400 to 599: the services' refusals.
  bool refused() const { return status >= 400 && status < 600; }
};

/// A failure of a streamed request, by the stage it happened in.
struct StreamFailure {
  enum class Stage {
    NoResponse,  ///< nothing came back: connection, TLS, time-out, a refused redirect
    Status,      ///< `on_status` refused the response
    Body,        ///< the body broke off, or `on_data` refused a piece
  };
  Stage stage;
  Error error;
};

struct HttpHop;

class WebClient {
 public:
  /// The client recipe. Callers add "failed to build HTTP client".
  static Result<WebClient> build(const HttpSettings& settings = {});
  WebClient(WebClient&&) noexcept;
  WebClient& operator=(WebClient&&) noexcept;
  ~WebClient();

  /// Sends a request and reads the whole body; fails only when no response arrived (or the
  /// request itself is not acceptable: a header carrying a control character).
  Result<HttpResponse> send(const HttpRequest& request);
  Result<HttpResponse> get(const std::string& url, const Headers& headers = {});

  /// GETs `url`, handing the status to `on_status` before any body byte and then the body
  /// piece by piece to `on_data`. Each wait for data is bounded by the time-out.
  std::expected<void, StreamFailure> get_stream(const std::string& url, const std::function<Status(long)>& on_status,
                                                const std::function<Status(std::string_view)>& on_data);

  /// Requests sent by this client so far.
  std::uint64_t requests_sent() const { return requests_; }

 private:
  WebClient();
  /// `request` followed through its redirects, hop by hop; `on_status` and `on_data` see the
  /// last hop's answer. `whole`: one time-out bounds each hop's whole exchange (otherwise each
  /// wait for data).
  std::expected<void, StreamFailure> exchange(const HttpRequest& request, bool whole,
                                              const std::function<Status(long)>& on_status,
                                              const std::function<Status(std::string_view)>& on_data);
  /// One request sent once, as the backend does it (http_backend.h).
  std::expected<void, StreamFailure> hop(const HttpHop& hop);

  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t requests_ = 0;
};

/// Shorthand for the recipe.
inline Result<WebClient> build_web_client(const HttpSettings& settings = {}) { return WebClient::build(settings); }

// What the backends share.

/// The text of a non-success status, naming it and the URL.
Error status_error(long status, const std::string& url);

/// application/x-www-form-urlencoded: pairs in order, spaces as "+", the rest percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

/// A POST of `pairs` as a form.
HttpRequest form_request(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs);
/// A POST of `json_text` as application/json.
HttpRequest json_request(std::string url, std::string json_text);

/// The origin of an absolute http(s) address: lower-case scheme and host, and the port (the
/// scheme's default when none is written). Nothing for anything else.
struct Origin {
  std::string scheme;
  std::string host;
  unsigned port = 0;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> url_origin(std::string_view url);
/// "scheme://host:port".
std::string origin_text(const Origin& origin);

/// Whether a redirect from `from` to `to` may be followed under `policy`; otherwise the failure
/// to report ("refused a redirect to ...").
Status redirect_allowed(const std::string& from, const std::string& to, Redirects policy);

/// The most hops a request follows.
inline constexpr int kMaxRedirects = 10;

}  // namespace orvik
