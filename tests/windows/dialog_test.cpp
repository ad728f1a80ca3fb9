// The common open-file dialog, driven from a second thread as a person would: type a name and
// press Open, or press Cancel. Needs a display (Xvfb under Wine).
#include <gtest/gtest.h>
#include <windows.h>
#include <commdlg.h>
#include <dlgs.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "base/text.h"
#include "platform/dialog.h"
#include "platform/wide_windows.h"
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

// The title of the dialog that `show` puts up on another thread; the dialog is then cancelled.
std::wstring title_of(std::function<void()> show) {
  auto shown = std::async(std::launch::async, std::move(show));
  HWND dialog = nullptr;
  for (int i = 0; i < 1000 && dialog == nullptr; ++i) {
    ::Sleep(20);
    dialog = find_dialog();
  }
  if (dialog == nullptr) return L"<no dialog appeared>";
  wchar_t title[256] = {};
  ::GetWindowTextW(dialog, title, 256);
  ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  if (shown.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return L"<the dialog did not close>";
  return title;
}

// The Java dialog names no title: it carries the one the system gives any open-file dialog.
TEST(Dialog, HasNoTitleOfItsOwn) {
  const std::wstring plain = title_of([] {
    wchar_t file[MAX_PATH] = {};
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.lpstrFile = file;
    dialog.nMaxFile = MAX_PATH;
    dialog.Flags = OFN_EXPLORER;
    ::GetOpenFileNameW(&dialog);
  });
  ASSERT_FALSE(plain.starts_with(L"<")) << narrow(plain);
  EXPECT_EQ(title_of([] { (void)pick_java_program(); }), plain);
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
