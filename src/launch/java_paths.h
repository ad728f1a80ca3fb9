#pragma once
// The form in which the game's paths are handed to Java. Java 8 on Windows reads its command
// line in the system's ANSI code page and finds its own files through it: a path with a
// character outside that code page would reach it with question marks in their place.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvik {

/// What choosing a path's form asks of the system: the system's own answers, or a test's.
struct PathForms {
  /// Whether a text comes through the ANSI code page unchanged.
  std::function<bool(std::string_view)> fits;
  /// The short (8.3) form of an existing path, or nothing.
  std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)> short_form;
  /// The code page's number, for messages.
  unsigned code_page = 0;

  /// This system's answers (Linux: every path fits as it is).
  static PathForms system();
};

/// `path` in a form Java can open, in this order: the path as it is when it fits the code
/// page; otherwise its short form (only the components down to the last one that does not fit
/// are shortened) when that fits; otherwise its form relative to `working_dir`, the game's
/// working folder, when it lies inside it and that fits. Fails when none does, naming the
/// outermost part of the path whose name does not fit.
Result<std::string> java_path_argument(const std::filesystem::path& path, const std::filesystem::path& working_dir,
                                       const PathForms& forms);

/// The Java program in a form from which it finds its own files (it asks the system for its
/// own path through the code page, so no relative form will do): a bare name or a path that
/// fits as it is, otherwise the path's short form when that fits. Fails otherwise.
Result<std::string> java_program_argument(const std::string& program, const PathForms& forms);

}  // namespace orvik
