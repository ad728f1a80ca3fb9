// The program the process tests start: it reports how it was started, on standard output.
//   args ARG...     each argument as Windows' parser (CommandLineToArgvW) and then as the C
//                   runtime's parser (wmain) read it, every one followed by a NUL byte, the two
//                   lists separated by one more NUL
//   cwd             its current folder
//   output N        N lines to standard output and N to standard error, alternating
//   exit CODE       ends with that exit code (decimal)
//   sleep MS        waits that many milliseconds, then ends with 0
//   leak HANDLE     writes "leak" to the handle with that (decimal) value, if it has one
//   console         "console" when it has a console window, else "no console"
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

void out(std::string_view bytes) { write(::GetStdHandle(STD_OUTPUT_HANDLE), bytes); }

void write_list(int argc, wchar_t** argv) {
  for (int i = 2; i < argc; ++i) {
    out(orvik::platform::narrow(argv[i]));
    out(std::string_view("\0", 1));
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring_view mode = argv[1];
  if (mode == L"args") {
    int count = 0;
    wchar_t** parsed = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    write_list(count, parsed);
    ::LocalFree(parsed);
    out(std::string_view("\0", 1));
    write_list(argc, argv);
  } else if (mode == L"cwd") {
    wchar_t folder[32768];
    const DWORD n = ::GetCurrentDirectoryW(32768, folder);
    out(orvik::platform::narrow(std::wstring_view(folder, n)));
  } else if (mode == L"output" && argc > 2) {
    const long lines = std::wcstol(argv[2], nullptr, 10);
    for (long i = 0; i < lines; ++i) {
      out("to standard output " + std::to_string(i) + "\n");
      write(::GetStdHandle(STD_ERROR_HANDLE), "to standard error " + std::to_string(i) + "\n");
    }
  } else if (mode == L"exit" && argc > 2) {
    ::ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
  } else if (mode == L"sleep" && argc > 2) {
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  } else if (mode == L"leak" && argc > 2) {
    write(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(std::wcstoll(argv[2], nullptr, 10))), "leak");
  } else if (mode == L"console") {
    out(::GetConsoleWindow() != nullptr ? "console" : "no console");
  } else {
    return 2;
  }
  return 0;
}
