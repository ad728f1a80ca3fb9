#include "ui/settings_page.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace orvik::ui {
namespace {

// ---------------------------------------------------------------------------------------------
// Account

void device_code_block(Widgets& ui, LauncherApp& app) {
  const DeviceCodeView code = *app.device_code;
  const LauncherFonts& fonts = ui.fonts();
  ui.space(8);
  ui.hint(fmt("Enter this code at {}", kDeviceLoginAddress), true);
  ui.text(fonts.code, colour::kBrightText, code.user_code);

  // "Open link": a hyperlink to the verification address.
  ImGui::PushFont(fonts.text);
  static constexpr std::string_view kLinkText = "Open link";
  const ImVec2 link_size = ImGui::CalcTextSize(kLinkText.data(), kLinkText.data() + kLinkText.size());
  const ImVec2 link_min = ImGui::GetCursorScreenPos();
  const bool open = ImGui::InvisibleButton("##open_link", link_size);
  ui.record("open_link", true, Stop::Press);
  Focus::ring(ui.px(3));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(link_min, colour::kLink, kLinkText.data(), kLinkText.data() + kLinkText.size());
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    rule(dl, link_min.x, link_min.x + link_size.x, link_min.y + link_size.y - ui.px(1), ui.px(1), colour::kLink);
  }
  ImGui::PopFont();
  if (open) app.open_device_link();

  ui.detail(code.message);
  if (app.signing_in && ui.button("cancel_login", "Cancel Login##cancel_login", kDangerButton))
    app.cancel_sign_in();
}

void account_section(Widgets& ui, LauncherApp& app) {
  // Microsoft and Cancel take turns at the right end of the row; the one that has just come
  // ignores presses for a moment, so a double click does not reach it.
  const char* occupant = app.signing_in ? "cancel" : "microsoft";
  const bool settled = ui.settled("##account_action", occupant);
  if (app.signing_in) {
    const char* label = "Cancel##cancel";
    ui.heading_row("Account", ui.button_width(label, kDangerButton), [&] {
      if (ui.button("cancel", label, kDangerButton) && settled) app.cancel_sign_in();
    });
  } else {
    const char* label = "Microsoft##microsoft";
    ui.heading_row("Account", ui.button_width(label, kSignInButton), [&] {
      if (ui.button("microsoft", label, kSignInButton, {}, !app.busy) && settled) app.sign_in();
    });
  }

  if (!app.config.account) {
    ui.hint("Offline name");
    if (ui.text_field("offline_name", app.config.offline_name, ui.room())) app.commit_offline_name();
  } else {
    ui.detail(app.config.account->username);
    const bool sign_out_settled = ui.settled("##account_body", "sign_out");
    if (ui.button("sign_out", "Sign out##sign_out", kSecondaryButton, {}, !app.busy) && sign_out_settled)
      app.sign_out();
  }
  if (!app.config.account) (void)ui.settled("##account_body", "offline_name");

  if (app.device_code) device_code_block(ui, app);
}

// ---------------------------------------------------------------------------------------------
// Memory, Java, folders

void memory_section(Widgets& ui, LauncherApp& app) {
  const LauncherFonts& fonts = ui.fonts();
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float room = ui.room();
  ui.heading("Memory");
  const std::string amount = fmt("{} / {} MB", app.config.memory_mb, app.memory_limit_mb);
  const ImVec2 amount_size =
      fonts.detail->CalcTextSizeA(fonts.detail->FontSize, FLT_MAX, 0.0f, amount.data(), amount.data() + amount.size());
  ImGui::GetWindowDrawList()->AddText(
      fonts.detail, fonts.detail->FontSize,
      {row.x + room - amount_size.x, row.y + (fonts.body->FontSize - fonts.detail->FontSize) * 0.5f},
      colour::kDimText, amount.data(), amount.data() + amount.size());

  // The slider moves in whole steps of 256 MB from 512 up to the limit.
  const std::uint32_t top = std::max<std::uint32_t>(app.memory_limit_mb, 512);
  const int steps = static_cast<int>((top - 512) / 256);
  const std::uint32_t current = app.config.memory_mb;
  int step = current <= 512 ? 0 : static_cast<int>(std::min<std::uint32_t>((current - 512) / 256, steps));
  ImGui::PushFont(fonts.body);
  ui.push_whole_frame(fonts.body);
  bool moved =
      ImGui::SliderInt("##memory", &step, 0, steps, "", ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp);
  Widgets::pop_whole_frame();
  ImGui::PopFont();
  ui.record("memory", true, Stop::Slider);
  if (const int nudge = ui.slider_steps(); nudge != 0) {
    const int nudged = std::clamp(step + nudge, 0, steps);
    moved = moved || nudged != step;
    step = nudged;
  }
  const double value = 512.0 + 256.0 * step;
  if (moved && value != static_cast<double>(current)) app.set_memory_from_slider(value);
}

void java_section(Widgets& ui, LauncherApp& app) {
  const LauncherFonts& fonts = ui.fonts();
  ImGui::PushFont(fonts.body);
  ui.push_whole_frame(fonts.body);
  const bool toggled = ImGui::Checkbox("Bundled Java 8", &app.config.use_bundled_java);
  Widgets::pop_whole_frame();
  ImGui::PopFont();
  ui.record("bundled_java", true, Stop::Press);
  if (toggled) app.save_quietly();

  // The Java program is chosen by hand only when the bundled runtime is not used.
  const bool enabled = !app.config.use_bundled_java;
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float room = ui.room();
  const float field_height = std::ceil(fonts.body->FontSize + ImGui::GetStyle().FramePadding.y * 2.0f);
  ImGui::SetCursorScreenPos({row.x, row.y + std::floor(std::max(0.0f, ui.px(30) - field_height) * 0.5f)});
  if (ui.text_field("java_path", app.java_path_edit, room - ui.px(78), enabled)) app.apply_and_save();

  ImGui::SetCursorScreenPos({row.x + room - ui.px(74), row.y});
  if (ui.button("browse", "Browse##browse", kSecondaryButton, {ui.px(74), ui.px(30)}, enabled)) app.browse_java();
}

void folders_section(Widgets& ui, LauncherApp& app) {
  ui.heading("Folders");
  struct Shortcut {
    const char* name;
    const char* label;
    ShortcutFolder folder;
  };
  constexpr Shortcut kShortcuts[] = {{"folder_data", "Data##folder_data", ShortcutFolder::Data},
                                     {"folder_packs", "Packs##folder_packs", ShortcutFolder::Packs},
                                     {"folder_logs", "Logs##folder_logs", ShortcutFolder::Logs}};
  const ImVec2 size((ui.room() - ui.px(12)) / 3.0f, ui.px(30));
  bool first = true;
  for (const Shortcut& shortcut : kShortcuts) {
    if (!first) ImGui::SameLine(0.0f, ui.px(6));
    first = false;
    if (ui.button(shortcut.name, shortcut.label, kSecondaryButton, size)) app.open_shortcut_folder(shortcut.folder);
  }
}

// ---------------------------------------------------------------------------------------------
// Status and log

// One line of the log as shown: a whole entry, or the continuation of a wrapped one.
struct ShownLine {
  std::string_view text;
  bool continued = false;
};

// The log's entries broken into lines of at most `width` (continuations `indent` narrower).
std::vector<ShownLine> wrap_log(const LauncherApp& app, ImFont* font, float width, float indent) {
  std::vector<ShownLine> lines;
  for (const std::string& entry : app.log) {
    const char* at = entry.data();
    const char* end = entry.data() + entry.size();
    bool continued = false;
    do {
      const float room = std::max(1.0f, continued ? width - indent : width);
      const char* cut = font->CalcWordWrapPositionA(1.0f, at, end, room);
      if (cut == at && at < end) {
        // Not even one character fits: take one whole character anyway.
        ++cut;
        while (cut < end && (static_cast<unsigned char>(*cut) & 0xC0) == 0x80) ++cut;
      }
      lines.push_back({std::string_view(at, static_cast<std::size_t>(cut - at)), continued});
      at = cut;
      while (at < end && (*at == ' ' || *at == '\t')) ++at;
      if (at < end && *at == '\n') ++at;
      continued = true;
    } while (at < end);
  }
  return lines;
}

// Every line of the log, oldest first, in a well below the newest-line label. The lines sit on
// a fixed pitch of whole pixels, wrapped lines indented, and the list scrolls by whole lines,
// so no line is ever cut in half; it sticks to its bottom end while it is scrolled there. It is
// at most 110 points high and no taller than the page leaves room for (`bottom`, in the card's
// unscrolled coordinates).
void log_list(Widgets& ui, const LauncherApp& app, float bottom) {
  ImFont* font = ui.fonts().detail;
  const float pitch = std::ceil(font->FontSize);
  const float pad_x = ui.px(8);
  const float pad_y = ui.px(6);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const ImVec2 well_min(std::floor(start.x), std::floor(start.y));
  const float width = std::floor(ui.room());
  const float inner_width = width - 2.0f * pad_x;

  const std::vector<ShownLine> lines = wrap_log(app, font, inner_width, ui.px(12));
  const int count = static_cast<int>(lines.size());
  const float room = std::min(ui.px(110), bottom - (well_min.y + ImGui::GetScrollY()) - 2.0f * pad_y);
  const int rows = std::clamp(static_cast<int>(room / pitch), std::min(3, count), count);
  const float inner_height = std::max(1, rows) * pitch;
  const ImVec2 well_max(well_min.x + width, well_min.y + inner_height + 2.0f * pad_y);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(well_min, well_max, colour::kLogFill, ui.px(6));
  stroke_inside(dl, well_min, well_max, colour::kHairline, ui.px(6), ui.px(1));

  ImGui::SetCursorScreenPos({well_min.x + pad_x, well_min.y + pad_y});
  float scroll = 0.0f;
  float scroll_max = 0.0f;
  if (ImGui::BeginChild("##log_list", {inner_width, inner_height}, false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
    scroll_max = std::max(0.0f, count * pitch - inner_height);
    scroll = ImGui::GetScrollY();
    // At the end (or new), it follows the newest line; elsewhere it rests on a whole line.
    const bool at_end = scroll >= ImGui::GetScrollMaxY() - 0.5f;
    const float target = at_end ? scroll_max : std::clamp(std::round(scroll / pitch) * pitch, 0.0f, scroll_max);
    if (target != scroll) ImGui::SetScrollY(target);

    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImDrawList* list = ImGui::GetWindowDrawList();
    for (int i = 0; i < count; ++i) {
      const float y = top.y + static_cast<float>(i) * pitch;
      if (y + pitch < well_min.y || y > well_max.y) continue;
      const ShownLine& line = lines[static_cast<std::size_t>(i)];
      list->AddText(font, font->FontSize, {top.x + (line.continued ? ui.px(12) : 0.0f), y}, colour::kDimText,
                    line.text.data(), line.text.data() + line.text.size());
    }
    ImGui::Dummy({inner_width, count * pitch});
  }
  ImGui::EndChild();
  ui.record("log_list");
  scroll_mark(dl, well_max.x - pad_x * 0.5f - ui.px(1), well_min.y + pad_y, well_max.y - pad_y, ui.px(2), scroll,
              scroll_max);

  ImGui::SetCursorScreenPos({well_min.x, well_max.y});
  ImGui::Dummy({width, 0.0f});
}

void status_section(Widgets& ui, LauncherApp& app, float bottom) {
  const char* label = app.show_log ? "Hide log###log_toggle" : "Show log###log_toggle";
  ui.heading_row("Status", ui.button_width(label, kSecondaryButton), [&] {
    if (ui.button("log_toggle", label, kSecondaryButton)) app.show_log = !app.show_log;
  });
  ui.detail(app.log.empty() ? std::string_view("Ready.") : std::string_view(app.log.back()));
  ui.record("status_line");
  if (app.show_log) {
    ui.space(4);
    log_list(ui, app, bottom);
  }
}

// ---------------------------------------------------------------------------------------------
// The card

void card(Widgets& ui, LauncherApp& app) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float margin = ui.px(13);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ui.room();
  // The lowest the card's contents may reach without scrolling the page, in the card's
  // unscrolled coordinates.
  const float bottom = ImGui::GetWindowPos().y + ImGui::GetWindowHeight() - margin;

  // The card is painted behind its contents once their height is known.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);

  const float column_right = ui.column_right();
  ui.set_column_right(start.x + width - margin);
  ImGui::SetCursorScreenPos({start.x, start.y + margin});
  ImGui::Indent(margin);

  account_section(ui, app);
  ui.separator();
  memory_section(ui, app);
  java_section(ui, app);
  ui.separator();
  folders_section(ui, app);
  ui.separator();
  status_section(ui, app, bottom);

  ImGui::Unindent(margin);
  ui.set_column_right(column_right);

  const float contents_bottom = ImGui::GetCursorScreenPos().y - ImGui::GetStyle().ItemSpacing.y;
  const ImVec2 max(start.x + width, std::ceil(contents_bottom + margin));
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(start, max, colour::kCardFill, ui.px(9));
  stroke_inside(dl, start, max, colour::kHairline, ui.px(9), ui.px(1));
  dl->ChannelsMerge();

  ImGui::SetCursorScreenPos({start.x, max.y});
  ImGui::Dummy({width, 0.0f});
}

}  // namespace

void draw_settings_page(Widgets& ui, LauncherApp& app, ImVec2 size) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  ui.set_column_right(origin.x + size.x);

  const bool back = ui.button("back", "Back##back", kSecondaryButton);
  ImGui::SetCursorScreenPos(
      {ImGui::GetItemRectMax().x + ui.px(8), origin.y + (ui.px(30) - ui.fonts().body->FontSize) * 0.5f});
  ui.heading("Settings");
  if (back) app.settings_open = false;

  // The scroll area shows no scroll bar of its own, so the card keeps its width whether the
  // page scrolls or not; a thin mark in the margin beside it shows the position instead.
  const float top = origin.y + ui.px(30) + ImGui::GetStyle().ItemSpacing.y + ui.px(14);
  const ImVec2 area(size.x, origin.y + size.y - top);
  ImGui::SetCursorScreenPos({origin.x, top});
  if (ImGui::BeginChild("##settings_scroll", area, false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NavFlattened)) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID log_shown = ImGui::GetID("##log_shown");
    const bool log_was_shown = storage->GetBool(log_shown, false);
    card(ui, app);
    // The log just opened, or grew while the page rested at its end: bring the end of the card
    // into view when it does not fit.
    if (app.show_log && (!log_was_shown || ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 0.5f))
      ImGui::SetScrollHereY(1.0f);
    storage->SetBool(log_shown, app.show_log);

    ImDrawList* dl = ImGui::GetWindowDrawList();
    ui.begin_reach(dl);
    scroll_mark(dl, origin.x + size.x + ui.px(7), top, top + area.y, ui.px(2), ImGui::GetScrollY(),
                ImGui::GetScrollMaxY());
    Widgets::end_reach(dl);
  }
  ImGui::EndChild();
}

}  // namespace orvik::ui
