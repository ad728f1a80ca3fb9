#include "launch/java_paths.h"

#include <vector>

#include "base/text.h"
#include "platform/code_page.h"

namespace orvik {

namespace fs = std::filesystem;

namespace {

// The path's components with, for each, the path up to and including it.
std::vector<fs::path> prefixes(const fs::path& path) {
  std::vector<fs::path> out;
  fs::path prefix;
  for (const fs::path& part : path) {
    prefix /= part;
    out.push_back(prefix);
  }
  return out;
}

bool name_fits(const fs::path& prefix, const PathForms& forms) { return forms.fits(path_text(prefix.filename())); }

// The short form of `path`, shortened only down to its last component that does not fit;
// nothing unless the result fits.
std::optional<std::string> shortened(const fs::path& path, const PathForms& forms) {
  const std::vector<fs::path> parts = prefixes(path);
  std::size_t last = parts.size();
  for (std::size_t i = 0; i < parts.size(); ++i)
    if (!name_fits(parts[i], forms)) last = i;
  if (last == parts.size()) return std::nullopt;
  auto head = forms.short_form(parts[last]);
  if (!head) return std::nullopt;
  const std::string text = path_text(*head / path.lexically_relative(parts[last]));
  if (!forms.fits(text)) return std::nullopt;
  return text;
}

// `path` relative to `base` when it lies inside it; nothing unless the result fits.
std::optional<std::string> relative(const fs::path& path, const fs::path& base, const PathForms& forms) {
  const fs::path rel = path.lexically_relative(base);
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  std::string text = path_text(rel);
  if (!forms.fits(text)) return std::nullopt;
  return text;
}

// The failure for a path no form of which fits. It names the outermost part whose name does
// not fit, below `working_dir` when the path lies inside it (the part that kept the relative
// form from fitting).
Error does_not_fit(const fs::path& path, const fs::path& working_dir, const PathForms& forms) {
  const std::vector<fs::path> parts = prefixes(path);
  std::size_t first = 0;
  if (!working_dir.empty()) {
    const fs::path rel = path.lexically_relative(working_dir);
    if (!rel.empty() && *rel.begin() != "..") first = prefixes(working_dir).size();
  }
  fs::path outermost = path;
  for (std::size_t i = first; i < parts.size(); ++i) {
    if (!name_fits(parts[i], forms)) {
      outermost = parts[i];
      break;
    }
  }
  return Error(fmt("{} has a name that cannot be written in the system's code page ({}) and no short (8.3) name "
                   "to stand in for it",
                   outermost, forms.code_page))
      .context(fmt("Java cannot be given {}", path));
}

}  // namespace

PathForms PathForms::system() {
  return {platform::fits_ansi_code_page, platform::short_path, platform::ansi_code_page()};
}

Result<std::string> java_path_argument(const fs::path& path, const fs::path& working_dir, const PathForms& forms) {
  const std::string text = path_text(path);
  if (forms.fits(text)) return text;
  if (auto s = shortened(path, forms)) return *s;
  if (auto r = relative(path, working_dir, forms)) return *r;
  return fail(does_not_fit(path, working_dir, forms));
}

Result<std::string> java_program_argument(const std::string& program, const PathForms& forms) {
  if (forms.fits(program)) return program;
  const fs::path path = utf8_path(program);
  // A bare name is looked for by the system; what it finds is not ours to rename.
  if (!path.has_parent_path()) return program;
  if (auto s = shortened(path, forms)) return *s;
  return fail(does_not_fit(path, {}, forms));
}

}  // namespace orvik
