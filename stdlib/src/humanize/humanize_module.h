// The module "std.humanize": durations, byte sizes, relative times, ordinals and counted
// words as short English text. Pure: no clock, no locale, no state.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_humanize(ValueMap& exports);

}  // namespace vemo
