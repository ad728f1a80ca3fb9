#pragma once
// Failures as values: a message over an optional cause, shown as one text joined with ": ".
#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace orvik {

/// A failure: a context message over the failure it wraps, if any.
class Error {
 public:
  /// Messages longer than kMaxMessage are cut: whatever a document or a server puts into one,
  /// the line that shows it stays of a readable size.
  explicit Error(std::string message);
  static constexpr std::size_t kMaxMessage = 32 * 1024;

  /// Wraps this failure under a new context message.
  Error context(std::string message) const&;
  Error context(std::string message) &&;

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  /// The outermost message, then ": " and each cause in turn down the chain.
  std::string full_text() const;

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
/// A failure `message` over `cause`.
inline std::unexpected<Error> fail(std::string message, Error cause) {
  return std::unexpected(std::move(cause).context(std::move(message)));
}

/// The operating system's message for an error code, with its number, e.g.
/// "No such file or directory (os error 2)".
Error os_error(const std::error_code& code);
/// os_error for the calling thread's last errno.
Error last_os_error();

}  // namespace orvik
