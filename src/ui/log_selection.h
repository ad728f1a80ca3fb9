#pragma once
// Text selected in the window's log, and the text that copying it gives. Toolkit-free: the
// settings page turns the pointer into places in the log (ui/log_view.*) and draws the
// selection; this is what a selection means.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace orvik::ui {

/// A place between two characters of the log: a line, numbered over the whole run (so that
/// trimming the oldest lines does not move it), and a byte offset into that line.
struct LogPlace {
  std::uint64_t line = 0;
  std::size_t offset = 0;

  auto operator<=>(const LogPlace&) const = default;
};

/// What is selected: everything between where the selection began and where it reaches now,
/// in either order. Nothing is selected while the two are the same place.
struct LogSelection {
  LogPlace anchor;
  LogPlace focus;
  /// What the press that began the selection took: a place, a word or a whole line. A drag
  /// from there keeps all of it and reaches on to the pointer.
  LogPlace pressed_start;
  LogPlace pressed_end;

  bool empty() const { return anchor == focus; }
  LogPlace start() const { return anchor < focus ? anchor : focus; }
  LogPlace end() const { return anchor < focus ? focus : anchor; }
  void clear() { *this = LogSelection{}; }

  /// A press that takes `from` .. `to` (the same place for a single click).
  void press(LogPlace from, LogPlace to) {
    pressed_start = anchor = from;
    pressed_end = focus = to;
  }
  /// The pointer, pressed or with Shift, has reached `place`.
  void extend_to(LogPlace place) {
    if (place < pressed_start) {
      anchor = pressed_end;
      focus = place;
    } else {
      anchor = pressed_start;
      focus = place < pressed_end ? pressed_end : place;
    }
  }
};

/// The log as copied: its lines joined with line feeds.
std::string log_text(const std::deque<std::string>& log);

/// The selected part of `log`, whose first line has the number `first_line`; lines joined with
/// line feeds. Places outside the log are held to its ends.
std::string selected_text(const std::deque<std::string>& log, std::uint64_t first_line, const LogSelection& selection);

/// The selection of the whole log.
LogSelection select_all(const std::deque<std::string>& log, std::uint64_t first_line);

/// The word around `offset` in `line` as a byte range: a run of letters, digits and the
/// characters that join them in paths and addresses, or else the single character there.
std::pair<std::size_t, std::size_t> word_at(std::string_view line, std::size_t offset);

/// `offset` moved back to the start of the UTF-8 character it falls into.
std::size_t character_start(std::string_view text, std::size_t offset);

}  // namespace orvik::ui
