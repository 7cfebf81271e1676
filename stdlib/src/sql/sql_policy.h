// std.sql needs no grant to open an in-memory database; opening a file database writes to
// the file system.
#pragma once

#include "interpreter/value.h"

namespace vemo {

// Replaces a native `open` export by a guarded copy: ":memory:" (exactly) passes, any other
// text is checked as a path for "fs:write", and no text at all by the capability alone.
void wrap_sql_open_capability(ValueMap& exports);

}  // namespace vemo
