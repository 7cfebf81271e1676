// The module "std.image": PNG and JPEG images read from files or bytes, kept under integer
// handles, measured, cropped, resized and written back as PNG or JPEG.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_image(ValueMap& exports);

}  // namespace vemo
