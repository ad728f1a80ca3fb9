// The HTTP client's one hop on WinHTTP. One session per client keeps the system's proxy
// settings and pools connections; WinHTTP's own redirects and cookie store are switched off,
// so a request carries only what it names and every redirect goes back to the common code. TLS
// is left to the system, which always verifies certificates: no security flag is ever lowered.
#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>

#include "base/text.h"
#include "platform/http.h"
#include "platform/http_backend.h"
#include "platform/wide_windows.h"

namespace orvik {

namespace {

using Clock = std::chrono::steady_clock;
using platform::narrow;
using platform::widen;

constexpr DWORD kPieceSize = 8192;

struct InternetCloser {
  void operator()(HINTERNET handle) const { ::WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// Windows' wording for the WinHTTP failures a request meets, for systems whose winhttp.dll
// carries no messages (Wine's does not).
const char* winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "The operation timed out";
    case ERROR_WINHTTP_INVALID_URL: return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "The server name or address could not be resolved";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "The operation was canceled";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "The connection with the server was terminated abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE: return "A security error occurred";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "A security error occurred";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "The certificate authority is invalid or incorrect";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "The date in the certificate is invalid or has expired";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "The host name in the certificate is invalid or does not match";
    default: return nullptr;
  }
}

// Socket errors that some WinHTTPs (Wine's) pass on as they are, and the WinHTTP errors that
// say the same: a time-out then reads as one.
DWORD as_winhttp_code(DWORD code) {
  constexpr DWORD kSocketAborted = 10053, kSocketReset = 10054, kSocketTimedOut = 10060, kSocketRefused = 10061;
  switch (code) {
    case kSocketTimedOut: return ERROR_WINHTTP_TIMEOUT;
    case kSocketRefused: return ERROR_WINHTTP_CANNOT_CONNECT;
    case kSocketAborted:
    case kSocketReset: return ERROR_WINHTTP_CONNECTION_ERROR;
    default: return code;
  }
}

// The system's message for a WinHTTP error (its codes have their texts in winhttp.dll), or
// the message for any other Windows error.
Error http_error(DWORD code) {
  code = as_winhttp_code(code);
  if (code < WINHTTP_ERROR_BASE || code > WINHTTP_ERROR_BASE + 999) return platform::windows_error(code);
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
      ::GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer, buffer != nullptr ? length : 0);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) text.remove_suffix(1);
  std::string message = narrow(text);
  if (buffer != nullptr) ::LocalFree(buffer);
  if (message.empty()) message = winhttp_text(code) != nullptr ? winhttp_text(code) : "WinHTTP failed";
  return Error(fmt("{} (WinHTTP error {})", message, code));
}

Error last_http_error() { return http_error(::GetLastError()); }

// How long each wait of a request may take: for a whole body, what is left of one time-out
// for the whole exchange; for a stream, the time-out for every wait.
class Budget {
 public:
  Budget(std::chrono::milliseconds timeout, bool whole)
      : each_(timeout), deadline_(whole ? std::optional(Clock::now() + timeout) : std::nullopt) {}

  // Applies the next wait's bound to `request`; fails with a time-out once nothing is left.
  Status apply(HINTERNET request) const {
    auto wait = each_;
    if (deadline_) {
      wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
      if (wait.count() <= 0) return fail(http_error(ERROR_WINHTTP_TIMEOUT));
    }
    // 0 would mean "no limit" to WinHTTP.
    const int ms = static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, INT_MAX));
    DWORD receive = static_cast<DWORD>(ms);
    if (!::WinHttpSetTimeouts(request, ms, ms, ms, ms) ||
        !::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &receive, sizeof receive))
      return fail(last_http_error());
    return {};
  }

 private:
  std::chrono::milliseconds each_;
  std::optional<Clock::time_point> deadline_;
};

// Where a request goes, split as WinHTTP takes it.
struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring object;  // path and query, without any fragment
};

Result<Address> parse_address(const std::string& url) {
  // Only ASCII goes out: spaces and other bytes are sent percent-encoded (UTF-8), and control
  // characters would start lines of their own in the request.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string ascii;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return fail("the address carries a control character");
    if (c == ' ' || c >= 0x80) {
      ascii += '%';
      ascii += hex[c >> 4];
      ascii += hex[c & 0x0F];
    } else {
      ascii += static_cast<char>(c);
    }
  }
  const std::wstring wide = widen(ascii);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength =
      static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return fail(last_http_error());
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return fail(http_error(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  Address a;
  a.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  a.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  a.port = parts.nPort;
  a.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  a.object += extra.substr(0, extra.find(L'#'));
  if (a.object.empty() || a.object.front() != L'/') a.object.insert(0, L"/");
  if (a.host.empty()) return fail(http_error(ERROR_WINHTTP_INVALID_URL));
  return a;
}

// The address a Location value names, read against the address that answered with it.
Result<std::string> resolve(const std::string& base, const std::wstring& location) {
  const std::wstring wide_base = widen(base);
  std::wstring out(2048, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD size = static_cast<DWORD>(out.size());
    const HRESULT hr = ::UrlCombineW(wide_base.c_str(), location.c_str(), out.data(), &size, 0);
    if (SUCCEEDED(hr)) {
      out.resize(size);
      return narrow(out);
    }
    if (hr != E_POINTER) break;
    out.resize(size + 1);
  }
  return fail(http_error(ERROR_WINHTTP_INVALID_URL));
}

std::optional<std::wstring> header(HINTERNET request, DWORD query) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  return value;
}

// The body length the response announces, when it announces one that will be kept to.
std::optional<std::uint64_t> announced_length(HINTERNET request, const std::string& method, long status) {
  if (method == "HEAD" || status == 204 || status == 304 || status < 200) return std::nullopt;
  if (header(request, WINHTTP_QUERY_TRANSFER_ENCODING)) return std::nullopt;
  const auto text = header(request, WINHTTP_QUERY_CONTENT_LENGTH);
  if (!text) return std::nullopt;
  const std::string value = narrow(*text);
  std::uint64_t length = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return length;
}

// One request that has its status: the handle to read its body from, and where it redirects.
struct Answer {
  Internet request;
  long status = 0;
  std::optional<std::string> redirect;
  std::optional<std::uint64_t> length;
};

// Reads the body of `answer` piece by piece into `sink`, each wait bounded by `budget`. A body
// that ends before the length it announced is a broken connection.
Status read_body(const Answer& answer, const Budget& budget, const std::function<Status(std::string_view)>& sink) {
  HINTERNET request = answer.request.get();
  char buffer[kPieceSize];
  std::uint64_t total = 0;
  for (;;) {
    if (auto st = budget.apply(request); !st) return st;
    DWORD got = 0;
    if (!::WinHttpReadData(request, buffer, sizeof buffer, &got)) return fail(last_http_error());
    if (got == 0) break;
    total += got;
    if (auto st = sink(std::string_view(buffer, got)); !st) return st;
  }
  if (answer.length && total < *answer.length) return fail(http_error(ERROR_WINHTTP_CONNECTION_ERROR));
  return {};
}

}  // namespace

struct WebClient::Impl {
  HttpSettings settings;
  Internet session;
  // WinHTTP keeps the connections of a session alive; one connection handle per server.
  std::map<std::pair<std::wstring, INTERNET_PORT>, Internet> servers;

  Result<HINTERNET> server(const Address& address) {
    auto& slot = servers[{address.host, address.port}];
    if (!slot) {
      slot.reset(::WinHttpConnect(session.get(), address.host.c_str(), address.port, 0));
      if (!slot) {
        Error e = last_http_error();
        servers.erase({address.host, address.port});
        return fail(std::move(e));
      }
    }
    return slot.get();
  }

  // Sends one request and waits for its status line and headers; fails when no response came.
  Result<Answer> ask(const std::string& url, const std::string& method, const std::wstring& headers,
                     const std::optional<std::string>& body, const Budget& budget) {
    auto address = parse_address(url);
    if (!address) return fail(address.error());
    auto connection = server(*address);
    if (!connection) return fail(connection.error());
    Answer answer;
    answer.request.reset(::WinHttpOpenRequest(*connection, widen(method).c_str(), address->object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              address->secure ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET request = answer.request.get();
    if (request == nullptr) return fail(last_http_error());
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled))
      return fail(last_http_error());
    // Where the system keeps to this limit it fails the response; the size is checked below
    // for systems that do not.
    DWORD header_limit = static_cast<DWORD>(kHeaderLimit);
    ::WinHttpSetOption(request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &header_limit, sizeof header_limit);

    if (auto st = budget.apply(request); !st) return fail(st.error());
    const DWORD length = body ? static_cast<DWORD>(body->size()) : 0;
    void* data = body ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA;
    if (!::WinHttpSendRequest(request, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              static_cast<DWORD>(headers.size()), data, length, length, 0))
      return fail(last_http_error());
    if (auto st = budget.apply(request); !st) return fail(st.error());
    if (!::WinHttpReceiveResponse(request, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW) return fail(header_limit_error());
      return fail(http_error(code));
    }
    if (const auto raw = header(request, WINHTTP_QUERY_RAW_HEADERS_CRLF); raw && raw->size() > kHeaderLimit)
      return fail(header_limit_error());

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(last_http_error());
    answer.status = static_cast<long>(status);
    if (answer.status >= 300 && answer.status < 400) {
      if (const auto location = header(request, WINHTTP_QUERY_LOCATION)) {
        auto next = resolve(url, *location);
        if (!next) return fail(next.error());
        answer.redirect = std::move(*next);
      }
    }
    answer.length = announced_length(request, method, answer.status);
    return answer;
  }
};

WebClient::WebClient() : impl_(std::make_unique<Impl>()) {}
WebClient::WebClient(WebClient&&) noexcept = default;
WebClient& WebClient::operator=(WebClient&&) noexcept = default;
WebClient::~WebClient() = default;

Result<WebClient> WebClient::build(const HttpSettings& settings) {
  WebClient client;
  client.impl_->settings = settings;
  const std::wstring agent = widen(settings.user_agent);
  // The system's proxy settings, automatic configuration included (Windows 8.1 and later);
  // older systems know only WinHTTP's own proxy setting.
  HINTERNET session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr)
    session = ::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) return fail(last_http_error());
  client.impl_->session.reset(session);
  return client;
}

std::expected<void, StreamFailure> WebClient::hop(const HttpHop& hop) {
  std::string lines;
  for (const auto& [name, value] : hop.headers) lines += name + ": " + value + "\r\n";
  const Budget budget(impl_->settings.timeout, hop.whole);
  auto answer = impl_->ask(hop.url, hop.method, widen(lines), hop.body, budget);
  if (!answer) return std::unexpected(StreamFailure{StreamFailure::Stage::NoResponse, answer.error()});
  auto use = hop.on_head(HttpHead{.status = answer->status, .location = answer->redirect});
  if (!use) return std::unexpected(StreamFailure{StreamFailure::Stage::Status, use.error()});
  if (*use == HopBody::Skip) return {};
  if (auto st = read_body(*answer, budget, hop.on_data); !st)
    return std::unexpected(StreamFailure{StreamFailure::Stage::Body, st.error()});
  return {};
}

}  // namespace orvik
