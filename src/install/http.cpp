#include "install/http.h"

#include <curl/curl.h>

#include <mutex>

namespace orvik {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return nullptr;
  }
}

Error curl_error(CURLcode code, const char* detail) {
  std::string text = (detail != nullptr && detail[0] != '\0') ? detail : curl_easy_strerror(code);
  return Error(text);
}

// State of one transfer, shared with the callbacks.
struct Transfer {
  CURL* curl = nullptr;
  const std::function<Status(long)>* on_status = nullptr;
  const std::function<Status(std::string_view)>* on_data = nullptr;
  std::string* body = nullptr;
  bool status_seen = false;
  std::optional<StreamFailure> refused;

  bool announce() {
    if (status_seen) return true;
    status_seen = true;
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (on_status != nullptr) {
      if (auto st = (*on_status)(code); !st) {
        refused = StreamFailure{StreamFailure::Stage::Status, st.error()};
        return false;
      }
    }
    return true;
  }
};

size_t write_cb(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->announce()) return CURL_WRITEFUNC_ERROR;
  if (t->body != nullptr) {
    t->body->append(data, n);
  } else if (t->on_data != nullptr) {
    if (auto st = (*t->on_data)(std::string_view(data, n)); !st) {
      t->refused = StreamFailure{StreamFailure::Stage::Body, st.error()};
      return CURL_WRITEFUNC_ERROR;
    }
  }
  return n;
}

}  // namespace

struct WebClient::Impl {
  CURL* curl = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~Impl() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }

  // Options common to every request; the handle keeps its connection pool across resets.
  void prepare(const std::string& url, curl_slist* headers, Transfer& t, bool whole_body) {
    curl_easy_reset(curl);
    error_buffer[0] = '\0';
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 8192L);
    if (whole_body) {
      curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
    } else {
      // A stream may take long in all, but no single wait for data may exceed the time-out.
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    t.curl = curl;
  }

  long response_code() {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

Result<std::string> fetch_document(WebClient& client, const std::string& url, const FetchContexts& contexts) {
  auto response = client.get(url);
  if (!response) return fail(contexts.no_response, response.error());
  if (!response->success()) return fail(contexts.status, status_error(response->status, url));
  if (response->body_error) return fail(contexts.body, *response->body_error);
  return std::move(response->body);
}

Error status_error(long status, const std::string& url) {
  std::string kind = status >= 500 ? "server error" : status >= 400 ? "client error" : "unexpected status";
  std::string text = "HTTP status " + kind + " (" + std::to_string(status);
  if (const char* reason = reason_phrase(status)) text += std::string(" ") + reason;
  text += ") for url (" + url + ")";
  return Error(text);
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char hex[] = "0123456789ABCDEF";
  auto encode = [](std::string_view s, std::string& out) {
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
          c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex[c >> 4];
        out += hex[c & 0x0F];
      }
    }
  };
  std::string out;
  for (const auto& [k, v] : pairs) {
    if (!out.empty()) out += '&';
    encode(k, out);
    out += '=';
    encode(v, out);
  }
  return out;
}

WebClient::WebClient() : impl_(std::make_unique<Impl>()) {}
WebClient::WebClient(WebClient&&) noexcept = default;
WebClient& WebClient::operator=(WebClient&&) noexcept = default;
WebClient::~WebClient() = default;

Result<WebClient> WebClient::build() {
  global_init();
  WebClient client;
  client.impl_->curl = curl_easy_init();
  if (client.impl_->curl == nullptr) return fail("failed to initialise the HTTP library");
  return client;
}

Result<HttpResponse> WebClient::send(const HttpRequest& request) {
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  if (request.body) headers = curl_slist_append(headers, ("Content-Type: " + request.content_type).c_str());
  // No "Expect: 100-continue" round trip for request bodies.
  headers = curl_slist_append(headers, "Expect:");

  HttpResponse response;
  Transfer t;
  t.body = &response.body;
  impl_->prepare(request.url, headers, t, true);
  if (request.method == "POST") {
    curl_easy_setopt(impl_->curl, CURLOPT_POST, 1L);
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(impl_->curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(impl_->curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(impl_->curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  ++requests_;
  const CURLcode rc = curl_easy_perform(impl_->curl);
  curl_slist_free_all(headers);
  response.status = impl_->response_code();
  if (rc != CURLE_OK) {
    Error e = curl_error(rc, impl_->error_buffer);
    if (response.status == 0) return fail(std::move(e));
    response.body_error = std::move(e);
  }
  return response;
}

Result<HttpResponse> WebClient::get(const std::string& url, const Headers& headers) {
  return send(HttpRequest{"GET", url, headers, std::nullopt, {}});
}

Result<HttpResponse> WebClient::post_form(const std::string& url,
                                          const std::vector<std::pair<std::string, std::string>>& pairs,
                                          const Headers& headers) {
  return send(HttpRequest{"POST", url, headers, form_encode(pairs), "application/x-www-form-urlencoded"});
}

Result<HttpResponse> WebClient::post_json(const std::string& url, std::string json_text, const Headers& headers) {
  return send(HttpRequest{"POST", url, headers, std::move(json_text), "application/json"});
}

std::expected<void, StreamFailure> WebClient::get_stream(const std::string& url,
                                                         const std::function<Status(long)>& on_status,
                                                         const std::function<Status(std::string_view)>& on_data) {
  Transfer t;
  t.on_status = &on_status;
  t.on_data = &on_data;
  impl_->prepare(url, nullptr, t, false);
  ++requests_;
  const CURLcode rc = curl_easy_perform(impl_->curl);
  if (t.refused) return std::unexpected(std::move(*t.refused));
  if (rc != CURLE_OK) {
    Error e = curl_error(rc, impl_->error_buffer);
    if (impl_->response_code() == 0) return std::unexpected(StreamFailure{StreamFailure::Stage::NoResponse, e});
    if (!t.status_seen && !t.announce()) return std::unexpected(std::move(*t.refused));
    return std::unexpected(StreamFailure{StreamFailure::Stage::Body, std::move(e)});
  }
  // An empty body never reaches the write callback.
  if (!t.announce()) return std::unexpected(std::move(*t.refused));
  return {};
}

}  // namespace orvik
