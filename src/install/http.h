#pragma once
// The one HTTP client of the launcher: user agent "OrvikClientLauncher/0.2", 30-second
// time-outs, TLS verified, redirects followed over http and https only, one connection pool
// per client (reused across the requests of a job).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace orvik {

inline constexpr const char* kUserAgent = "OrvikClientLauncher/0.2";
inline constexpr long kTimeoutSeconds = 30;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  /// Sent as the body with this content type when set.
  std::optional<std::string> body;
  std::string content_type;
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
    NoResponse,  ///< nothing came back: connection, TLS, time-out
    Status,      ///< `on_status` refused the response
    Body,        ///< the body broke off, or `on_data` refused a piece
  };
  Stage stage;
  Error error;
};

/// The text of a non-success status, naming it and the URL.
Error status_error(long status, const std::string& url);

/// application/x-www-form-urlencoded: pairs in order, spaces as "+", the rest percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

class WebClient {
 public:
  /// The client recipe. Callers add "failed to build HTTP client".
  static Result<WebClient> build();
  WebClient(WebClient&&) noexcept;
  WebClient& operator=(WebClient&&) noexcept;
  ~WebClient();

  /// Sends a request and reads the whole body; fails only when no response arrived.
  Result<HttpResponse> send(const HttpRequest& request);
  Result<HttpResponse> get(const std::string& url, const Headers& headers = {});
  Result<HttpResponse> post_form(const std::string& url, const std::vector<std::pair<std::string, std::string>>& pairs,
                                 const Headers& headers = {});
  Result<HttpResponse> post_json(const std::string& url, std::string json_text, const Headers& headers = {});

  /// GETs `url`, handing the status to `on_status` before any body byte and then the body
  /// piece by piece to `on_data`. Each wait for data is bounded by the time-out.
  std::expected<void, StreamFailure> get_stream(const std::string& url, const std::function<Status(long)>& on_status,
                                                const std::function<Status(std::string_view)>& on_data);

  /// Requests sent by this client so far.
  std::uint64_t requests_sent() const { return requests_; }

 private:
  WebClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t requests_ = 0;
};

/// What to say when a whole-document GET fails, by stage.
struct FetchContexts {
  std::string no_response;  ///< nothing came back (over the client's message)
  std::string status;       ///< a status that is not a success (over the status text)
  std::string body;         ///< the body broke off (over the client's message)
};

/// GETs `url` and reads the whole body; each failure wraps its cause in its own context.
Result<std::string> fetch_document(WebClient& client, const std::string& url, const FetchContexts& contexts);

/// Shorthand for build_web_client.
inline Result<WebClient> build_web_client() { return WebClient::build(); }

}  // namespace orvik
