// The HTTP client's rules, written once over the backends' one-hop call: the header checks,
// the redirect loop, the ceiling of a body read whole; and the helpers around them.
#include <algorithm>
#include <charconv>

#include "base/text.h"
#include "platform/http.h"
#include "platform/http_backend.h"

namespace orvik {

namespace {

const char* reason_phrase(long status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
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

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Refuses a request whose header names or values carry control characters (a CR LF in a value
// taken from an answer would start a header of its own).
Status check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    for (unsigned char c : name)
      if (is_control(c) || c == ':' || c == ' ') return fail(fmt("header name {} is not valid", lossy_utf8(name)));
    for (unsigned char c : value)
      if (is_control(c) && c != '\t') return fail(fmt("header {} carries a control character", lossy_utf8(name)));
  }
  return {};
}

// Moves a request on to the redirect target `next` after hop number `hop` (from 0) answered
// `status`: checks the target (redirect_allowed) and the number of hops, and, as browsers do,
// goes on as a GET without the body after a 303, or after a 301 or 302 to a POST.
Status follow_redirect(long status, const std::string& next, int hop, Redirects policy, std::string& url,
                       std::string& method, std::optional<std::string>& body) {
  if (auto st = redirect_allowed(url, next, policy); !st) return st;
  if (hop + 1 >= kMaxRedirects) return fail("too many redirects");
  if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
    method = "GET";
    body.reset();
  }
  url = next;
  return {};
}

// The failure of a body that outgrew `limit` bytes.
Error body_limit_error(std::size_t limit) { return Error(fmt("the answer is larger than {}", size_text(limit))); }

}  // namespace

Error header_limit_error() { return Error(fmt("the response headers are larger than {}", size_text(kHeaderLimit))); }

std::expected<void, StreamFailure> WebClient::exchange(const HttpRequest& request, bool whole,
                                                       const std::function<Status(long)>& on_status,
                                                       const std::function<Status(std::string_view)>& on_data) {
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  for (int number = 0;; ++number) {
    Headers headers = request.headers;
    if (body) headers.emplace_back("Content-Type", request.content_type);
    // A redirect's own body is not wanted: its head says where to go next.
    HttpHead head;
    const HttpHop one{
        .url = url,
        .method = method,
        .headers = headers,
        .body = body,
        .whole = whole,
        .on_head = [&](const HttpHead& h) -> Result<HopBody> {
          head = h;
          if (h.location) return HopBody::Skip;
          if (auto st = on_status(h.status); !st) return fail(st.error());
          return HopBody::Read;
        },
        .on_data = on_data,
    };
    ++requests_;
    if (auto done = hop(one); !done) return done;
    if (!head.location) return {};
    if (auto st = follow_redirect(head.status, *head.location, number, request.redirects, url, method, body); !st)
      return std::unexpected(StreamFailure{StreamFailure::Stage::NoResponse, st.error()});
  }
}

Result<HttpResponse> WebClient::send(const HttpRequest& request) {
  if (auto st = check_headers(request.headers); !st) return fail(st.error());
  if (auto st = check_headers({{"Content-Type", request.content_type}}); !st) return fail(st.error());
  HttpResponse response;
  const std::size_t limit = request.body_limit;
  auto done = exchange(
      request, true,
      [&](long status) {
        response.status = status;
        return Status();
      },
      [&](std::string_view piece) -> Status {
        if (piece.size() > limit - std::min(limit, response.body.size())) return fail(body_limit_error(limit));
        response.body.append(piece);
        return {};
      });
  if (!done) {
    // The status arrived (no status is ever refused here) but the body did not, whole.
    if (done.error().stage == StreamFailure::Stage::NoResponse) return fail(std::move(done.error().error));
    response.body_error = std::move(done.error().error);
  }
  return response;
}

Result<HttpResponse> WebClient::get(const std::string& url, const Headers& headers) {
  HttpRequest r;
  r.url = url;
  r.headers = headers;
  return send(r);
}

std::expected<void, StreamFailure> WebClient::get_stream(const std::string& url,
                                                         const std::function<Status(long)>& on_status,
                                                         const std::function<Status(std::string_view)>& on_data) {
  HttpRequest r;
  r.url = url;
  return exchange(r, false, on_status, on_data);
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

HttpRequest form_request(std::string url, const std::vector<std::pair<std::string, std::string>>& pairs) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = form_encode(pairs);
  r.content_type = "application/x-www-form-urlencoded";
  return r;
}

HttpRequest json_request(std::string url, std::string json_text) {
  HttpRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(json_text);
  r.content_type = "application/json";
  return r;
}

std::optional<Origin> url_origin(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  Origin o;
  o.scheme = ascii_lower(url.substr(0, colon));
  if (o.scheme == "http") o.port = 80;
  else if (o.scheme == "https") o.port = 443;
  else return std::nullopt;
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // Drop any user information.
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t c = rest.rfind(':'); c != std::string_view::npos) {
    host = rest.substr(0, c);
    port = rest.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  o.host = ascii_lower(host);
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return std::nullopt;
    o.port = value;
  }
  return o;
}

std::string origin_text(const Origin& origin) { return fmt("{}://{}:{}", origin.scheme, origin.host, origin.port); }

Status redirect_allowed(const std::string& from, const std::string& to, Redirects policy) {
  const auto target = url_origin(to);
  if (!target) return fail("refused a redirect to an address that is not http or https");
  if (policy == Redirects::SameOrigin) {
    const auto source = url_origin(from);
    if (!source || !(*source == *target)) return fail(fmt("refused a redirect to another site ({})", origin_text(*target)));
  }
  return {};
}

}  // namespace orvik
