// Stands in for java.exe in the launch tests under Wine, where the launcher cannot start a
// Linux program. Like the Java stand-in of the Linux tests, it records its working folder and
// every argument in launch-record.txt in the working folder (UTF-8, one "key=value" a line,
// written beside and renamed so a reader never sees half of it), writes one line to each
// output stream and sleeps until it is ended. With ORVIK_STANDIN_EXIT=N in its environment it
// writes a few lines and exits with status N at once instead.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/wide_windows.h"

namespace {

void write(HANDLE handle, std::string_view bytes) {
  DWORD written = 0;
  ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

}  // namespace

int wmain(int, wchar_t**) {
  wchar_t exit_code[32];
  if (::GetEnvironmentVariableW(L"ORVIK_STANDIN_EXIT", exit_code, 32) > 0) {
    for (int i = 0; i < 3; ++i) write(::GetStdHandle(STD_OUTPUT_HANDLE), "line " + std::to_string(i) + "\n");
    return static_cast<int>(std::wcstol(exit_code, nullptr, 10));
  }
  std::string record;
  wchar_t folder[32768];
  const DWORD n = ::GetCurrentDirectoryW(32768, folder);
  record += "cwd=" + orvik::platform::narrow(std::wstring_view(folder, n)) + "\n";
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) record += "arg=" + orvik::platform::narrow(args[i]) + "\n";
  ::LocalFree(args);

  const HANDLE part = ::CreateFileW(L"launch-record.txt.part", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (part == INVALID_HANDLE_VALUE) return 3;
  write(part, record);
  ::CloseHandle(part);
  if (!::MoveFileExW(L"launch-record.txt.part", L"launch-record.txt", MOVEFILE_REPLACE_EXISTING)) return 4;

  write(::GetStdHandle(STD_OUTPUT_HANDLE), "stand-in output stream\n");
  write(::GetStdHandle(STD_ERROR_HANDLE), "stand-in error stream\n");
  ::Sleep(600000);
  return 0;
}
