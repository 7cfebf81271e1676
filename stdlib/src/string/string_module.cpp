#include "string/string_module.h"

#include "interpreter/builtins/string_module.h"

namespace vemo {

void module_init_string(ValueMap& exports) { build_string_module(exports); }

}  // namespace vemo
