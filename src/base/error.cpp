#include "base/error.h"

#include <cerrno>

#include "base/text.h"

namespace orvik {

Error::Error(std::string message) : message_(std::move(message)) {
  if (message_.size() > kMaxMessage) message_ = clip_text(message_, kMaxMessage);
}

Error Error::context(std::string message) const& {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

Error Error::context(std::string message) && {
  Error outer(std::move(message));
  outer.cause_ = std::make_shared<const Error>(std::move(*this));
  return outer;
}

std::string Error::full_text() const {
  std::string text = message_;
  for (const Error* e = cause_.get(); e != nullptr; e = e->cause_.get()) {
    text += ": ";
    text += e->message_;
  }
  return text;
}

Error os_error(const std::error_code& code) {
  return Error(code.message() + " (os error " + std::to_string(code.value()) + ")");
}

Error last_os_error() { return os_error(std::error_code(errno, std::system_category())); }

}  // namespace orvik
