#pragma once
// The home page: logo, client name, game version, status, progress bar, identity line, the
// settings button and the Launch button.
#include <imgui.h>

#include "ui/app.h"
#include "ui/widgets.h"

namespace orvik::ui {

/// Draws the home page at the cursor, `size` large (the window's content area).
void draw_home_page(Widgets& ui, LauncherApp& app, ImVec2 size);

}  // namespace orvik::ui
