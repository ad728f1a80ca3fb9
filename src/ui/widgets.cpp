#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

#include <imgui_stdlib.h>

namespace orvik::ui {

namespace {

float whole(float v) { return std::floor(v + 0.5f); }

}  // namespace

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

void rule(ImDrawList* dl, float left, float right, float top, float thickness, ImU32 colour) {
  const float y = whole(top);
  const float rows = std::max(1.0f, whole(thickness));
  dl->AddRectFilled({whole(left), y}, {whole(right), y + rows}, colour);
}

void scroll_mark(ImDrawList* dl, float x, float top, float bottom, float width, float scroll, float scroll_max) {
  const float track = bottom - top;
  if (scroll_max <= 0.5f || track <= 0.0f) return;
  const float visible = track / (track + scroll_max);
  const float length = std::max(track * visible, width * 4.0f);
  const float at = top + (track - length) * std::clamp(scroll / scroll_max, 0.0f, 1.0f);
  dl->AddRectFilled({x, at}, {x + width, at + length}, colour::kScrollMark, width * 0.5f);
}

Widgets::Widgets(WindowFrame& frame, Focus& focus)
    : frame_(frame), focus_(focus), fonts_(current_fonts()), scale_(fonts_.scale) {}

void Widgets::begin_page(Page page, ImVec2 reach_min, ImVec2 reach_max) {
  page_ = page;
  reach_min_ = reach_min;
  reach_max_ = reach_max;
}

void Widgets::end_page() { page_ = Page::None; }

float Widgets::room() const { return column_right_ - ImGui::GetCursorScreenPos().x; }

void Widgets::space(float points) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px(points)); }

void Widgets::text(ImFont* font, ImU32 colour, std::string_view line, bool wrap) {
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // The wrap position is given in the window's own coordinates.
  if (wrap) ImGui::PushTextWrapPos(column_right_ - ImGui::GetWindowPos().x + ImGui::GetScrollX());
  ImGui::TextUnformatted(line.data(), line.data() + line.size());
  if (wrap) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void Widgets::centered_text(ImFont* font, ImU32 colour, std::string_view line) {
  ImGui::PushFont(font);
  const float width = ImGui::CalcTextSize(line.data(), line.data() + line.size()).x;
  ImGui::PopFont();
  const float room_now = room();
  if (width > room_now) {
    text(font, colour, line, true);
    return;
  }
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (room_now - width) * 0.5f);
  text(font, colour, line);
}

float Widgets::button_width(const char* label, const ButtonLook& look, ImFont* font) const {
  ImGui::PushFont(font != nullptr ? font : fonts_.text);
  const float text_width = ImGui::CalcTextSize(label, nullptr, true).x;
  ImGui::PopFont();
  return std::max(text_width + ImGui::GetStyle().FramePadding.x * 2.0f, px(look.min_width));
}

bool Widgets::button(const char* name, const char* label, const ButtonLook& look, ImVec2 size, bool enabled,
                     ImFont* font) {
  if (font == nullptr) font = fonts_.text;
  if (size.x <= 0.0f) size.x = button_width(label, look, font);
  if (size.y <= 0.0f) size.y = px(look.min_height);
  // A disabled button takes no input but keeps its fill: the toolkit's fading would leave its
  // text unreadable on the fill.
  ImGui::PushStyleVar(ImGuiStyleVar_DisabledAlpha, 1.0f);
  ImGui::BeginDisabled(!enabled);
  ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, enabled ? look.text : look.disabled_text);
  ImGui::PushStyleColor(ImGuiCol_Button, look.fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, look.fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, look.fill);
  ImGui::PushStyleColor(ImGuiCol_Border, enabled ? look.border : look.disabled_border);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, px(look.rounding));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, px(1));
  const bool clicked = ImGui::Button(label, size);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(5);
  ImGui::PopFont();
  record(name, enabled, Stop::Press);
  ImGui::EndDisabled();
  ImGui::PopStyleVar();
  return clicked && enabled;
}

void Widgets::push_whole_frame(ImFont* font) const {
  const ImVec2 padding = ImGui::GetStyle().FramePadding;
  const float height = std::ceil(font->FontSize + padding.y * 2.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {padding.x, (height - font->FontSize) * 0.5f});
}

bool Widgets::text_field(const char* name, std::string& value, float width, bool enabled) {
  ImGui::BeginDisabled(!enabled);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::SetCursorScreenPos({whole(at.x), whole(at.y)});
  ImGui::SetNextItemWidth(whole(width));
  ImGui::PushFont(fonts_.body);
  push_whole_frame(fonts_.body);
  const std::string id = std::string("##") + name;
  ImGui::InputText(id.c_str(), &value);
  pop_whole_frame();
  ImGui::PopFont();
  record(name, enabled, Stop::Text);
  ImGui::EndDisabled();
  return ImGui::IsItemDeactivated();
}

void Widgets::separator() {
  space(10);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = room();
  ImGui::Dummy({width, px(6)});
  rule(ImGui::GetWindowDrawList(), at.x, at.x + width, at.y + px(3) - px(1) * 0.5f, px(1), colour::kHairline);
  space(10);
}

void Widgets::record(const char* name, bool enabled, Stop kind) {
  frame_.controls.push_back({name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), enabled});
  focus_.add_stop(page_, kind, enabled, frame_.controls.size() - 1);
}

bool Widgets::settled(const char* slot, const char* occupant) const {
  ImGuiStorage* storage = ImGui::GetStateStorage();
  ImGui::PushID(slot);
  const ImGuiID occupant_key = ImGui::GetID("##occupant");
  const ImGuiID since_key = ImGui::GetID("##since");
  const int who = static_cast<int>(ImGui::GetID(occupant));
  ImGui::PopID();
  const double now = ImGui::GetTime();
  const int before = storage->GetInt(occupant_key, 0);
  if (before != who) {
    storage->SetInt(occupant_key, who);
    // The first occupant did not replace anything.
    storage->SetFloat(since_key, before == 0 ? -1e9f : static_cast<float>(now));
  }
  return now - static_cast<double>(storage->GetFloat(since_key, -1e9f)) >= kSettleSeconds;
}

}  // namespace orvik::ui
