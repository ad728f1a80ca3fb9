#pragma once
// The launcher window: opens it, runs it until it is closed, and returns the exit status
// (0 when closed normally, 1 when it could not be created, after "Error: ..." on stderr).
#include <functional>

#include "ui/app.h"

namespace orvik::ui {

/// Makes the window's state; called once, after the window exists.
using AppFactory = std::function<LauncherApp()>;

int run_window(const AppFactory& make_app);

}  // namespace orvik::ui
