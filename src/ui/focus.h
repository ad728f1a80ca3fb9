#pragma once
// Keyboard focus across the window's pages: the Tab order, Enter and Space on buttons, the
// arrow keys on the memory slider, where the focus goes when a page or a control changes, and
// the focus ring. This is the only part of the window that reaches into the toolkit's private
// state (imgui_internal.h); everything else uses its public interface.
#include <cstddef>
#include <vector>

#include <imgui.h>

namespace orvik::ui {

struct WindowFrame;

/// The two pages of the window (None: the title bar and the body around them).
enum class Page { None, Home, Settings };

/// What a control does with the keyboard focus: nothing (left out of the Tab order), pressed
/// by Space and Enter (buttons, the check box), moved by the arrow keys (the slider), or typed
/// into (text fields).
enum class Stop { None, Press, Slider, Text };

/// One frame's keyboard focus. Made at the start of a frame; what it must remember from one
/// frame to the next it keeps in the toolkit's state storage.
///
/// - Tab and Shift+Tab move through the controls of the page in view in reading order (the
///   order they are drawn in), wrapping at both ends and skipping disabled controls. A text
///   field reached by Tab is ready for typing; leaving it by Tab counts as leaving it by any
///   other means.
/// - Enter, like Space, presses the focused button or toggles the focused check box; on the
///   slider both hold and let go of it, and Left and Right move it one step.
/// - When the page in view changes under the keyboard's focus, the focus goes to the first
///   control of the new page (Back on the settings page, the settings button on the home page),
///   its ring shown. No place in one page's order is ever carried to the other page.
/// - When the focused control gives way to another in the same page (Microsoft to Cancel, Sign
///   out to the name field), the control that takes its place in the order takes the focus.
/// - The keys act only while the focus ring shows (after keyboard use, not after a click).
class Focus {
 public:
  /// Before anything is drawn: takes this frame's keys.
  void begin_frame();
  /// The item just drawn, control `control` of the frame, joins the Tab order of `page`.
  void add_stop(Page page, Stop kind, bool enabled, std::size_t control);
  /// The steps (-1, 0 or +1) the arrow keys move the slider just drawn this frame.
  int slider_steps() const;
  /// After the frame: moves the focus as the keys and the page in view ask, and reports in
  /// `frame` where it is.
  void end_frame(Page shown, WindowFrame& frame);

  /// Paints the focus ring around the item just drawn when it has the focus, for controls that
  /// draw no frame of their own, with the corner radius of their shape.
  static void ring(float rounding);

 private:
  struct Target {
    ImGuiID id = 0;
    ImGuiID window = 0;  // the (child) window it was drawn in
    ImGuiID scope = 0;   // its focus scope in that window
    ImVec2 min, max;     // screen coordinates
    Page page = Page::None;
    Stop kind = Stop::Press;
    bool enabled = true;
    std::size_t control = 0;  // index in WindowFrame::controls
  };

  void give_focus(const Target& target, bool start_typing);

  std::vector<Target> stops_;  // this frame's Tab order, both pages
  int tab_ = 0;                // +1: Tab this frame, -1: Shift+Tab
  int nudge_ = 0;              // -1 / +1: the focused slider moves one step this frame
};

/// Items drawn between these two calls take no keyboard focus: the window's own buttons and the
/// title strip, where Space would close, minimize or move the window.
void begin_pointer_only();
void end_pointer_only();

}  // namespace orvik::ui
