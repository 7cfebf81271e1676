// The process-wide table of decoded images behind the handles scripts hold. The table
// holds one reference; every operation takes its own under the lock and works without it.
#pragma once

#include <cstdint>
#include <memory>

#include "image/stored_image.h"
#include "native/handles.h"

namespace vemo {

using ImageRef = std::shared_ptr<const StoredImage>;

HandleTable<const StoredImage>& image_table();

// Stores the image under the next id, which it returns.
int64_t store_image(StoredImage image);

}  // namespace vemo
