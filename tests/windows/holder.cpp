// Holds files open the way other programs do while the launcher works, for the launcher's tests
// under Wine (tests/app/wine_files_test.cpp):
//
//   holder.exe hold READY STOP [--read FILE...] [--read-write FILE...] [--write FILE...]
//     As a running game: opens each FILE after --read sharing reading only (the native libraries
//     its loader keeps), each after --read-write sharing reading and writing (the jars Java keeps
//     open); as another launcher at work on its files: each after --write for reading, writing
//     and deletion, sharing all three. Writes READY, and keeps them until STOP exists (two
//     minutes at most).
//   holder.exe scan FILE SIZE MS REPORT
//     As a virus scanner: waits for FILE to appear, opens it sharing reading and writing but not
//     deletion, writes "opened" to REPORT, waits until the file has SIZE bytes, keeps it MS
//     milliseconds more, lets go and adds "released" to REPORT.
//
// Ends with 0 when it did what it was asked, 1 otherwise (with the reason on standard error).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kPatienceMs = 120'000;

bool write_text(const std::wstring& path, const char* text, bool append) {
  const HANDLE file = ::CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
  ::CloseHandle(file);
  return ok;
}

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

int hold(int argc, wchar_t** argv) {
  if (argc < 4) return 1;
  const std::wstring ready = argv[2], stop = argv[3];
  std::vector<HANDLE> held;
  DWORD access = GENERIC_READ;
  DWORD share = FILE_SHARE_READ;
  for (int i = 4; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--read") {
      access = GENERIC_READ;
      share = FILE_SHARE_READ;
      continue;
    }
    if (arg == L"--read-write") {
      access = GENERIC_READ;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      continue;
    }
    if (arg == L"--write") {
      access = GENERIC_READ | GENERIC_WRITE | DELETE;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      continue;
    }
    const HANDLE file = ::CreateFileW(arg.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      std::fprintf(stderr, "cannot open %ls: error %lu\n", arg.c_str(), ::GetLastError());
      return 1;
    }
    held.push_back(file);
  }
  if (!write_text(ready, "ready\n", false)) return 1;
  const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
  while (!exists(stop) && ::GetTickCount64() < deadline) ::Sleep(20);
  for (HANDLE h : held) ::CloseHandle(h);
  return 0;
}

int scan(int argc, wchar_t** argv) {
  if (argc < 6) return 1;
  const std::wstring path = argv[2], report = argv[5];
  const long long size = std::wcstoll(argv[3], nullptr, 10);
  const DWORD hold_ms = static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10));
  const ULONGLONG deadline = ::GetTickCount64() + kPatienceMs;
  HANDLE file = INVALID_HANDLE_VALUE;
  while (file == INVALID_HANDLE_VALUE && ::GetTickCount64() < deadline) {
    file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) ::Sleep(1);
  }
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "%ls never appeared\n", path.c_str());
    return 1;
  }
  if (!write_text(report, "opened\n", false)) return 1;
  LARGE_INTEGER now{};
  while (::GetFileSizeEx(file, &now) && now.QuadPart < size && ::GetTickCount64() < deadline) ::Sleep(1);
  ::Sleep(hold_ms);
  ::CloseHandle(file);
  return write_text(report, "released\n", true) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc >= 2 && std::wstring(argv[1]) == L"hold") return hold(argc, argv);
  if (argc >= 2 && std::wstring(argv[1]) == L"scan") return scan(argc, argv);
  std::fprintf(stderr, "usage: holder.exe hold READY STOP [--read FILE...] [--read-write FILE...] [--write FILE...]\n"
                       "       holder.exe scan FILE SIZE MS REPORT\n");
  return 1;
}
