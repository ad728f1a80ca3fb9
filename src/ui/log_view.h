#pragma once
// The log as the settings page shows it: its lines broken to the width they are shown at, drawn
// with the part selected behind them, and selected with the pointer. The selection is the
// model of ui/log_selection.h, held in `LauncherApp`.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include <imgui.h>

#include "ui/app.h"

namespace orvik::ui {

/// One line as shown: bytes `begin` .. `end` of log line `line` (numbered over the run), and
/// whether it carries on a log line begun above (a wrapped or a further line of it).
struct ShownLine {
  std::uint64_t line = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
  bool continued = false;
};

/// Log lines from `from` (an index into `log`) to the end, broken where they hold a line feed
/// and at the last word that fits `width` (a continuation `indent` narrower), as the toolkit
/// wraps text; blanks where a line is broken are not shown.
std::vector<ShownLine> shown_lines(const std::deque<std::string>& log, std::uint64_t first_line, std::size_t from,
                                   ImFont* font, float width, float indent);

/// How selectable lines are laid out on screen.
struct LinesLayout {
  ImFont* font = nullptr;
  ImVec2 origin;       ///< the top-left corner of the first line
  float pitch = 0.0f;  ///< from one line's top to the next
  float indent = 0.0f; ///< how far a continued line starts to the right
  ImU32 colour = 0;
  float clip_top = -FLT_MAX;  ///< lines wholly outside these rows are not drawn
  float clip_bottom = FLT_MAX;
};

/// What the pointer did over selectable lines this frame.
struct LinesPointer {
  bool hovered = false;
  bool held = false;  ///< pressed in them and still down
  ImVec2 pointer;
};

/// Draws `lines` of `app.log` as laid out, the selected part behind them, and lets the pointer
/// select in them: a press places the selection, a drag extends it, a double press takes a
/// word and a triple press the whole log line; Shift with a press extends the selection. The
/// pointer is taken over `area_min` .. `area_max` (its own item, `id`, out of the keyboard's
/// order).
LinesPointer selectable_lines(LauncherApp& app, const char* id, std::span<const ShownLine> lines,
                              const LinesLayout& layout, ImVec2 area_min, ImVec2 area_max);

/// The keys of the log while no text field takes them: Ctrl+A selects it all, Ctrl+C copies
/// the selection. A press of the pointer anywhere but on the log (`pointer_on_log`) ends the
/// selection.
void log_keys(LauncherApp& app, bool pointer_on_log);

/// Puts `text` on the system's clipboard.
void copy_to_clipboard(const std::string& text);

}  // namespace orvik::ui
