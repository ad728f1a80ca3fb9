#pragma once
// The drawing primitives and controls the pages are made of: labels in the launcher's fonts,
// text buttons in the launcher's button styles, heading rows, separators, rules on whole
// pixels, and the thin scroll marks. Each control is recorded in the frame (where it went, for
// tests and benchmarks) and, on a page, joins the keyboard focus order.
#include <string>
#include <string_view>

#include <imgui.h>

#include "ui/focus.h"
#include "ui/fonts.h"
#include "ui/pages.h"
#include "ui/theme.h"

namespace orvik::ui {

/// How long a control that has just taken another's place ignores presses, in seconds: a
/// double click on Cancel must not start a new sign-in on the Microsoft button that replaces it.
inline constexpr double kSettleSeconds = 0.5;

/// A `thickness` stroke lying wholly inside the rectangle (the toolkit strokes a rectangle half
/// a pixel inside the corners it is given, centred on that path).
void stroke_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, float thickness);
/// The same stroke wholly outside the rectangle.
void stroke_outside(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, float thickness);
/// A horizontal line covering whole pixel rows: `thickness` rows from `top` down (both rounded to
/// whole pixels), from `left` to `right`.
void rule(ImDrawList* dl, float left, float right, float top, float thickness, ImU32 colour);
/// The scroll position of a scrolled area as a thin rounded mark in the strip from `top` to
/// `bottom` at `x` (its left edge), `width` wide. Nothing when everything fits.
void scroll_mark(ImDrawList* dl, float x, float top, float bottom, float width, float scroll, float scroll_max);

/// One frame's drawing context: the fonts and content scale, the frame being recorded, the
/// keyboard focus, the page being drawn and the column its controls are laid out in.
class Widgets {
 public:
  Widgets(WindowFrame& frame, Focus& focus);

  float px(float points) const { return points * scale_; }
  const LauncherFonts& fonts() const { return fonts_; }

  /// The following controls belong to `page`; their painting may reach beyond their own child
  /// window as far as the rectangle `reach` (the body inside its border).
  void begin_page(Page page, ImVec2 reach_min, ImVec2 reach_max);
  void end_page();
  /// Lets `dl` paint anywhere within the page's reach until `end_reach`.
  void begin_reach(ImDrawList* dl) const { dl->PushClipRect(reach_min_, reach_max_, false); }
  static void end_reach(ImDrawList* dl) { dl->PopClipRect(); }

  /// The right end of the column the controls are laid out in, in screen coordinates.
  float column_right() const { return column_right_; }
  void set_column_right(float right) { column_right_ = right; }
  /// The width from the cursor to the column's right end.
  float room() const;

  /// Vertical space on top of the toolkit's spacing after the previous item.
  void space(float points);

  void text(ImFont* font, ImU32 colour, std::string_view line, bool wrap = false);
  /// Centred in the column; too long for one line, it wraps over the column's width instead.
  void centered_text(ImFont* font, ImU32 colour, std::string_view line);
  void heading(std::string_view line) { text(fonts_.body, colour::kBrightText, line); }
  void hint(std::string_view line, bool wrap = false) { text(fonts_.text, colour::kDimText, line, wrap); }
  void detail(std::string_view line) { text(fonts_.detail, colour::kDimText, line, true); }

  /// The width a text button takes: its text with the frame's padding, at least the style's.
  float button_width(const char* label, const ButtonLook& look, ImFont* font = nullptr) const;
  /// A text button, recorded as `name` and pressed by Space and Enter. Disabled, it keeps its
  /// fill and reads in its disabled text. Returns whether it was pressed (never while disabled).
  bool button(const char* name, const char* label, const ButtonLook& look, ImVec2 size = {0.0f, 0.0f},
              bool enabled = true, ImFont* font = nullptr);
  /// A one-line text field as wide as `width`, its frame on whole pixels. Returns whether it
  /// let go of the keyboard this frame.
  bool text_field(const char* name, std::string& value, float width, bool enabled = true);

  /// The padding that puts a frame drawn by the toolkit (text field, slider, check box) around
  /// `font` on whole pixels; pushed until `pop_whole_frame`.
  void push_whole_frame(ImFont* font) const;
  static void pop_whole_frame() { ImGui::PopStyleVar(); }

  /// A row 30 points high: a heading on the left, `right_width` points at the right end drawn by
  /// `right` with the cursor placed there.
  template <class Right>
  void heading_row(std::string_view title, float right_width, Right&& right) {
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float room_now = room();
    ImGui::SetCursorScreenPos({row.x, row.y + (px(30) - fonts_.body->FontSize) * 0.5f});
    heading(title);
    ImGui::SetCursorScreenPos({row.x + room_now - right_width, row.y});
    right();
  }

  /// 10 points, a rule with 6 points of spacing, 10 points.
  void separator();

  /// Notes the control just drawn; with a `kind` it joins the focus order of the page.
  void record(const char* name, bool enabled = true, Stop kind = Stop::None);
  /// The steps the arrow keys move the slider just drawn.
  int slider_steps() const { return focus_.slider_steps(); }

  /// Whether `occupant`, the control now shown in `slot` (a place that different controls take
  /// in turn), has been there for `kSettleSeconds`; until then it ignores presses. The first
  /// occupant of a slot is settled at once.
  bool settled(const char* slot, const char* occupant) const;

 private:
  WindowFrame& frame_;
  Focus& focus_;
  LauncherFonts fonts_;
  float scale_;
  Page page_ = Page::None;
  ImVec2 reach_min_, reach_max_;
  float column_right_ = 0.0f;
};

}  // namespace orvik::ui
