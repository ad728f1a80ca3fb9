#pragma once
// The desktop's native file-open dialog.
#include <optional>
#include <string>

#include "base/error.h"

namespace orvik::platform {

/// Shows a modal file-open dialog for choosing the Java program (Linux: a file named "java";
/// Windows: "Java executable", *.exe) and waits for it. Returns the chosen file's full path as
/// text (parts that are not valid UTF-8 replaced by U+FFFD), nothing when the dialog was
/// cancelled, or a failure when no dialog is available or it could not be shown.
/// Linux: runs zenity, else kdialog, whichever is found first on the program search path.
Result<std::optional<std::string>> pick_java_program();

}  // namespace orvik::platform
