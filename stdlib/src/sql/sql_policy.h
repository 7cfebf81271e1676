// std.sql needs no grant to open an in-memory database; opening a file database writes to
// the file system, and so does attaching one from SQL.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value.h"

namespace vemo {

// The operations a package's database files are judged for.
inline constexpr std::string_view kOpenOperation = "sql.open (file database)";
inline constexpr std::string_view kAttachOperation = "sql ATTACH (file database)";

// Replaces a native `open` export by a guarded copy: ":memory:" (exactly) passes, any other
// text is checked as a path for "fs:write" (a "file:" URI by the file it names), and no
// text at all by the capability alone. Under a scoped grant a URI may not pick the
// engine's file layer by name ("vfs="): only the module's keeps a file within the scope.
void wrap_sql_open_capability(ValueMap& exports);

// The file a database name reaches: a "file:" URI's path, percent-decoded, without its
// authority and query; any other name as it is.
std::string sql_database_file(std::string_view name);

// Whether the running code may attach the database `name` (a literal of the SQL text, or
// null when the statement computes it): always outside packages, else with an "fs:write"
// grant that covers its file; in-memory and temporary databases always. A refusal is the
// capability error's text.
Expected<bool> check_sql_attach(const char* name);

}  // namespace vemo
