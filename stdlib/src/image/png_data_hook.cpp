#include "image/png_data_hook.h"

#include <exception>

#include "image/codec.h"
#include "image/image_table.h"
#include "support/base64.h"

namespace vemo {

std::optional<AiImage> image_png_data_hook(int64_t handle) {
  // Encoded anew on every call, on the caller's own reference: a concurrent free of the
  // handle doesn't disturb it.
  ImageRef image = image_table().find(handle);
  if (!image) return std::nullopt;
  try {
    auto png = encode_png(*image);
    if (!png) return std::nullopt;
    return AiImage{"image/png", encode_base64(*png), image->width, image->height};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace vemo
