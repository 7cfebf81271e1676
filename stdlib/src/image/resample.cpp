// The resampler's samples are fixed to the bit: 32-bit floats throughout, the weighted sums
// taken in source order, the vertical pass before the horizontal one. Build flags that
// would fuse or reorder the arithmetic are kept off for this file (stdlib/CMakeLists.txt).
#include "image/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace vemo {
namespace {

// The source range and normalised weights of one output index.
struct Taps {
  uint32_t left = 0;
  uint32_t count = 0;
  size_t first = 0;  // into Weights::values
};

struct Weights {
  std::vector<Taps> taps;
  std::vector<float> values;
};

float triangle(float t) {
  const float a = std::fabs(t);
  return a < 1.0f ? 1.0f - a : 0.0f;
}

// The taps of every output index of one pass from `from` samples to `to`.
Weights weights_for(uint32_t from, uint32_t to) {
  Weights w;
  w.taps.resize(to);
  const float ratio = static_cast<float>(from) / static_cast<float>(to);
  const float scale = std::max(ratio, 1.0f);
  const float support = 1.0f * scale;
  for (uint32_t o = 0; o < to; ++o) {
    float centre = (static_cast<float>(o) + 0.5f) * ratio;
    const int64_t last = static_cast<int64_t>(from) - 1;
    const int64_t left = std::clamp<int64_t>(static_cast<int64_t>(std::floor(centre - support)), 0, last);
    const int64_t right =
        std::clamp<int64_t>(static_cast<int64_t>(std::ceil(centre + support)), left + 1, static_cast<int64_t>(from));
    centre -= 0.5f;
    Taps& t = w.taps[o];
    t.left = static_cast<uint32_t>(left);
    t.count = static_cast<uint32_t>(right - left);
    t.first = w.values.size();
    float sum = 0.0f;
    for (int64_t i = left; i < right; ++i) {
      const float k = triangle((static_cast<float>(i) - centre) / scale);
      w.values.push_back(k);
      sum += k;
    }
    for (size_t i = t.first; i < w.values.size(); ++i) w.values[i] /= sum;
  }
  return w;
}

template <class T>
const T* row_of(const StoredImage& image, uint32_t y) {
  return reinterpret_cast<const T*>(image.pixels.get() + y * image.row_bytes());
}

// One row of the vertical pass: the weighted sum of the source rows, unrounded. Every
// sample is finite and at least 0 and so is every weight, so a term of weight 0 adds
// exactly nothing and is left out.
template <class T>
void vertical_row(const StoredImage& source, const Weights& w, uint32_t o, float* acc, size_t n) {
  const Taps& t = w.taps[o];
  bool started = false;
  for (uint32_t i = 0; i < t.count; ++i) {
    const float k = w.values[t.first + i];
    if (k == 0.0f) continue;
    const T* in = row_of<T>(source, t.left + i);
    if (!started) {
      for (size_t j = 0; j < n; ++j) acc[j] = static_cast<float>(in[j]) * k;
      started = true;
    } else {
      for (size_t j = 0; j < n; ++j) acc[j] += static_cast<float>(in[j]) * k;
    }
  }
  if (!started) std::fill(acc, acc + n, 0.0f);
}

// Clamped to the sample range, then rounded half away from zero. The range is
// non-negative, and a float plus one half is exact as a double, so truncating that sum
// rounds correctly: no branch per sample and no call to the library's round.
template <class T>
T nearest(float v) {
  constexpr float kMax = sizeof(T) == 1 ? 255.0f : 65535.0f;
  const float c = std::min(std::max(v, 0.0f), kMax);
  return static_cast<T>(static_cast<uint32_t>(static_cast<double>(c) + 0.5));
}

// One row of the horizontal pass, clamped and rounded into the result.
template <class T, unsigned C>
void horizontal_row(const float* in, const Weights& w, T* out, uint32_t width) {
  for (uint32_t o = 0; o < width; ++o) {
    const Taps& t = w.taps[o];
    const float* k = w.values.data() + t.first;
    const float* px = in + size_t{t.left} * C;
    float sum[C] = {};
    for (uint32_t i = 0; i < t.count; ++i)
      for (unsigned c = 0; c < C; ++c) sum[c] += px[i * C + c] * k[i];
    for (unsigned c = 0; c < C; ++c) out[size_t{o} * C + c] = nearest<T>(sum[c]);
  }
}

template <class T, unsigned C>
void resample(const StoredImage& source, StoredImage& result) {
  const Weights vertical = weights_for(source.height, result.height);
  const Weights horizontal = weights_for(source.width, result.width);
  const size_t n = size_t{source.width} * C;
  std::unique_ptr<float[]> row = std::make_unique_for_overwrite<float[]>(n);
  for (uint32_t y = 0; y < result.height; ++y) {
    vertical_row<T>(source, vertical, y, row.get(), n);
    T* out = reinterpret_cast<T*>(result.pixels.get() + y * result.row_bytes());
    horizontal_row<T, C>(row.get(), horizontal, out, result.width);
  }
}

template <class T>
void resample_channels(const StoredImage& source, StoredImage& result) {
  switch (source.channels()) {
    case 1: return resample<T, 1>(source, result);
    case 2: return resample<T, 2>(source, result);
    case 3: return resample<T, 3>(source, result);
    default: return resample<T, 4>(source, result);
  }
}

}  // namespace

StoredImage crop_image(const StoredImage& source, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  StoredImage out = StoredImage::make(source.layout, width, height);
  const size_t pixel = source.channels() * source.sample_bytes();
  const size_t row = out.row_bytes();
  for (uint32_t r = 0; r < height; ++r)
    std::memcpy(out.pixels.get() + r * row, source.pixels.get() + (y + r) * source.row_bytes() + x * pixel, row);
  return out;
}

uint64_t resize_memory(const StoredImage& source, uint32_t width, uint32_t height) {
  const uint64_t result = pixel_bytes(width, height, source.layout);
  if (result == 0) return 0;
  // An output index has at most 2 * max(L / N, 1) + 2 taps, so a pass from L to N holds
  // at most 2L + 4N weights beside its N tap records.
  auto taps = [](uint64_t from, uint64_t to) { return to * sizeof(Taps) + (2 * from + 4 * to) * sizeof(float); };
  const uint64_t row = uint64_t{source.width} * source.channels() * sizeof(float);
  return result + taps(source.height, height) + taps(source.width, width) + row;
}

StoredImage resize_image(const StoredImage& source, uint32_t width, uint32_t height) {
  StoredImage out = StoredImage::make(source.layout, width, height);
  if (source.width == 0 || source.height == 0) {
    std::memset(out.pixels.get(), 0, out.size());
    return out;
  }
  if (source.width == width && source.height == height) {
    std::memcpy(out.pixels.get(), source.pixels.get(), out.size());
    return out;
  }
  if (source.sample_bytes() == 2)
    resample_channels<uint16_t>(source, out);
  else
    resample_channels<uint8_t>(source, out);
  return out;
}

}  // namespace vemo
