#pragma once
// What the launcher asks of the desktop about its own window's frame.
#include <cstdint>

namespace orvik::platform {

/// Asks the compositor to round the corners of the window `native_window` (Windows: its HWND;
/// the request is made to that window alone, whichever window has the focus). Whether it is
/// granted is not reported: a system without the feature keeps its corners. Nothing to do on
/// Linux.
void request_rounded_corners(std::intptr_t native_window);

}  // namespace orvik::platform
