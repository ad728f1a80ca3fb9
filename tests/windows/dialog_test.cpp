// The common open-file dialog, driven from a second thread as a person would: type a name and
// press Open, or press Cancel. Needs a display (Xvfb under Wine).
#include <gtest/gtest.h>
#include <windows.h>
#include <dlgs.h>

#include <chrono>
#include <fstream>
#include <future>

#include "base/text.h"
#include "platform/dialog.h"
#include "support.h"

namespace orvik::platform {
namespace {

// The visible dialog box of this process, or null.
HWND find_dialog() {
  struct Search {
    DWORD process;
    HWND found;
  } search{::GetCurrentProcessId(), nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        wchar_t kind[16] = {};
        ::GetClassNameW(window, kind, 16);
        if (process != s->process || std::wstring_view(kind) != L"#32770" || !::IsWindowVisible(window)) return TRUE;
        s->found = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Shows the dialog on another thread, lets `act` handle it, and returns what it gave.
Result<std::optional<std::string>> pick_and(void (*act)(HWND, const std::wstring&), const std::wstring& text = {}) {
  auto picked = std::async(std::launch::async, pick_java_program);
  HWND dialog = nullptr;
  for (int i = 0; i < 1000 && dialog == nullptr; ++i) {
    ::Sleep(20);
    dialog = find_dialog();
  }
  if (dialog == nullptr) return fail("no dialog appeared");
  act(dialog, text);
  if (picked.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("the dialog did not close");
  return picked.get();
}

TEST(Dialog, CancelGivesNothing) {
  auto picked = pick_and([](HWND dialog, const std::wstring&) { ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
  ASSERT_TRUE(picked) << picked.error().full_text();
  EXPECT_EQ(*picked, std::nullopt);
}

TEST(Dialog, ChosenProgramComesBackAsUtf8) {
  test::TempFolder folder;
  const std::filesystem::path java = folder.path() / test::u8("Java 日本 ü") / L"javaw.exe";
  std::filesystem::create_directories(java.parent_path());
  std::ofstream(java) << "MZ";
  auto picked = pick_and(
      [](HWND dialog, const std::wstring& path) {
        // The file name box: a combo box in the Explorer-style dialog, an edit box in others.
        for (const int id : {cmb13, edt1})
          if (HWND box = ::GetDlgItem(dialog, id)) ::SendMessageW(box, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      },
      java.native());
  ASSERT_TRUE(picked) << picked.error().full_text();
  ASSERT_TRUE(*picked);
  EXPECT_EQ(**picked, path_text(java));
}

}  // namespace
}  // namespace orvik::platform
