// The window around the pages: the body with its border, the drawn title bar, and the slide
// between the home page and the settings page.
#include "ui/pages.h"

#include <algorithm>
#include <string_view>

#include "ui/focus.h"
#include "ui/home_page.h"
#include "ui/settings_page.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace orvik::ui {
namespace {

// The position of the page slide: 0 with the home page at rest, 1 with the settings page at
// rest. It moves linearly towards the flag and lives in the window's state storage, so a
// change of the flag mid-slide turns the slide around from where it stands.
float advance_slide(bool settings_open) {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID id = ImGui::GetID("##page_slide");
  const float target = settings_open ? 1.0f : 0.0f;
  float t = storage->GetFloat(id, target);
  const float step = ImGui::GetIO().DeltaTime / kPageSlideSeconds;
  t = t < target ? std::min(target, t + step) : std::max(target, t - step);
  storage->SetFloat(id, t);
  return t;
}

// One of the window's own buttons: a circle in an 18-point cell, for the pointer only.
bool window_button(Widgets& ui, const char* id, ImVec2 min, ImU32 colour, ImU32 hovered_colour) {
  ImGui::SetCursorScreenPos(min);
  const ImVec2 cell(ui.px(18), ui.px(18));
  begin_pointer_only();
  const bool clicked = ImGui::InvisibleButton(id, cell);
  end_pointer_only();
  const ImU32 fill = ImGui::IsItemHovered() ? hovered_colour : colour;
  ImGui::GetWindowDrawList()->AddCircleFilled({min.x + cell.x * 0.5f, min.y + cell.y * 0.5f}, ui.px(8), fill, 24);
  return clicked;
}

void title_bar(Widgets& ui, const WindowCommands& commands, ImTextureID logo, ImVec2 body_min, ImVec2 body_max) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const LauncherFonts& fonts = ui.fonts();

  // The strip that moves the window; its right 80 points belong to the window buttons.
  ImGui::SetCursorScreenPos(body_min);
  begin_pointer_only();
  ImGui::InvisibleButton("##title_strip", {body_max.x - body_min.x - ui.px(80), ui.px(36)});
  end_pointer_only();
  ui.record("title_strip");
  if (ImGui::IsItemActivated()) {
    if (commands.begin_move) commands.begin_move();
  } else if (ImGui::IsItemActive() && commands.follow_move) {
    commands.follow_move();
  }

  const float middle = body_min.y + ui.px(18);
  float x = body_min.x + ui.px(8);
  dl->AddImage(logo, {x, middle - ui.px(8)}, {x + ui.px(16), middle + ui.px(8)});
  x += ui.px(16) + ImGui::GetStyle().ItemSpacing.x;
  static constexpr std::string_view kTitle = "Orvik Launcher";
  dl->AddText(fonts.body, fonts.body->FontSize, {x, middle - fonts.body->FontSize * 0.5f}, colour::kBrightText,
              kTitle.data(), kTitle.data() + kTitle.size());

  const float cell_top = middle - ui.px(9);
  const float close_left = body_max.x - ui.px(8) - ui.px(18);
  const float minimize_left = close_left - ImGui::GetStyle().ItemSpacing.x - ui.px(18);
  if (window_button(ui, "##close", {close_left, cell_top}, colour::kClose, colour::kCloseHovered) && commands.close)
    commands.close();
  ui.record("close");
  if (window_button(ui, "##minimize", {minimize_left, cell_top}, colour::kMinimize, colour::kMinimizeHovered) &&
      commands.minimize)
    commands.minimize();
  ui.record("minimize");
}

// A page in its own child window at `pos`; one that has slid out of sight is skipped by the
// toolkit. The arrow keys move across the page as if it were one window (so from Back down into
// the card), rather than stopping at the edge of each child window.
template <class Draw>
void page(const char* id, ImVec2 pos, ImVec2 size, Draw&& draw) {
  ImGui::SetCursorScreenPos(pos);
  if (ImGui::BeginChild(id, size, false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                            ImGuiWindowFlags_NavFlattened))
    draw();
  ImGui::EndChild();
}

void window_contents(LauncherApp& app, const WindowCommands& commands, WindowFrame& frame) {
  Focus focus;
  focus.begin_frame();
  Widgets ui(frame, focus);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImVec2 body_min(ui.px(1), ui.px(1));
  const ImVec2 body_max(display.x - ui.px(1), display.y - ui.px(1));

  dl->AddRectFilled(body_min, body_max, colour::kBodyFill, ui.px(14));
  stroke_inside(dl, body_min, body_max, colour::kHairline, ui.px(14), ui.px(1));
  rule(dl, body_min.x + ui.px(1), body_max.x - ui.px(1), body_min.y + ui.px(36), ui.px(1), colour::kHairline);

  title_bar(ui, commands, reinterpret_cast<ImTextureID>(app.icon_texture), body_min, body_max);

  // The content area C, and the distance K a page travels: C's width and 52 points.
  const ImVec2 content_min(body_min.x + ui.px(24), body_min.y + ui.px(54));
  const ImVec2 content_max(body_max.x - ui.px(24), body_max.y - ui.px(20));
  const ImVec2 size(content_max.x - content_min.x, content_max.y - content_min.y);
  const float shift = size.x + ui.px(52);
  const float t = advance_slide(app.settings_open);
  frame.slide = t;
  // A sliding page passes under the body's border, not over it.
  const ImVec2 inside_min(body_min.x + ui.px(1), body_min.y + ui.px(1));
  const ImVec2 inside_max(body_max.x - ui.px(1), body_max.y - ui.px(1));
  ImGui::PushClipRect(inside_min, inside_max, true);
  if (!(t >= 0.999f && app.settings_open)) {
    frame.home_drawn = true;
    ui.begin_page(Page::Home, inside_min, inside_max);
    page("##home_page", {content_min.x - shift * t, content_min.y}, size, [&] {
      ui.set_column_right(ImGui::GetCursorScreenPos().x + size.x);
      draw_home_page(ui, app, size);
    });
  }
  if (t > 0.001f || app.settings_open) {
    frame.settings_drawn = true;
    ui.begin_page(Page::Settings, inside_min, inside_max);
    page("##settings_page", {content_min.x + shift * (1.0f - t), content_min.y}, size,
         [&] { draw_settings_page(ui, app, size); });
  }
  ui.end_page();
  ImGui::PopClipRect();
  frame.animating = t != (app.settings_open ? 1.0f : 0.0f);
  focus.end_frame(app.settings_open ? Page::Settings : Page::Home, frame);
}

}  // namespace

const DrawnControl* WindowFrame::find(std::string_view name) const {
  for (const DrawnControl& control : controls)
    if (control.name == name) return &control;
  return nullptr;
}

WindowFrame draw_window(LauncherApp& app, const WindowCommands& commands) {
  WindowFrame frame;
  ImGui::SetNextWindowPos({0.0f, 0.0f});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse;
  ImGui::Begin("##orvik_launcher", nullptr, kFlags);
  ImGui::PopStyleVar(3);
  window_contents(app, commands, frame);
  ImGui::End();
  return frame;
}

}  // namespace orvik::ui
