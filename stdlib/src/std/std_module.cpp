#include "std/std_module.h"

#include "io/io_module.h"

namespace vemo {

// The same `print` as std.io's, so the two can never answer differently.
void module_init_std(ValueMap& exports) { module_init_io(exports); }

}  // namespace vemo
