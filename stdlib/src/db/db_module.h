// The module "std.db": an embedding store shared by the whole process; texts are added
// under ids, searched by cosine similarity to a query, saved to and loaded from a file.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_db(ValueMap& exports);

}  // namespace vemo
