// The HTTP client on libcurl.
#include <curl/curl.h>

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "platform/http.h"

namespace orvik {

namespace {

// Status line and headers of one response together; far beyond what any service sends.
constexpr std::size_t kHeaderLimit = 64 * 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one transfer (one hop of a request), shared with the callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const std::function<Status(long)>* on_status = nullptr;
  const std::function<Status(std::string_view)>* on_data = nullptr;
  std::string* body = nullptr;
  std::size_t body_limit = 0;
  std::size_t header_bytes = 0;
  bool status_seen = false;
  // A redirect that will be followed: its own body is not wanted.
  bool redirecting = false;
  // Why a callback stopped the transfer, when it did.
  std::optional<StreamFailure> refused;

  long code() const {
    long c = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &c);
    return c;
  }
  std::optional<std::string> redirect_url() const {
    char* url = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &url);
    if (url == nullptr) return std::nullopt;
    return std::string(url);
  }

  // Called once the headers are in, before any body byte is used.
  bool announce() {
    if (status_seen) return true;
    status_seen = true;
    const long c = code();
    if (c >= 300 && c < 400 && redirect_url()) {
      redirecting = true;
      return true;
    }
    if (on_status != nullptr) {
      if (auto st = (*on_status)(c); !st) {
        refused = StreamFailure{StreamFailure::Stage::Status, st.error()};
        return false;
      }
    }
    return true;
  }
};

Error header_limit_error() { return Error(fmt("the response headers are larger than {}", size_text(kHeaderLimit))); }

size_t header_cb(char*, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->header_bytes += n;
  if (t->header_bytes > kHeaderLimit) {
    t->refused = StreamFailure{StreamFailure::Stage::NoResponse, header_limit_error()};
    return 0;
  }
  return n;
}

// libcurl refuses a single header line beyond its own limit before our callback sees it, and
// says "Out of memory"; before any body byte that is what it means.
bool header_refused_by_library(CURLcode rc, const Transfer& t) { return rc == CURLE_OUT_OF_MEMORY && !t.status_seen; }

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->announce()) return CURL_WRITEFUNC_ERROR;
  if (t->redirecting) return n;
  if (t->body != nullptr) {
    if (n > t->body_limit - std::min(t->body_limit, t->body->size())) {
      t->refused = StreamFailure{StreamFailure::Stage::Body, body_limit_error(t->body_limit)};
      return CURL_WRITEFUNC_ERROR;
    }
    t->body->append(data, n);
  } else if (t->on_data != nullptr) {
    if (auto st = (*t->on_data)(std::string_view(data, n)); !st) {
      t->refused = StreamFailure{StreamFailure::Stage::Body, st.error()};
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

}  // namespace

struct WebClient::Impl {
  CURL* curl = nullptr;
  HttpSettings settings;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // Options common to every request; the handle keeps its connection pool across resets.
  // Redirects are followed by the caller, one hop at a time, so that each is checked.
  void prepare(const std::string& url, curl_slist* headers, Transfer& t, bool whole_body) {
    curl_easy_reset(curl);
    error_buffer[0] = '\0';
    const long timeout_ms = static_cast<long>(settings.timeout.count());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, settings.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 8192L);
    if (whole_body) {
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    } else {
      // A stream may take long in all, but no single wait for data may exceed the time-out.
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, std::max(1L, (timeout_ms + 999) / 1000));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    t.curl = curl;
  }

  Error transport_error(CURLcode code) const {
    std::string text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return Error(lossy_utf8(text));
  }
};

WebClient::WebClient() : impl_(std::make_unique<Impl>()) {}
WebClient::WebClient(WebClient&&) noexcept = default;
WebClient& WebClient::operator=(WebClient&&) noexcept = default;
WebClient::~WebClient() = default;

Result<WebClient> WebClient::build(const HttpSettings& settings) {
  global_init();
  WebClient client;
  client.impl_->settings = settings;
  client.impl_->curl = curl_easy_init();
  if (client.impl_->curl == nullptr) return fail("failed to initialise the HTTP library");
  return client;
}

Result<HttpResponse> WebClient::send(const HttpRequest& request) {
  if (auto st = check_headers(request.headers); !st) return fail(st.error());
  if (auto st = check_headers({{"Content-Type", request.content_type}}); !st) return fail(st.error());

  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  for (int hop = 0;; ++hop) {
    HeaderList headers;
    for (const auto& [name, value] : request.headers) headers.add(name + ": " + value);
    if (body) headers.add("Content-Type: " + request.content_type);
    // No "Expect: 100-continue" round trip for request bodies.
    headers.add("Expect:");

    HttpResponse response;
    Transfer t;
    t.body = &response.body;
    t.body_limit = request.body_limit;
    impl_->prepare(url, headers.list, t, true);
    if (method == "POST") {
      curl_easy_setopt(impl_->curl, CURLOPT_POST, 1L);
      const std::string& data = body ? *body : std::string();
      curl_easy_setopt(impl_->curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
      curl_easy_setopt(impl_->curl, CURLOPT_COPYPOSTFIELDS, data.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(impl_->curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    ++requests_;
    const CURLcode rc = curl_easy_perform(impl_->curl);
    response.status = t.code();
    if (t.refused && t.refused->stage == StreamFailure::Stage::NoResponse) return fail(t.refused->error);
    if (header_refused_by_library(rc, t)) return fail(header_limit_error());
    if (rc == CURLE_OK || t.status_seen) t.announce();
    if (t.redirecting) {
      if (auto st = follow_redirect(response.status, *t.redirect_url(), hop, request.redirects, url, method, body); !st)
        return fail(st.error());
      continue;
    }
    if (t.refused) {
      response.body_error = t.refused->error;
    } else if (rc != CURLE_OK) {
      Error e = impl_->transport_error(rc);
      if (response.status == 0) return fail(std::move(e));
      response.body_error = std::move(e);
    }
    return response;
  }
}

std::expected<void, StreamFailure> WebClient::get_stream(const std::string& first_url,
                                                         const std::function<Status(long)>& on_status,
                                                         const std::function<Status(std::string_view)>& on_data) {
  std::string url = first_url;
  for (int hop = 0;; ++hop) {
    Transfer t;
    t.on_status = &on_status;
    t.on_data = &on_data;
    impl_->prepare(url, nullptr, t, false);
    ++requests_;
    const CURLcode rc = curl_easy_perform(impl_->curl);
    if (t.refused) return std::unexpected(std::move(*t.refused));
    if (header_refused_by_library(rc, t))
      return std::unexpected(StreamFailure{StreamFailure::Stage::NoResponse, header_limit_error()});
    if (rc != CURLE_OK && t.code() == 0)
      return std::unexpected(StreamFailure{StreamFailure::Stage::NoResponse, impl_->transport_error(rc)});
    // An empty body never reaches the write callback.
    if (!t.announce()) return std::unexpected(std::move(*t.refused));
    if (t.redirecting) {
      std::string method = "GET";
      std::optional<std::string> no_body;
      if (auto st = follow_redirect(t.code(), *t.redirect_url(), hop, Redirects::Web, url, method, no_body); !st)
        return std::unexpected(StreamFailure{StreamFailure::Stage::NoResponse, st.error()});
      continue;
    }
    if (rc != CURLE_OK) return std::unexpected(StreamFailure{StreamFailure::Stage::Body, impl_->transport_error(rc)});
    return {};
  }
}

}  // namespace orvik
