// The global builtins: the one place where they come into being.
#pragma once

#include "interpreter/environment.h"

namespace vemo {

// Fills a fresh scope (not yet shared) with the builtins, in their fixed order.
void register_builtins(Environment& scope);

}  // namespace vemo
