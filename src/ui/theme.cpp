#include "ui/theme.h"

#include <cmath>

namespace orvik::ui {
namespace {

// Relative luminance of an sRGB colour.
double luminance(ImU32 colour) {
  auto linear = [](unsigned channel) {
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  const unsigned r = (colour >> IM_COL32_R_SHIFT) & 0xFF;
  const unsigned g = (colour >> IM_COL32_G_SHIFT) & 0xFF;
  const unsigned b = (colour >> IM_COL32_B_SHIFT) & 0xFF;
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

ImVec4 to_float(ImU32 colour) { return ImGui::ColorConvertU32ToFloat4(colour); }

}  // namespace

double contrast_ratio(ImU32 a, ImU32 b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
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
  c[ImGuiCol_Text] = to_float(colour::kBrightText);
  c[ImGuiCol_TextDisabled] = to_float(colour::kDimText);
  c[ImGuiCol_Border] = to_float(kSecondaryButton.border);
  c[ImGuiCol_BorderShadow] = to_float(IM_COL32(0, 0, 0, 0));
  c[ImGuiCol_FrameBg] = to_float(kSecondaryButton.fill);
  c[ImGuiCol_FrameBgHovered] = to_float(rgb(38, 38, 42));
  c[ImGuiCol_FrameBgActive] = to_float(rgb(44, 44, 48));
  c[ImGuiCol_CheckMark] = to_float(kLaunchButton.fill);
  c[ImGuiCol_SliderGrab] = to_float(kLaunchButton.fill);
  c[ImGuiCol_SliderGrabActive] = to_float(rgb(182, 210, 223));
  c[ImGuiCol_ScrollbarBg] = to_float(IM_COL32(0, 0, 0, 0));
  c[ImGuiCol_ScrollbarGrab] = to_float(white_alpha(40));
  c[ImGuiCol_ScrollbarGrabHovered] = to_float(white_alpha(64));
  c[ImGuiCol_ScrollbarGrabActive] = to_float(white_alpha(88));
  c[ImGuiCol_TextSelectedBg] = to_float(IM_COL32(92, 183, 242, 96));
  c[ImGuiCol_NavHighlight] = to_float(colour::kAccent);
  style.ScaleAllSizes(scale);
}

}  // namespace orvik::ui
