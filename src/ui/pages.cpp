#include "ui/pages.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <string>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "core/text.h"
#include "ui/fonts.h"

namespace orvik::ui {
namespace {

constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
constexpr ImU32 white_alpha(int a) { return IM_COL32(255, 255, 255, a); }

constexpr ImU32 kBodyFill = rgb(6, 6, 7);
// The hairlines are premultiplied (39, 39, 42, 39), which is white at alpha 39 in the straight
// alpha the toolkit draws with.
constexpr ImU32 kHairline = white_alpha(39);
constexpr ImU32 kBrightText = rgb(246, 246, 248);
constexpr ImU32 kDimText = rgb(171, 171, 175);
constexpr ImU32 kClose = rgb(241, 97, 66);
constexpr ImU32 kCloseHovered = rgb(255, 117, 86);
constexpr ImU32 kMinimize = rgb(242, 199, 76);
constexpr ImU32 kMinimizeHovered = rgb(255, 219, 96);
constexpr ImU32 kSettingsFill = rgb(28, 28, 31);
constexpr ImU32 kSettingsFillHovered = rgb(40, 40, 43);
constexpr ImU32 kSettingsBorder = white_alpha(52);
constexpr ImU32 kSettingsGlyph = rgb(246, 246, 248);
constexpr ImU32 kLaunchFill = rgb(151, 185, 201);
constexpr ImU32 kLaunchFillBusy = rgb(95, 104, 110);
constexpr ImU32 kLaunchText = rgb(24, 24, 26);
constexpr ImU32 kLaunchBorder = white_alpha(72);
constexpr ImU32 kTrackFill = rgb(227, 227, 229);
constexpr ImU32 kTrackBorder = white_alpha(28);
constexpr ImU32 kBarFill = rgb(92, 183, 242);
constexpr ImU32 kCardFill = rgb(15, 15, 17);
constexpr ImU32 kLink = rgb(92, 183, 242);

struct ButtonLook {
  ImU32 text;
  ImU32 fill;
  ImU32 border;
  float min_width;  // points
};

constexpr ButtonLook kSecondaryButton{rgb(246, 246, 248), rgb(30, 30, 33), white_alpha(44), 74.0f};
constexpr ButtonLook kDangerButton{rgb(246, 246, 248), rgb(96, 42, 36), IM_COL32(255, 170, 150, 80), 88.0f};
constexpr ButtonLook kSignInButton{rgb(20, 24, 29), rgb(128, 186, 222), white_alpha(38), 74.0f};

// A `thickness` stroke lying wholly inside (or outside) the rectangle. The toolkit strokes a
// rectangle half a pixel inside the corners it is given, centred on that path.
void stroke_inside(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, float thickness) {
  const float inset = thickness * 0.5f - 0.5f;
  dl->AddRect({min.x + inset, min.y + inset}, {max.x - inset, max.y - inset}, colour,
              std::max(0.0f, rounding - thickness * 0.5f), 0, thickness);
}

void stroke_outside(ImDrawList* dl, ImVec2 min, ImVec2 max, ImU32 colour, float rounding, float thickness) {
  const float outset = thickness * 0.5f + 0.5f;
  dl->AddRect({min.x - outset, min.y - outset}, {max.x + outset, max.y + outset}, colour,
              rounding + thickness * 0.5f, 0, thickness);
}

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

// What a control does with the keyboard focus: none (left out of the Tab order), pressed by
// Space and Enter (buttons, the check box), moved by the arrow keys (the slider), or typed
// into (text fields).
enum class Stop { None, Press, Slider, Text };

enum class PageId { None, Home, Settings };

// A control that Tab visits, as drawn this frame.
struct FocusStop {
  ImGuiID id = 0;
  ImGuiID window = 0;  // the (child) window it was drawn in
  ImGuiID scope = 0;   // its focus scope in that window
  ImRect rect;         // screen coordinates
  PageId page = PageId::None;
  Stop kind = Stop::Press;
  bool enabled = true;
  std::size_t control = 0;  // index in WindowFrame::controls
};

// One frame of the window: the state it draws and the fonts and scale it draws with.
class Painter {
 public:
  Painter(LauncherApp& app, const WindowCommands& commands, WindowFrame& frame)
      : app_(app), commands_(commands), frame_(frame), fonts_(current_fonts()), s_(fonts_.scale) {}

  void window();

 private:
  float px(float points) const { return points * s_; }
  ImTextureID logo() const { return reinterpret_cast<ImTextureID>(app_.icon_texture); }

  // Notes the control just drawn; a control of a page with a `kind` also joins the Tab order.
  void record(const char* name, bool enabled = true, Stop kind = Stop::None) {
    frame_.controls.push_back({name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled});
    if (kind != Stop::None && page_ != PageId::None)
      stops_.push_back({ImGui::GetItemID(), ImGui::GetCurrentWindow()->ID, ImGui::GetFocusScope(),
                        ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), page_, kind, enabled,
                        frame_.controls.size() - 1});
  }

  // The focus ring of a control that draws no frame of its own (an invisible button), with
  // the corner radius of its shape.
  void focus_ring(float rounding) {
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding);
    ImGui::RenderNavHighlight(ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()), ImGui::GetItemID());
    ImGui::PopStyleVar();
  }

  void take_keys();
  void move_focus();
  void focus(const FocusStop& stop, bool start_typing);

  // Vertical space on top of the toolkit's spacing after the previous item.
  void space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(points)); }

  void text(ImFont* font, ImU32 colour, std::string_view line, bool wrap = false);
  void centered_text(ImFont* font, ImU32 colour, std::string_view line);
  void detail(std::string_view line) { text(fonts_.detail, kDimText, line, true); }
  void heading(std::string_view line) { text(fonts_.body, kBrightText, line); }

  float button_width(const char* label, const ButtonLook& look);
  bool button(const char* label, const ButtonLook& look, ImVec2 size = {0.0f, 0.0f});
  bool window_button(const char* id, ImVec2 min, ImU32 colour, ImU32 hovered_colour);
  // A row 30 points high: a heading on the left, `right_width` points at the right end drawn
  // by `right` with the cursor placed there.
  template <class Right>
  void heading_row(std::string_view title, float right_width, Right&& right);
  void separator();

  void title_bar(const ImRect& body);
  void page(const char* id, ImVec2 pos, ImVec2 size, void (Painter::*draw)(ImVec2));

  void home_page(ImVec2 size);
  void progress_bar();
  void settings_button();
  void launch_button(ImVec2 size);

  void settings_page(ImVec2 size);
  void card();
  void account_section();
  void device_code_block();
  void memory_section();
  void java_section();
  void folders_section();
  void status_section();
  void log_list();

  LauncherApp& app_;
  const WindowCommands& commands_;
  WindowFrame& frame_;
  LauncherFonts fonts_;
  float s_;
  PageId page_ = PageId::None;   // the page being drawn
  std::vector<FocusStop> stops_;  // this frame's Tab order, both pages
  int tab_ = 0;                   // +1: Tab this frame, -1: Shift+Tab
  int nudge_ = 0;                 // -1 / +1: the focused slider moves one step this frame
};

// What the window keeps from one frame to the next about the focused control, when it is on
// the page in view: its identity, its place in the Tab order, and, when the keys may use it
// (it is enabled), what kind of control it is.
struct FocusMemory {
  ImGuiID id = 0;
  int place = 0;
  Stop usable_as = Stop::None;

  static FocusMemory load() {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    return {static_cast<ImGuiID>(storage->GetInt(ImGui::GetID("##focus_id"), 0)),
            storage->GetInt(ImGui::GetID("##focus_place"), 0),
            static_cast<Stop>(storage->GetInt(ImGui::GetID("##focus_usable_as"), 0))};
  }

  void save() const {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    storage->SetInt(ImGui::GetID("##focus_id"), static_cast<int>(id));
    storage->SetInt(ImGui::GetID("##focus_place"), place);
    storage->SetInt(ImGui::GetID("##focus_usable_as"), static_cast<int>(usable_as));
  }
};

// Keyboard focus. On its own the toolkit tabs only between the text fields of one child
// window and Enter does not press buttons, so the launcher keeps its own order of controls.
// Before anything is drawn:
// - Tab is taken from the toolkit, and a field being edited lets go of the keyboard, so it
//   sees its own deactivation when it is drawn: leaving a field by Tab commits it like any
//   other way of leaving it. The focus moves once the frame's controls are known.
// - Enter on a focused button, check box or slider acts as Space does there.
// - Left and Right move a focused slider by one step, without pressing Space first.
// The keys act only while the focus ring shows, as Space does.
void Painter::take_keys() {
  ImGuiContext& g = *GImGui;
  const ImGuiIO& io = g.IO;
  if (io.KeyCtrl || io.KeyAlt || g.NavWindowingTarget != nullptr) return;
  if (ImGui::IsKeyPressedMap(ImGuiKey_Tab)) {
    tab_ = io.KeyShift ? -1 : 1;
    if (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0) ImGui::NavMoveRequestCancel();
    g.NavInitRequest = g.NavInitRequestFromMove = false;
    if (g.ActiveId != 0) ImGui::ClearActiveID();
    return;
  }

  const FocusMemory last = FocusMemory::load();
  const Stop kind = last.usable_as;
  if (g.NavId == 0 || g.NavId != last.id || kind == Stop::None || g.NavDisableHighlight) return;

  const bool enter = ImGui::IsKeyPressedMap(ImGuiKey_Enter, false) || ImGui::IsKeyPressedMap(ImGuiKey_KeyPadEnter, false);
  if (enter && (kind == Stop::Press || kind == Stop::Slider)) {
    if (g.ActiveId == 0) {
      g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
      g.NavActivateFlags = ImGuiActivateFlags_PreferTweak;
    } else if (g.ActiveId == g.NavId && g.ActiveIdSource == ImGuiInputSource_Nav) {
      // A slider held by the keyboard (after Space or Enter) is let go.
      g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
    }
  }

  if (kind == Stop::Slider && g.ActiveId == 0) {
    nudge_ = (ImGui::IsKeyPressedMap(ImGuiKey_RightArrow) ? 1 : 0) - (ImGui::IsKeyPressedMap(ImGuiKey_LeftArrow) ? 1 : 0);
    // The arrows move the slider, not the focus.
    if ((ImGui::IsKeyDown(io.KeyMap[ImGuiKey_LeftArrow]) || ImGui::IsKeyDown(io.KeyMap[ImGuiKey_RightArrow])) &&
        g.NavMoveSubmitted && (g.NavMoveDir == ImGuiDir_Left || g.NavMoveDir == ImGuiDir_Right))
      ImGui::NavMoveRequestCancel();
  }
}

// After the frame is drawn: Tab moves the focus along the page in view, then the frame reports
// where the focus is and remembers it for the next frame.
void Painter::move_focus() {
  ImGuiContext& g = *GImGui;
  const PageId shown = app_.settings_open ? PageId::Settings : PageId::Home;
  std::vector<const FocusStop*> order;
  for (const FocusStop& stop : stops_)
    if (stop.page == shown) order.push_back(&stop);
  const int count = static_cast<int>(order.size());
  auto place_of = [&](ImGuiID id) {
    for (int i = 0; i < count; ++i)
      if (order[i]->id == id) return i;
    return -1;
  };
  // The first enabled control from `at` on (wrapping), `at` itself excluded.
  auto next_enabled = [&](int at, int direction) -> const FocusStop* {
    for (int step = 0; step < count; ++step) {
      at = (at + direction + count) % count;
      if (order[at]->enabled) return order[at];
    }
    return nullptr;
  };

  const FocusMemory last = FocusMemory::load();
  if (tab_ != 0) {
    // From the focused control, or from before the first (Tab) or after the last (Shift+Tab)
    // when the focus is elsewhere.
    const int at = place_of(g.NavId);
    if (const FocusStop* target = next_enabled(at >= 0 ? at : (tab_ > 0 ? -1 : count), tab_))
      focus(*target, true);
  } else if (last.id != 0 && g.NavId == last.id && !g.NavDisableHighlight && count > 0 && place_of(last.id) < 0) {
    // The focused control is gone (Microsoft turned into Cancel, Sign out into the name
    // field): the control that took its place in the order takes the focus.
    if (const FocusStop* target = next_enabled(std::min(last.place, count) - 1, 1)) focus(*target, false);
  }

  FocusMemory now;
  const FocusStop* current = nullptr;
  for (const FocusStop& stop : stops_)
    if (g.NavId != 0 && stop.id == g.NavId) current = &stop;
  if (current != nullptr) {
    frame_.focused = frame_.controls[current->control].name;
    frame_.focus_shown = !g.NavDisableHighlight;
    if (current->page == shown) {
      now.id = current->id;
      now.place = place_of(current->id);
      now.usable_as = current->enabled ? current->kind : Stop::None;
    }
  }
  now.save();
}

// Gives `stop` the keyboard focus with its ring shown and scrolls it into view. A text field
// reached by Tab is ready for typing (its text selected) from the next frame on.
void Painter::focus(const FocusStop& stop, bool start_typing) {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* window = ImGui::FindWindowByID(stop.window);
  if (window == nullptr) return;
  ImGui::FocusWindow(window);
  ImGui::SetNavID(stop.id, ImGuiNavLayer_Main, stop.scope, ImGui::WindowRectAbsToRel(window, stop.rect));
  g.NavDisableHighlight = false;
  g.NavDisableMouseHover = true;
  ImGui::ScrollToRect(window, stop.rect);
  if (stop.kind == Stop::Text && start_typing) {
    g.NavNextActivateId = stop.id;
    g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
  }
}

void Painter::text(ImFont* font, ImU32 colour, std::string_view line, bool wrap) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  if (wrap) ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(line.data(), line.data() + line.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void Painter::centered_text(ImFont* font, ImU32 colour, std::string_view line) {
  ImGui::PushFont(font);
  const float width = ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
  const float room = ImGui::GetContentRegionAvail().x;
  ImGui::PopFont();
  if (width > room) {
    // Too long for one line: wrap it over the column's width instead.
    text(font, colour, line, true);
    return;
  }
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - width) * 0.5f);
  text(font, colour, line);
}

float Painter::button_width(const char* label, const ButtonLook& look) {
  ImGui::PushFont(fonts_.text);
  const float text_width = ImGui::CalcTextSize(label, nullptr, true).x;
  ImGui::PopFont();
  return std::max(text_width + ImGui::GetStyle().FramePadding.x * 2.0f, px(look.min_width));
}

bool Painter::button(const char* label, const ButtonLook& look, ImVec2 size) {
  if (size.x <= 0.0f) size.x = button_width(label, look);
  if (size.y <= 0.0f) size.y = px(30);
  ImGui::PushFont(fonts_.text);
  ImGui::PushStyleColor(ImGuiCol_Text, look.text);
  ImGui::PushStyleColor(ImGuiCol_Button, look.fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, look.fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, look.fill);
  ImGui::PushStyleColor(ImGuiCol_Border, look.border);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, px(7));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, px(1));
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  ImGui::PopFont();
  return clicked;
}

bool Painter::window_button(const char* id, ImVec2 min, ImU32 colour, ImU32 hovered_colour) {
  ImGui::SetCursorScreenPos(min);
  const ImVec2 cell(px(18), px(18));
  // Pointer only: the keyboard never lands on the window's own buttons.
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  const bool clicked = ImGui::InvisibleButton(id, cell);
  ImGui::PopItemFlag();
  const ImU32 fill = ImGui::IsItemHovered() ? hovered_colour : colour;
  ImGui::GetWindowDrawList()->AddCircleFilled({min.x + cell.x * 0.5f, min.y + cell.y * 0.5f}, px(8), fill, 24);
  return clicked;
}

template <class Right>
void Painter::heading_row(std::string_view title, float right_width, Right&& right) {
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float room = ImGui::GetContentRegionAvail().x;
  const float height = px(30);
  ImGui::SetCursorScreenPos({row.x, row.y + (height - fonts_.body->FontSize) * 0.5f});
  heading(title);
  ImGui::SetCursorScreenPos({row.x + room - right_width, row.y});
  right();
}

void Painter::separator() {
  space(10);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::Dummy({width, px(6)});
  const float y = at.y + px(3);
  ImGui::GetWindowDrawList()->AddLine({at.x, y}, {at.x + width, y}, kHairline, px(1));
  space(10);
}

void Painter::window() {
  take_keys();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const ImRect body({px(1), px(1)}, {display.x - px(1), display.y - px(1)});

  dl->AddRectFilled(body.Min, body.Max, kBodyFill, px(14));
  stroke_inside(dl, body.Min, body.Max, kHairline, px(14), px(1));
  const float rule_y = body.Min.y + px(36) + px(0.5f);
  dl->AddLine({body.Min.x + px(1), rule_y}, {body.Max.x - px(1), rule_y}, kHairline, px(1));

  title_bar(body);

  const ImRect content({body.Min.x + px(24), body.Min.y + px(54)}, {body.Max.x - px(24), body.Max.y - px(20)});
  const float width = content.GetWidth();
  const float shift = width + px(52);
  const float t = advance_slide(app_.settings_open);
  frame_.slide = t;
  // A sliding page passes under the body's border, not over it.
  ImGui::PushClipRect({body.Min.x + px(1), body.Min.y + px(1)}, {body.Max.x - px(1), body.Max.y - px(1)}, true);
  if (!(t >= 0.999f && app_.settings_open)) {
    frame_.home_drawn = true;
    page_ = PageId::Home;
    page("##home_page", {content.Min.x - shift * t, content.Min.y}, content.GetSize(), &Painter::home_page);
  }
  if (t > 0.001f || app_.settings_open) {
    frame_.settings_drawn = true;
    page_ = PageId::Settings;
    page("##settings_page", {content.Min.x + shift * (1.0f - t), content.Min.y}, content.GetSize(),
         &Painter::settings_page);
  }
  page_ = PageId::None;
  ImGui::PopClipRect();
  frame_.animating = t != (app_.settings_open ? 1.0f : 0.0f);
  move_focus();
}

void Painter::title_bar(const ImRect& body) {
  ImDrawList* dl = ImGui::GetWindowDrawList();

  // The strip that moves the window; its right 80 points belong to the window buttons.
  ImGui::SetCursorScreenPos(body.Min);
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  ImGui::InvisibleButton("##title_strip", {body.GetWidth() - px(80), px(36)});
  ImGui::PopItemFlag();
  record("title_strip");
  if (ImGui::IsItemActivated()) {
    if (commands_.begin_move) commands_.begin_move();
  } else if (ImGui::IsItemActive() && commands_.follow_move) {
    commands_.follow_move();
  }

  const float middle = body.Min.y + px(18);
  float x = body.Min.x + px(8);
  dl->AddImage(logo(), {x, middle - px(8)}, {x + px(16), middle + px(8)});
  x += px(16) + ImGui::GetStyle().ItemSpacing.x;
  static constexpr std::string_view kTitle = "Orvik Launcher";
  dl->AddText(fonts_.body, fonts_.body->FontSize, {x, middle - fonts_.body->FontSize * 0.5f}, kBrightText,
              kTitle.data(), kTitle.data() + kTitle.size());

  const float cell_top = middle - px(9);
  const float close_left = body.Max.x - px(8) - px(18);
  const float minimize_left = close_left - ImGui::GetStyle().ItemSpacing.x - px(18);
  if (window_button("##close", {close_left, cell_top}, kClose, kCloseHovered) && commands_.close) commands_.close();
  record("close");
  if (window_button("##minimize", {minimize_left, cell_top}, kMinimize, kMinimizeHovered) && commands_.minimize)
    commands_.minimize();
  record("minimize");
}

void Painter::page(const char* id, ImVec2 pos, ImVec2 size, void (Painter::*draw)(ImVec2)) {
  ImGui::SetCursorScreenPos(pos);
  // A page that has slid out of sight is skipped by the toolkit. The arrow keys move across
  // the page as if it were one window (so from Back down into the card), rather than
  // stopping at the edge of each child window.
  if (ImGui::BeginChild(id, size, false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                            ImGuiWindowFlags_NavFlattened))
    (this->*draw)(size);
  ImGui::EndChild();
}

// ---------------------------------------------------------------------------------------------
// Home page

void Painter::home_page(ImVec2 size) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();

  space(24);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (size.x - px(116)) * 0.5f);
  ImGui::Image(logo(), {px(116), px(116)});
  space(15);
  centered_text(fonts_.title, kBrightText, "Orvik Client");
  centered_text(fonts_.body, kDimText, "Minecraft 1.8.9");
  space(18);
  centered_text(fonts_.text, kDimText, app_.status);
  space(5);
  progress_bar();
  space(10);
  centered_text(fonts_.text, kDimText, identity_line(app_.config));

  const float bar_top = origin.y + size.y - px(66);
  const float item_top = bar_top + (px(66) - px(58)) * 0.5f;
  ImGui::SetCursorScreenPos({origin.x, item_top});
  settings_button();
  ImGui::SetCursorScreenPos({origin.x + px(58) + px(8), item_top});
  launch_button({size.x - px(58) - px(8), px(58)});
}

void Painter::progress_bar() {
  const float room = ImGui::GetContentRegionAvail().x;
  const float width = std::min(room, px(352));
  const float height = px(18);
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room - width) * 0.5f);
  const ImVec2 min = ImGui::GetCursorScreenPos();
  ImGui::Dummy({width, height});
  const ImVec2 max(min.x + width, min.y + height);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float rounding = height * 0.5f;
  dl->AddRectFilled(min, max, kTrackFill, rounding);
  stroke_inside(dl, min, max, kTrackBorder, rounding, px(1));

  const double total = static_cast<double>(std::max<std::uint64_t>(app_.progress_total, 1));
  const double fraction = std::min(1.0, static_cast<double>(app_.progress_current) / total);
  const float bar = std::clamp(static_cast<float>(width * fraction), 0.0f, width);
  if (bar > 0.0f) dl->AddRectFilled(min, {min.x + bar, max.y}, kBarFill, rounding);
}

void Painter::settings_button() {
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 size(px(58), px(58));
  const bool clicked = ImGui::InvisibleButton("##settings", size);
  record("settings", true, Stop::Press);
  const ImVec2 max(min.x + size.x, min.y + size.y);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, ImGui::IsItemHovered() ? kSettingsFillHovered : kSettingsFill, px(8));
  stroke_outside(dl, min, max, kSettingsBorder, px(8), px(1));

  // Three sliders.
  const ImVec2 centre((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f);
  constexpr float kRows[3] = {-9.0f, 0.0f, 9.0f};
  constexpr float kKnobs[3] = {5.0f, -7.0f, 2.0f};
  for (int i = 0; i < 3; ++i) {
    const float y = centre.y + px(kRows[i]);
    dl->AddLine({min.x + px(14), y}, {max.x - px(14), y}, kSettingsGlyph, px(1.8f));
    dl->AddCircleFilled({centre.x + px(kKnobs[i]), y}, px(3.8f), kSettingsGlyph, 16);
  }
  focus_ring(px(8));

  if (clicked) app_.settings_open = true;
}

void Painter::launch_button(ImVec2 size) {
  // The identity stays when the text changes, so the keyboard focus stays on the button.
  const std::string label = launch_button_text(app_) + "###launch";
  const bool enabled = !app_.busy;
  const ImU32 fill = enabled ? kLaunchFill : kLaunchFillBusy;
  ImGui::BeginDisabled(!enabled);
  ImGui::PushFont(fonts_.launch);
  ImGui::PushStyleColor(ImGuiCol_Text, kLaunchText);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, fill);
  ImGui::PushStyleColor(ImGuiCol_Border, kLaunchBorder);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, px(8));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, px(1));
  const bool clicked = ImGui::Button(label.c_str(), size);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  ImGui::PopFont();
  record("launch", enabled, Stop::Press);
  ImGui::EndDisabled();
  if (clicked && enabled) app_.launch();
}

// ---------------------------------------------------------------------------------------------
// Settings page

void Painter::settings_page(ImVec2 size) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();

  const bool back = button("Back##back", kSecondaryButton);
  record("back", true, Stop::Press);
  ImGui::SetCursorScreenPos({ImGui::GetItemRectMax().x + px(8), origin.y + (px(30) - fonts_.body->FontSize) * 0.5f});
  heading("Settings");
  if (back) app_.settings_open = false;

  const float top = origin.y + px(30) + ImGui::GetStyle().ItemSpacing.y + px(14);
  ImGui::SetCursorScreenPos({origin.x, top});
  if (ImGui::BeginChild("##settings_scroll", {size.x, origin.y + size.y - top}, false,
                        ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NavFlattened))
    card();
  ImGui::EndChild();
}

void Painter::card() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImDrawList* dl = window->DrawList;
  const float margin = px(13);
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;

  // The card is painted behind its contents once their height is known.
  dl->ChannelsSplit(2);
  dl->ChannelsSetCurrent(1);

  // Narrow the column to the card's inside, so widths, right ends and wrapping follow it.
  const float saved_content_right = window->ContentRegionRect.Max.x;
  const float saved_work_right = window->WorkRect.Max.x;
  window->ContentRegionRect.Max.x = window->WorkRect.Max.x = start.x + width - margin;
  ImGui::SetCursorScreenPos({start.x, start.y + margin});
  ImGui::Indent(margin);

  account_section();
  separator();
  memory_section();
  java_section();
  separator();
  folders_section();
  separator();
  status_section();

  ImGui::Unindent(margin);
  window->ContentRegionRect.Max.x = saved_content_right;
  window->WorkRect.Max.x = saved_work_right;

  const ImVec2 max(start.x + width, window->DC.CursorMaxPos.y + margin);
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(start, max, kCardFill, px(9));
  stroke_inside(dl, start, max, kHairline, px(9), px(1));
  dl->ChannelsMerge();

  ImGui::SetCursorScreenPos({start.x, max.y});
  ImGui::Dummy({width, 0.0f});
}

void Painter::account_section() {
  if (app_.signing_in) {
    const char* label = "Cancel##cancel";
    heading_row("Account", button_width(label, kDangerButton), [&] {
      const bool clicked = button(label, kDangerButton);
      record("cancel", true, Stop::Press);
      if (clicked) app_.cancel_sign_in();
    });
  } else {
    const char* label = "Microsoft##microsoft";
    heading_row("Account", button_width(label, kSignInButton), [&] {
      const bool enabled = !app_.busy;
      ImGui::BeginDisabled(!enabled);
      const bool clicked = button(label, kSignInButton);
      record("microsoft", enabled, Stop::Press);
      ImGui::EndDisabled();
      if (clicked && enabled) app_.sign_in();
    });
  }

  if (!app_.config.account) {
    text(fonts_.text, kDimText, "Offline name");
    ImGui::SetNextItemWidth(-FLT_MIN);
    ImGui::PushFont(fonts_.body);
    ImGui::InputText("##offline_name", &app_.config.offline_name);
    ImGui::PopFont();
    record("offline_name", true, Stop::Text);
    if (ImGui::IsItemDeactivated()) app_.commit_offline_name();  // lost the keyboard
  } else {
    detail(app_.config.account->username);
    const bool enabled = !app_.busy;
    ImGui::BeginDisabled(!enabled);
    const bool clicked = button("Sign out##sign_out", kSecondaryButton);
    record("sign_out", enabled, Stop::Press);
    ImGui::EndDisabled();
    if (clicked && enabled) app_.sign_out();
  }

  if (app_.device_code) device_code_block();
}

void Painter::device_code_block() {
  const DeviceCodeView code = *app_.device_code;
  space(8);
  text(fonts_.text, kDimText, fmt("Enter this code at {}", kDeviceLoginAddress));
  text(fonts_.code, kBrightText, code.user_code);

  // "Open link": a hyperlink to the verification address.
  ImGui::PushFont(fonts_.text);
  static constexpr std::string_view kLinkText = "Open link";
  const ImVec2 link_size = ImGui::CalcTextSize(kLinkText.data(), kLinkText.data() + kLinkText.size());
  const ImVec2 link_min = ImGui::GetCursorScreenPos();
  const bool open = ImGui::InvisibleButton("##open_link", link_size);
  record("open_link", true, Stop::Press);
  focus_ring(px(3));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(link_min, kLink, kLinkText.data(), kLinkText.data() + kLinkText.size());
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const float underline = link_min.y + link_size.y - px(1);
    dl->AddLine({link_min.x, underline}, {link_min.x + link_size.x, underline}, kLink, px(1));
  }
  ImGui::PopFont();
  if (open) app_.open_device_link();

  detail(code.message);
  if (app_.signing_in) {
    const bool clicked = button("Cancel Login##cancel_login", kDangerButton);
    record("cancel_login", true, Stop::Press);
    if (clicked) app_.cancel_sign_in();
  }
}

void Painter::memory_section() {
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float room = ImGui::GetContentRegionAvail().x;
  heading("Memory");
  const std::string amount = fmt("{} / {} MB", app_.config.memory_mb, app_.memory_limit_mb);
  const ImVec2 amount_size =
      fonts_.detail->CalcTextSizeA(fonts_.detail->FontSize, FLT_MAX, 0.0f, amount.data(), amount.data() + amount.size());
  ImGui::GetWindowDrawList()->AddText(
      fonts_.detail, fonts_.detail->FontSize,
      {row.x + room - amount_size.x, row.y + (fonts_.body->FontSize - fonts_.detail->FontSize) * 0.5f}, kDimText,
      amount.data(), amount.data() + amount.size());

  // The slider moves in whole steps of 256 MB from 512 up to the limit.
  const std::uint32_t top = std::max<std::uint32_t>(app_.memory_limit_mb, 512);
  const int steps = static_cast<int>((top - 512) / 256);
  const std::uint32_t current = app_.config.memory_mb;
  int step = current <= 512 ? 0 : static_cast<int>(std::min<std::uint32_t>((current - 512) / 256, steps));
  ImGui::PushFont(fonts_.body);
  bool moved =
      ImGui::SliderInt("##memory", &step, 0, steps, "", ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp);
  ImGui::PopFont();
  record("memory", true, Stop::Slider);
  if (nudge_ != 0 && ImGui::GetItemID() == ImGui::GetFocusID()) {
    const int nudged = std::clamp(step + nudge_, 0, steps);
    moved = moved || nudged != step;
    step = nudged;
  }
  const double value = 512.0 + 256.0 * step;
  if (moved && value != static_cast<double>(current)) app_.set_memory_from_slider(value);
}

void Painter::java_section() {
  ImGui::PushFont(fonts_.body);
  const bool toggled = ImGui::Checkbox("Bundled Java 8", &app_.config.use_bundled_java);
  ImGui::PopFont();
  record("bundled_java", true, Stop::Press);
  if (toggled) app_.save_quietly();

  // The Java program is chosen by hand only when the bundled runtime is not used.
  const bool enabled = !app_.config.use_bundled_java;
  ImGui::BeginDisabled(!enabled);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float room = ImGui::GetContentRegionAvail().x;
  const float field_height = fonts_.body->FontSize + ImGui::GetStyle().FramePadding.y * 2.0f;
  ImGui::SetCursorScreenPos({row.x, row.y + std::max(0.0f, px(30) - field_height) * 0.5f});
  ImGui::SetNextItemWidth(room - px(78));
  ImGui::PushFont(fonts_.body);
  ImGui::InputText("##java_path", &app_.java_path_edit);
  ImGui::PopFont();
  record("java_path", enabled, Stop::Text);
  if (ImGui::IsItemDeactivated()) app_.apply_and_save();

  ImGui::SetCursorScreenPos({row.x + room - px(74), row.y});
  const bool browse = button("Browse##browse", kSecondaryButton, {px(74), px(30)});
  record("browse", enabled, Stop::Press);
  ImGui::EndDisabled();

  if (browse && enabled) app_.browse_java();
}

void Painter::folders_section() {
  heading("Folders");
  const float width = (ImGui::GetContentRegionAvail().x - px(12)) / 3.0f;
  const ImVec2 size(width, px(30));
  if (button("Data##folder_data", kSecondaryButton, size)) app_.open_shortcut_folder(ShortcutFolder::Data);
  record("folder_data", true, Stop::Press);
  ImGui::SameLine(0.0f, px(6));
  if (button("Packs##folder_packs", kSecondaryButton, size)) app_.open_shortcut_folder(ShortcutFolder::Packs);
  record("folder_packs", true, Stop::Press);
  ImGui::SameLine(0.0f, px(6));
  if (button("Logs##folder_logs", kSecondaryButton, size)) app_.open_shortcut_folder(ShortcutFolder::Logs);
  record("folder_logs", true, Stop::Press);
}

void Painter::status_section() {
  const char* label = app_.show_log ? "Hide log###log_toggle" : "Show log###log_toggle";
  heading_row("Status", button_width(label, kSecondaryButton), [&] {
    const bool clicked = button(label, kSecondaryButton);
    record("log_toggle", true, Stop::Press);
    if (clicked) app_.show_log = !app_.show_log;
  });
  detail(app_.log.empty() ? std::string_view("Ready.") : std::string_view(app_.log.back()));
  if (app_.show_log) log_list();
}

void Painter::log_list() {
  const float width = ImGui::GetContentRegionAvail().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.y;
  // As tall as the lines need, up to 110 points; beyond that it scrolls.
  float needed = 0.0f;
  for (const std::string& line : app_.log)
    needed += fonts_.detail->CalcTextSizeA(fonts_.detail->FontSize, FLT_MAX, width, line.data(), line.data() + line.size()).y +
              spacing;
  const float height = std::max(px(1), std::min(needed - spacing, px(110)));

  if (ImGui::BeginChild("##log_list", {width, height}, false, ImGuiWindowFlags_NoBackground)) {
    ImGui::PushFont(fonts_.detail);
    ImGui::PushStyleColor(ImGuiCol_Text, kDimText);
    ImGui::PushTextWrapPos(0.0f);
    for (const std::string& line : app_.log) ImGui::TextUnformatted(line.data(), line.data() + line.size());
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    ImGui::PopFont();
    // Stick to the newest line unless the player has scrolled up.
    if (ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f) ImGui::SetScrollHereY(1.0f);
  }
  ImGui::EndChild();
  record("log_list");
}

}  // namespace

const DrawnControl* WindowFrame::find(std::string_view name) const {
  for (const DrawnControl& control : controls)
    if (control.name == name) return &control;
  return nullptr;
}

void apply_launcher_style(ImGuiStyle& style, float scale) {
  style = ImGuiStyle();
  ImGui::StyleColorsDark(&style);
  style.WindowPadding = {0.0f, 0.0f};
  style.WindowBorderSize = 0.0f;
  style.ChildBorderSize = 0.0f;
  style.FramePadding = {6.0f, 4.0f};
  style.FrameRounding = 5.0f;
  style.FrameBorderSize = 1.0f;
  style.ItemSpacing = {8.0f, 4.0f};
  style.ItemInnerSpacing = {6.0f, 4.0f};
  style.ScrollbarSize = 8.0f;
  style.ScrollbarRounding = 4.0f;
  style.GrabMinSize = 12.0f;
  style.GrabRounding = 4.0f;

  ImVec4* c = style.Colors;
  auto colour = [](int r, int g, int b, int a = 255) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); };
  c[ImGuiCol_Text] = colour(246, 246, 248);
  c[ImGuiCol_TextDisabled] = colour(171, 171, 175);
  c[ImGuiCol_Border] = colour(255, 255, 255, 44);
  c[ImGuiCol_BorderShadow] = colour(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = colour(30, 30, 33);
  c[ImGuiCol_FrameBgHovered] = colour(38, 38, 42);
  c[ImGuiCol_FrameBgActive] = colour(44, 44, 48);
  c[ImGuiCol_CheckMark] = colour(151, 185, 201);
  c[ImGuiCol_SliderGrab] = colour(151, 185, 201);
  c[ImGuiCol_SliderGrabActive] = colour(182, 210, 223);
  c[ImGuiCol_ScrollbarBg] = colour(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = colour(255, 255, 255, 40);
  c[ImGuiCol_ScrollbarGrabHovered] = colour(255, 255, 255, 64);
  c[ImGuiCol_ScrollbarGrabActive] = colour(255, 255, 255, 88);
  c[ImGuiCol_TextSelectedBg] = colour(92, 183, 242, 96);
  c[ImGuiCol_NavHighlight] = colour(92, 183, 242);
  style.ScaleAllSizes(scale);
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
  Painter(app, commands, frame).window();
  ImGui::End();
  return frame;
}

}  // namespace orvik::ui
