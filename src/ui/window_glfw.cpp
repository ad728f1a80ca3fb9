#include "ui/window.h"

#include <cstdio>

namespace orvik::ui {

int run_window() {
  std::fputs("Error: the window is not built yet\n", stderr);
  return 1;
}

}  // namespace orvik::ui
