// How `ai ... on <image>` sees an image: the core knows handles only, and asks this hook,
// which std_modules.cpp installs, for the image as PNG in Base64.
#pragma once

#include <cstdint>
#include <optional>

#include "runtime/ai/ai_hooks.h"

namespace vemo {

// None when no live image has the handle, or when it can't be encoded (one with no pixels).
std::optional<AiImage> image_png_data_hook(int64_t handle);

}  // namespace vemo
