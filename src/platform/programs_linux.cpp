#include "platform/programs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/folders.h"

namespace orvik::platform {

namespace {

bool regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view program, const std::filesystem::path& working_dir) {
  if (program.empty() || program.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path name{std::string(program)};
  if (program.find('/') != std::string_view::npos) {
    const std::filesystem::path file = name.is_absolute() ? name : working_dir / name;
    if (regular_file(file)) return file;
    return std::nullopt;
  }
  // As execvp searches: PATH, or the C library's own default when it is not set; an empty
  // entry is the current folder, which in the child is the working folder.
  const std::string path = env_var("PATH").value_or("/bin:/usr/bin");
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    const std::string entry = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::filesystem::path folder(entry.empty() ? "." : entry);
    if (folder.is_relative()) folder = working_dir / folder;
    const std::filesystem::path file = folder / name;
    if (regular_file(file) && ::access(file.c_str(), X_OK) == 0) return file;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace orvik::platform
