// SQLite's C interface as one table of functions. The release build links the library in
// statically and fills the table from its own symbols; other builds load the system's
// shared library the first time a database is opened, so a script that never opens one
// loads nothing for it. Include only in the sql module: it brings in sqlite3.h.
#pragma once

#include <sqlite3.h>

#include "support/expected.h"

namespace vemo {

#define VEMO_SQLITE_FUNCTIONS(X)                                                                             \
  X(open_v2) X(close_v2) X(errmsg) X(errstr) X(extended_result_codes) X(busy_timeout) X(db_config) X(limit) \
  X(set_authorizer) X(prepare_v2) X(finalize) X(reset) X(clear_bindings) X(step) X(bind_parameter_count)   \
  X(bind_null) X(bind_int64) X(bind_double) X(bind_text64) X(bind_blob64) X(bind_zeroblob) X(column_count) \
  X(column_name) X(column_type) X(column_int64) X(column_double) X(column_text) X(column_blob)              \
  X(column_bytes) X(changes64) X(vfs_find) X(vfs_register) X(initialize)

struct SqliteApi {
#define VEMO_SQLITE_MEMBER(name) decltype(&::sqlite3_##name) name = nullptr;
  VEMO_SQLITE_FUNCTIONS(VEMO_SQLITE_MEMBER)
#undef VEMO_SQLITE_MEMBER
};

// The library, bound once per process; a library that failed to load fails every call
// with the same text.
Expected<const SqliteApi*> sqlite_library();

}  // namespace vemo
