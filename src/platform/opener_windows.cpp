#include "platform/opener.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "base/text.h"
#include "platform/opener_common.h"
#include "platform/wide_windows.h"

namespace orvik::platform {

namespace {

// COM for the calling thread while the shell is asked: parsing a folder and starting its
// handlers may go through COM objects. A thread that already chose another COM model keeps
// it (RPC_E_CHANGED_MODE), which the shell copes with.
class ComScope {
 public:
  ComScope() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

// Starts whatever the shell's "open" action runs for `info` (a text or an item filled in by the
// caller), without waiting for it.
Status shell_open(SHELLEXECUTEINFOW& info) {
  info.cbSize = sizeof info;
  info.fMask |= SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return fail(last_windows_error());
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
  const ComScope com;
  SHELLEXECUTEINFOW info{};
  info.lpFile = address.c_str();
  if (auto opened = shell_open(info); !opened) return fail("failed to open the browser", opened.error());
  return {};
}

Status open_folder(const std::filesystem::path& folder) {
  auto absolute = existing_folder(folder);
  if (!absolute) return fail(absolute.error());
  // The folder goes to the shell as a parsed item rather than as text, which a shell may read
  // further (Wine's expands %NAME% in it).
  const std::string context = fmt("failed to open {}", path_text(*absolute));
  const ComScope com;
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
