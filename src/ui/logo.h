#pragma once
// The launcher's logo: the window icon and the picture on the title bar and the home page.
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvik::ui {

/// A decoded picture: 8-bit RGBA, rows top to bottom, not premultiplied.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
};

/// What start-up reports when the embedded logo cannot be decoded.
inline constexpr const char* kInvalidLogoMessage = "orvikicon.png must be a valid image";

/// Decodes an encoded picture (PNG) into 8-bit RGBA, whatever its own pixel format.
Result<RgbaImage> decode_rgba(std::string_view encoded);

/// The embedded orvikicon.png, decoded.
Result<RgbaImage> decode_logo();

}  // namespace orvik::ui
