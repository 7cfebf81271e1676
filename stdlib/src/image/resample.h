// New images made from a stored one: a region copied out, or the whole resampled with the
// triangle filter. Both keep the source's layout and throw std::bad_alloc when the result
// can't be had.
#pragma once

#include <cstdint>

#include "image/stored_image.h"

namespace vemo {

// The region must lie inside the source.
StoredImage crop_image(const StoredImage& source, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// Any size of at least 1 x 1; a source without pixels gives all samples 0.
StoredImage resize_image(const StoredImage& source, uint32_t width, uint32_t height);

// The bytes resize_image takes at its peak for that size: the result, the filter's taps
// and one row of the vertical pass. 0 when the count overflows.
uint64_t resize_memory(const StoredImage& source, uint32_t width, uint32_t height);

}  // namespace vemo
