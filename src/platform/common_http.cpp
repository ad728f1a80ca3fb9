// The parts of the HTTP client that do not depend on the backend.
#include <charconv>

#include "base/text.h"
#include "platform/http.h"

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

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

Result<HttpResponse> WebClient::get(const std::string& url, const Headers& headers) {
  HttpRequest r;
  r.url = url;
  r.headers = headers;
  return send(r);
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
  o.scheme = lower_text(url.substr(0, colon));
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
  o.host = lower_text(host);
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

Status check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    for (unsigned char c : name)
      if (is_control(c) || c == ':' || c == ' ') return fail(fmt("header name {} is not valid", lossy_utf8(name)));
    for (unsigned char c : value)
      if (is_control(c) && c != '\t') return fail(fmt("header {} carries a control character", lossy_utf8(name)));
  }
  return {};
}

Error body_limit_error(std::size_t limit) { return Error(fmt("the answer is larger than {}", size_text(limit))); }

}  // namespace orvik
