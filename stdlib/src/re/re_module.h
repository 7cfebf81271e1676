// The module "std.re": testing, finding, splitting and replacing with regular expressions
// that match in time linear in the subject.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_re(ValueMap& exports);

}  // namespace vemo
