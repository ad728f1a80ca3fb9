#pragma once
// The settings page: Back, then in a scrolled card the account (Microsoft sign-in or the offline
// name, the device code of a running sign-in), memory, Java, folder shortcuts and the status with
// the log.
#include <imgui.h>

#include "ui/app.h"
#include "ui/widgets.h"

namespace orvik::ui {

/// Draws the settings page at the cursor, `size` large (the window's content area).
void draw_settings_page(Widgets& ui, LauncherApp& app, ImVec2 size);

}  // namespace orvik::ui
