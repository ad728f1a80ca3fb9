#pragma once
// What each HTTP backend provides: one request, sent once. The backend follows no redirect
// and adds no header of its own choosing; it reports the answer's head (status, and where a
// 3xx answer points) before any body byte, then hands the body over piece by piece.
// common_http.cpp builds every request on this call: the headers that go out, the redirects,
// the limits of a body read whole. Only the backends (`*_linux.cpp`, `*_windows.cpp`) and
// common_http.cpp include this header.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"

namespace orvik {

/// The head of an answer, known before any of its body.
struct HttpHead {
  long status = 0;
  /// For a 3xx answer with a Location: the address it names, resolved against the request's.
  std::optional<std::string> location;
};

/// What a hop does with the body once the head is known.
enum class HopBody {
  Read,  ///< hand it to `on_data`, piece by piece
  Skip,  ///< nobody wants it (a redirect): the backend drops it as it sees fit
};

/// One request as the backend sends it.
struct HttpHop {
  const std::string& url;
  const std::string& method;
  /// Every header line to send besides the client's own user agent, checked already.
  const Headers& headers;
  /// Sent as the request body when set.
  const std::optional<std::string>& body;
  /// Whether the time-out bounds the whole exchange (a body read whole) or each wait (a stream).
  bool whole = true;
  /// Called once, when the head has arrived. A failure ends the hop at StreamFailure::Stage::Status.
  std::function<Result<HopBody>(const HttpHead&)> on_head;
  /// Each piece of a body being read. A failure ends the hop at StreamFailure::Stage::Body.
  std::function<Status(std::string_view)> on_data;
};

// A hop fails at Stage::NoResponse when no head arrived (connection, TLS, time-out, headers
// beyond kHeaderLimit), at Stage::Status when `on_head` refused, and at Stage::Body when the
// body broke off or `on_data` refused a piece; a transfer error after a skipped body is none.
// A hop that succeeds has called `on_head`.

/// The most the status line and headers of one answer may hold together; far beyond what any
/// service sends.
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
/// The failure of an answer whose headers outgrew kHeaderLimit.
Error header_limit_error();

}  // namespace orvik
