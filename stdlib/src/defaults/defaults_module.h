// The module "std.defaults": the manifest's defaults as constants, named as in the manifest.
#pragma once

#include "runtime/value.h"

namespace vemo {

// Copies the entries stored at the moment of the import; a module already imported keeps
// what it copied when the store is replaced.
void module_init_defaults(ValueMap& exports);

}  // namespace vemo
