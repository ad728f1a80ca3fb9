#include "ui/logo.h"

#include <climits>

#include <stb_image.h>

#include "ui/resources.h"

namespace orvik::ui {

Result<RgbaImage> decode_rgba(std::string_view encoded) {
  if (encoded.empty() || encoded.size() > static_cast<std::size_t>(INT_MAX)) return fail("image data is empty or too large");
  int width = 0;
  int height = 0;
  int channels = 0;
  // Asking for 4 channels makes the decoder convert grey, palette, RGB and 16-bit images.
  unsigned char* data = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(encoded.data()),
                                              static_cast<int>(encoded.size()), &width, &height, &channels, 4);
  if (data == nullptr) {
    const char* reason = stbi_failure_reason();
    return fail(reason != nullptr ? reason : "the image could not be decoded");
  }
  RgbaImage image;
  image.width = width;
  image.height = height;
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  image.pixels.assign(data, data + bytes);
  stbi_image_free(data);
  return image;
}

Result<RgbaImage> decode_logo() {
  auto image = decode_rgba(ui_resource("logo"));
  if (!image) return fail(kInvalidLogoMessage, image.error());
  return image;
}

}  // namespace orvik::ui
