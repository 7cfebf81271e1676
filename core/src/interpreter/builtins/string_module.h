// std.string: the text methods that the core lends the standard library.
#pragma once

#include "interpreter/value.h"

namespace vemo {

// Inserts the 50 methods into one import's export map: natives named "string_<method>",
// refusing named arguments, with the registered arities of the module's catalogue.
void build_string_module(ValueMap& exports);

}  // namespace vemo
