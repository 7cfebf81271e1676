// One decoded image as the module keeps it: immutable once stored, shared by every
// operation that works on it, so a handle freed mid-operation harms nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vemo {

// The order is fixed: the layout's index picks its channel count and sample size.
enum class Layout : uint8_t { Gray8, GrayAlpha8, Rgb8, Rgba8, Gray16, GrayAlpha16, Rgb16, Rgba16 };

inline unsigned layout_channels(Layout l) { return static_cast<unsigned>(l) % 4 + 1; }
inline unsigned layout_sample_bytes(Layout l) { return static_cast<unsigned>(l) >= 4 ? 2 : 1; }
inline Layout layout_of(unsigned channels, unsigned sample_bytes) {
  return static_cast<Layout>((sample_bytes == 2 ? 4 : 0) + channels - 1);
}

// The bytes of a width x height image in `layout`, or 0 when that overflows.
inline uint64_t pixel_bytes(uint32_t width, uint32_t height, Layout layout) {
  unsigned __int128 n = static_cast<unsigned __int128>(width) * height * layout_channels(layout) *
                        layout_sample_bytes(layout);
  return n > UINT64_MAX ? 0 : static_cast<uint64_t>(n);
}

// Rows from the top, pixels left to right, channels in the order of the layout's name;
// 16-bit samples in the machine's own byte order. The buffer is left unset when made, as
// every maker writes all of it.
struct StoredImage {
  Layout layout = Layout::Gray8;
  uint32_t width = 0;
  uint32_t height = 0;
  std::unique_ptr<uint8_t[]> pixels;

  size_t channels() const { return layout_channels(layout); }
  size_t sample_bytes() const { return layout_sample_bytes(layout); }
  size_t row_bytes() const { return width * channels() * sample_bytes(); }
  size_t size() const { return row_bytes() * height; }

  // An image whose buffer holds size() bytes; throws std::bad_alloc when it can't.
  static StoredImage make(Layout layout, uint32_t width, uint32_t height) {
    StoredImage image;
    image.layout = layout;
    image.width = width;
    image.height = height;
    image.pixels = std::make_unique_for_overwrite<uint8_t[]>(image.size() == 0 ? 1 : image.size());
    return image;
  }
};

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

}  // namespace vemo
