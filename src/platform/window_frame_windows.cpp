#include "platform/window_frame.h"

#include <windows.h>
#include <dwmapi.h>

namespace orvik::platform {

namespace {
// DWMWA_WINDOW_CORNER_PREFERENCE and DWMWCP_ROUND, by value: older SDK headers lack the names.
constexpr DWORD kCornerPreference = 33;
constexpr DWORD kRound = 2;
}  // namespace

void request_rounded_corners(std::intptr_t native_window) {
  const HWND window = reinterpret_cast<HWND>(native_window);
  if (window == nullptr) return;
  const DWORD preference = kRound;
  // Systems before Windows 11 answer E_INVALIDARG; they keep square corners.
  (void)::DwmSetWindowAttribute(window, kCornerPreference, &preference, sizeof preference);
}

}  // namespace orvik::platform
