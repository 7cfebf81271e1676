// The module "std.sql": SQLite databases behind integer handles, statements with bound
// parameters, queries as lists of row maps, and transactions.
#pragma once

#include <string>

#include "runtime/value.h"

namespace vemo {

void module_init_sql(ValueMap& exports);

// SQLite takes its temporary files' directory from TMPDIR or SQLITE_TMPDIR once, when it
// starts: started before a package changes either, it keeps the program's directory.
void start_sqlite_before_package_setting(const std::string& name);

}  // namespace vemo
