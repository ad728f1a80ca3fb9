#pragma once
// The launcher window: opens it, runs it until it is closed, and returns the exit status
// (0 when closed normally, 1 when it could not be created, after "Error: ..." on stderr).

namespace orvik::ui {

int run_window();

}  // namespace orvik::ui
