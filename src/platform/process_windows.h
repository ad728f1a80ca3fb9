#pragma once
// How process_windows.cpp turns a program and its arguments into a Windows command line,
// exposed so that the quoting can be checked case by case.
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvik::platform {

/// `argument` written so that the Microsoft C runtime's parser (and CommandLineToArgvW) reads
/// it back as exactly one argument with the same text.
std::wstring quote_argument(std::wstring_view argument);

/// The command line that starts `program` with `args`: the program in double quotes, then
/// each argument quoted as needed, separated by single spaces. Fails for a program that is
/// empty or holds a double quote, and for text holding a NUL character.
Result<std::wstring> command_line(std::wstring_view program, std::span<const std::wstring> args);

}  // namespace orvik::platform
