#include "platform/opener.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "core/text.h"
#include "platform/opener_common.h"
#include "platform/wide_windows.h"

namespace orvik::platform {

namespace {

// Starts whatever the shell's "open" action runs for `info` (a text or an item filled in by the
// caller), without waiting for it.
Status shell_open(SHELLEXECUTEINFOW& info) {
  // The shell's handlers may be COM objects; a thread that already chose another COM model
  // keeps it (RPC_E_CHANGED_MODE), which the shell copes with.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  info.cbSize = sizeof info;
  info.fMask |= SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.nShow = SW_SHOWNORMAL;
  const bool opened = ::ShellExecuteExW(&info);
  const DWORD error = opened ? ERROR_SUCCESS : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!opened) return fail(windows_error(error));
  return {};
}

}  // namespace

Status open_in_browser(const std::string& url) {
  if (auto checked = check_web_address(url); !checked) return checked;
  // The browser's registered command puts the address between double quotes; a quote, a
  // space or a control character in it could end that and add arguments of its own. A valid
  // address has them percent-encoded.
  for (const char c : url)
    if (c == '"' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
      return fail("refusing to open an address with spaces, quotes or control characters");
  const std::wstring address = widen(url);
  SHELLEXECUTEINFOW info{};
  info.lpFile = address.c_str();
  if (auto opened = shell_open(info); !opened) return fail("failed to open the browser", opened.error());
  return {};
}

Status open_folder(const std::filesystem::path& folder) {
  auto absolute = existing_folder(folder);
  if (!absolute) return fail(absolute.error());
  // The folder goes to the shell as an item, not as text: the shell would expand %NAME% in a
  // path given as text, and an item found as a folder stays one, so a file put in its place
  // meanwhile is not run.
  const std::string context = fmt("failed to open {}", path_text(*absolute));
  PIDLIST_ABSOLUTE item = nullptr;
  if (const HRESULT found = ::SHParseDisplayName(absolute->c_str(), nullptr, &item, 0, nullptr); FAILED(found))
    return fail(context, windows_error(static_cast<unsigned long>(found)));
  SHELLEXECUTEINFOW info{};
  info.fMask = SEE_MASK_IDLIST;
  info.lpIDList = item;
  auto opened = shell_open(info);
  ::CoTaskMemFree(item);
  if (!opened) return fail(context, opened.error());
  return {};
}

}  // namespace orvik::platform
