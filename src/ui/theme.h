#pragma once
// The launcher's look: every colour the window paints, the button styles built from them, and
// the style of the toolkit's own widgets. Colours are 8-bit sRGB; "white alpha n" is white at
// alpha n in the straight (not premultiplied) alpha the toolkit draws with.
#include <imgui.h>

namespace orvik::ui {

constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }
constexpr ImU32 white_alpha(int a) { return IM_COL32(255, 255, 255, a); }

namespace colour {

inline constexpr ImU32 kBodyFill = rgb(6, 6, 7);
/// Window border, title-bar rule, card border and separators: premultiplied (39, 39, 42, 39),
/// which is white at alpha 39 in straight alpha.
inline constexpr ImU32 kHairline = white_alpha(39);
inline constexpr ImU32 kBrightText = rgb(246, 246, 248);
inline constexpr ImU32 kDimText = rgb(171, 171, 175);
/// Progress bar, links, the focus ring.
inline constexpr ImU32 kAccent = rgb(92, 183, 242);

inline constexpr ImU32 kClose = rgb(241, 97, 66);
inline constexpr ImU32 kCloseHovered = rgb(255, 117, 86);
inline constexpr ImU32 kMinimize = rgb(242, 199, 76);
inline constexpr ImU32 kMinimizeHovered = rgb(255, 219, 96);

inline constexpr ImU32 kSettingsFill = rgb(28, 28, 31);
inline constexpr ImU32 kSettingsFillHovered = rgb(40, 40, 43);
inline constexpr ImU32 kSettingsBorder = white_alpha(52);
inline constexpr ImU32 kSettingsGlyph = kBrightText;

inline constexpr ImU32 kTrackFill = rgb(227, 227, 229);
inline constexpr ImU32 kTrackBorder = white_alpha(28);
inline constexpr ImU32 kBarFill = kAccent;

inline constexpr ImU32 kCardFill = rgb(15, 15, 17);
/// The log list's well inside the card.
inline constexpr ImU32 kLogFill = kBodyFill;
/// The thin scroll position marks beside the settings page and inside the log list.
inline constexpr ImU32 kScrollMark = white_alpha(72);
inline constexpr ImU32 kLink = kAccent;
/// A note about a setting that will not work (the danger button's border tone).
inline constexpr ImU32 kWarningText = rgb(255, 170, 150);

}  // namespace colour

/// A text button's colours and shape, in points before the content scale.
struct ButtonLook {
  ImU32 text;
  ImU32 fill;
  ImU32 border;
  /// The text while the button takes no input; it keeps at least 4.5:1 against `fill`.
  ImU32 disabled_text;
  /// The border while the button takes no input.
  ImU32 disabled_border;
  float rounding;
  float min_width;
  float min_height;
};

inline constexpr ButtonLook kSecondaryButton{colour::kBrightText, rgb(30, 30, 33),  white_alpha(44),
                                             colour::kDimText,    white_alpha(22),  7.0f,
                                             74.0f,               30.0f};
inline constexpr ButtonLook kDangerButton{colour::kBrightText,       rgb(96, 42, 36), IM_COL32(255, 170, 150, 80),
                                          colour::kDimText,          IM_COL32(255, 170, 150, 40),
                                          7.0f,                      88.0f,
                                          30.0f};
inline constexpr ButtonLook kSignInButton{rgb(20, 24, 29),  rgb(128, 186, 222), white_alpha(38), rgb(56, 64, 72),
                                          white_alpha(19),  7.0f,               74.0f,           30.0f};
/// The Launch button while idle, and while a job runs. The busy fill is too dark for the idle
/// text, so the busy button reads in bright text (at least 4.5:1 on its fill).
inline constexpr ButtonLook kLaunchButton{rgb(24, 24, 26), rgb(151, 185, 201), white_alpha(72), rgb(24, 24, 26),
                                          white_alpha(72), 8.0f,               0.0f,            58.0f};
inline constexpr ButtonLook kLaunchButtonBusy{colour::kBrightText, rgb(95, 104, 110), white_alpha(72),
                                              colour::kBrightText, white_alpha(72),   8.0f,
                                              0.0f,                58.0f};

/// The least contrast between a button's text and its fill (WCAG AA for normal text).
inline constexpr double kMinimumTextContrast = 4.5;

/// The WCAG contrast ratio of two opaque sRGB colours (alpha is ignored): 1 to 21.
double contrast_ratio(ImU32 a, ImU32 b);

/// The launcher's look for the toolkit's own widgets (text fields, slider, check box, scroll
/// bars), with every size multiplied by `scale`.
void apply_launcher_style(ImGuiStyle& style, float scale);

}  // namespace orvik::ui
