#include "platform/programs.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/wide_windows.h"

namespace orvik::platform {

namespace {

bool regular_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The name's last part has an extension ("java.exe", not "java" nor "jdk1.8\bin\java").
bool has_extension(const std::wstring& name) {
  const std::size_t last = name.find_last_of(L"\\/:");
  const std::size_t dot = name.rfind(L'.');
  return dot != std::wstring::npos && (last == std::wstring::npos || dot > last);
}

// A whole path for `name` against the launcher's current folder.
std::optional<std::wstring> full_path(const std::wstring& name) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetFullPathNameW(name.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n);
  }
}

std::optional<std::wstring> search(const std::wstring& name) {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::SearchPathW(nullptr, name.c_str(), L".exe", static_cast<DWORD>(buffer.size()), buffer.data(),
                                  nullptr);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    buffer.resize(n);
  }
}

}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view program, const std::filesystem::path&) {
  if (program.empty() || program.find('\0') != std::string_view::npos) return std::nullopt;
  const std::wstring name = widen(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) {
    // Named with a folder: that file, read against the current folder as the system reads a
    // command line; without an extension the system may also try the name with ".exe".
    const auto full = full_path(name);
    if (!full) return std::nullopt;
    if (regular_file(*full)) return std::filesystem::path(*full);
    if (!has_extension(*full) && regular_file(*full + L".exe")) return std::filesystem::path(*full + L".exe");
    return std::nullopt;
  }
  const auto found = search(name);
  if (!found || !regular_file(*found)) return std::nullopt;
  return std::filesystem::path(*found);
}

}  // namespace orvik::platform
