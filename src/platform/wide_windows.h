#pragma once
// Inside the launcher text is UTF-8; the Windows API speaks UTF-16. The one conversion between
// the two, and Windows error codes as failures. For the platform layer's Windows files only.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvik::platform {

/// UTF-16 for UTF-8 text; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);

/// UTF-8 for UTF-16 text; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

/// UTF-8 for UTF-16 text, or nothing when it holds an unpaired surrogate.
std::optional<std::string> narrow_exact(std::wstring_view utf16);

/// A failure for a Windows error code: the system's message and the number, for example
/// "The system cannot find the file specified. (os error 2)".
Error windows_error(unsigned long code);

/// windows_error for the calling thread's last error (GetLastError).
Error last_windows_error();

}  // namespace orvik::platform
