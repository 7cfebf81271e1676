// PNG through libpng and JPEG through libjpeg-turbo, from and to bytes in memory. Every
// failure is a reason text: the decoders' "Format error decoding Png: ..." or "Memory limit
// exceeded", never an abort, whatever the bytes hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "image/stored_image.h"
#include "support/expected.h"

namespace vemo {

// The most a decoded pixel buffer may take, judged from the header before it is allocated.
inline constexpr uint64_t kDecodeLimit = uint64_t{512} << 20;

inline constexpr std::string_view kMemoryLimitText = "Memory limit exceeded";

Expected<StoredImage> decode_png(std::string_view bytes, uint64_t limit = kDecodeLimit);
Expected<StoredImage> decode_jpeg(std::string_view bytes, uint64_t limit = kDecodeLimit);

// The image in its own layout, compressed for speed, each row's filter chosen by libpng.
Expected<std::string> encode_png(const StoredImage& image);
// Baseline at quality 75 with the standard tables and no chroma subsampling; layouts JPEG
// has no room for are narrowed to Gray8 or Rgb8 first (alpha dropped, 16 bits scaled).
Expected<std::string> encode_jpeg(const StoredImage& image);

}  // namespace vemo
