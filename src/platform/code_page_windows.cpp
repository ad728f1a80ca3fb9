#include "platform/code_page.h"

#include <windows.h>

#include <climits>
#include <cwchar>
#include <string>

#include "platform/wide_windows.h"

namespace orvik::platform {

namespace {

// `wide` in the code page `page`, with whether a character had to be replaced by the
// default character; nothing when the conversion itself fails.
std::optional<std::string> to_code_page(UINT page, DWORD flags, std::wstring_view wide, BOOL& used_default) {
  const int length = static_cast<int>(wide.size());
  used_default = FALSE;
  const int size = ::WideCharToMultiByte(page, flags, wide.data(), length, nullptr, 0, nullptr, &used_default);
  if (size <= 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  used_default = FALSE;
  if (::WideCharToMultiByte(page, flags, wide.data(), length, bytes.data(), size, nullptr, &used_default) != size)
    return std::nullopt;
  return bytes;
}

// The ANSI code page of a program that does not ask for another: the system's. The launcher
// itself asks for UTF-8 in its manifest, so its own GetACP() says nothing about Java's.
UINT system_code_page() {
  wchar_t value[16] = {};
  DWORD size = sizeof value;
  if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage", L"ACP",
                     RRF_RT_REG_SZ, nullptr, value, &size) == ERROR_SUCCESS) {
    const unsigned long page = std::wcstoul(value, nullptr, 10);
    if (page > 0 && ::IsValidCodePage(static_cast<UINT>(page))) return static_cast<UINT>(page);
  }
  DWORD page = 0;
  if (::GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&page), sizeof page / sizeof(wchar_t)) > 0 &&
      page > 0 && ::IsValidCodePage(page))
    return page;
  return ::GetACP();
}

}  // namespace

bool fits_ansi_code_page(std::string_view text) {
  const std::wstring wide = widen(text);
  if (wide.empty()) return true;
  if (wide.size() > INT_MAX / 4) return false;
  const UINT page = system_code_page();
  // A system that uses UTF-8 as its ANSI code page can write every character.
  if (page == CP_UTF8) return true;
  BOOL used_default = FALSE;
  auto bytes = to_code_page(page, WC_NO_BEST_FIT_CHARS, wide, used_default);
  // The few code pages that take no flags are checked by the way back alone.
  if (!bytes && ::GetLastError() == ERROR_INVALID_FLAGS) bytes = to_code_page(page, 0, wide, used_default);
  if (!bytes || used_default) return false;
  // Read back as such a program reads it: every character must come back as it was.
  const int size = static_cast<int>(bytes->size());
  const int back_size = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes->data(), size, nullptr, 0);
  if (back_size <= 0) return false;
  std::wstring back(static_cast<std::size_t>(back_size), L'\0');
  if (::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes->data(), size, back.data(), back_size) != back_size)
    return false;
  return back == wide;
}

unsigned ansi_code_page() { return system_code_page(); }

std::optional<std::filesystem::path> short_path(const std::filesystem::path& path) {
  const DWORD needed = ::GetShortPathNameW(path.c_str(), nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring out(needed, L'\0');
  const DWORD length = ::GetShortPathNameW(path.c_str(), out.data(), needed);
  if (length == 0 || length >= needed) return std::nullopt;
  out.resize(length);
  return std::filesystem::path(out);
}

}  // namespace orvik::platform
