// The module "std.archive": tar (plain or gzip) and zip archives listed, extracted and
// created, extraction kept inside its destination.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_archive(ValueMap& exports);

}  // namespace vemo
