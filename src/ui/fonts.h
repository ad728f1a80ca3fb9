#pragma once
// The window's fonts. The embedded collection (face 0) comes first for every size, with the
// toolkit's built-in font merged behind it for whatever the collection lacks. The toolkit keeps
// one rasterised font per size, so each (size, family) the pages draw with is its own entry;
// Japanese glyphs are rasterised for the sizes that show user text, status lines and the log.
#include <imgui.h>

namespace orvik::ui {

/// The fonts the pages draw with. Their sizes are em sizes in points before the content
/// scale; the toolkit measures a font by its line height instead, which is `line_per_em` times
/// the em size (ImFont::FontSize is that line height).
struct LauncherFonts {
  ImFont* detail = nullptr;       ///< 11, monospace: details, the log, the account name
  ImFont* text = nullptr;         ///< 12: hints, status, identity line, buttons (with Japanese)
  ImFont* body = nullptr;         ///< 13: headings, the title bar, text fields, check box, slider
  ImFont* launch = nullptr;       ///< 23: the Launch button
  ImFont* code = nullptr;         ///< 24, monospace: the device code
  ImFont* title = nullptr;        ///< 31: the client name on the home page
  float scale = 1.0f;             ///< the content scale the sizes were multiplied by
  float line_per_em = 1.0f;       ///< line height per em of the first-choice font
};

/// Adds the launcher's fonts to `atlas` at `scale` times their sizes. The embedded collection
/// is used in place, not copied. The atlas is built later (by the renderer or by the caller).
LauncherFonts add_launcher_fonts(ImFontAtlas& atlas, float scale);

/// Adds the fonts to the current context's atlas and makes `body` the default font.
LauncherFonts install_launcher_fonts(float scale);

/// The launcher's fonts in the current context's atlas; any that is not registered falls back
/// to the atlas's first font (scale 1 when none is), so the pages draw with any atlas.
LauncherFonts current_fonts();

}  // namespace orvik::ui
