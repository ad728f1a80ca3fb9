#include "platform/dialog.h"

#include <windows.h>
#include <commdlg.h>

#include <vector>

#include "base/text.h"
#include "platform/wide_windows.h"

namespace orvik::platform {

Result<std::optional<std::string>> pick_java_program() {
  // Room for a long path; the dialog reports FNERR_BUFFERTOOSMALL for anything longer.
  std::vector<wchar_t> file(32768, L'\0');
  // Pairs of description and pattern, each ending with a NUL, the list with a second one.
  static constexpr wchar_t kFilter[] = L"Java executable\0*.exe\0";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = ::GetActiveWindow();  // the launcher's window, when called from its thread
  dialog.lpstrFilter = kFilter;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  // No title of its own: the system's ("Open") names it.
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY |
                 OFN_DONTADDTORECENT;
  if (::GetOpenFileNameW(&dialog)) return std::optional<std::string>(narrow(file.data()));
  // No extended error: the user cancelled or closed the dialog.
  const DWORD error = ::CommDlgExtendedError();
  if (error == 0) return std::optional<std::string>();
  return fail("the file dialog failed", Error(fmt("common dialog error {}", error)));
}

}  // namespace orvik::platform
