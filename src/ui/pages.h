#pragma once
// The window's contents: the body with its drawn title bar, the home page with Launch and the
// settings page, and the slide between the two. Drawn with Dear ImGui into the current frame;
// every change goes to `LauncherApp` and its operations.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/app.h"

namespace orvik::ui {

/// Requests the drawn title bar makes of the native window.
struct WindowCommands {
  /// The pointer was pressed on the title strip: remember where the pointer and window are.
  std::function<void()> begin_move;
  /// The press goes on: put the window where the pointer has taken it since `begin_move`.
  std::function<void()> follow_move;
  std::function<void()> minimize;
  std::function<void()> close;
};

/// A control as drawn in the last frame, in window coordinates.
struct DrawnControl {
  std::string name;
  ImVec2 min;
  ImVec2 max;
  bool enabled = true;

  ImVec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
};

/// What one frame drew: where each control went, which pages were painted, and whether the
/// page slide still moves (the window then wants another frame soon).
///
/// Control names: "title_strip", "minimize", "close"; home page "settings", "launch";
/// settings page "back", "microsoft", "cancel", "offline_name", "sign_out", "open_link",
/// "cancel_login", "memory", "bundled_java", "java_path", "browse", "folder_data",
/// "folder_packs", "folder_logs", "log_toggle", "log_list".
///
/// Keyboard: Tab and Shift+Tab move the focus through the controls of the page in view in
/// reading order (the title bar's buttons and the log list are left out), wrapping at both
/// ends and skipping disabled controls; a text field reached by Tab is ready for typing, and
/// leaving it by Tab counts as leaving it by any other means. Enter, like Space, presses the
/// focused button or toggles the focused check box.
struct WindowFrame {
  float slide = 0.0f;  ///< 0: the home page at rest, 1: the settings page at rest
  bool home_drawn = false;
  bool settings_drawn = false;
  bool animating = false;
  std::vector<DrawnControl> controls;
  /// The control that holds the keyboard focus once this frame's keys are handled (empty:
  /// none), and whether its focus ring is shown (after keyboard use, not after a click).
  std::string focused;
  bool focus_shown = false;

  const DrawnControl* find(std::string_view name) const;
};

/// How long the pages take to slide from one to the other, in seconds.
inline constexpr float kPageSlideSeconds = 0.18f;

/// The address shown with the device code (the page where the player enters it).
inline constexpr const char* kDeviceLoginAddress = "www.microsoft.com/link";

/// The launcher's look for the toolkit's own widgets (text fields, slider, check box,
/// scroll bars), with every size multiplied by `scale`.
void apply_launcher_style(ImGuiStyle& style, float scale);

/// Draws the whole window into the current frame (between ImGui::NewFrame and ImGui::Render),
/// using the fonts of `current_fonts()`. The page slide keeps its position in the current
/// ImGui context, so it carries over from frame to frame.
WindowFrame draw_window(LauncherApp& app, const WindowCommands& commands);

}  // namespace orvik::ui
