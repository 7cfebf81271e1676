// The module "std.sql": SQLite databases behind integer handles, statements with bound
// parameters, queries as lists of row maps, and transactions.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_sql(ValueMap& exports);

}  // namespace vemo
