// Script values to statement parameters and result columns back to values.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/value.h"
#include "sql/sqlite_library.h"

namespace vemo {

// Binds `params` to the parameters 1, 2, 3 ... of `stmt`; their number must be the
// statement's. Strings and byte strings are bound in place: the values must outlive the
// statement's use. The failure is its description.
std::optional<std::string> bind_sql_params(const SqliteApi& api, sqlite3_stmt* stmt, const std::vector<Value>& params);

// The result columns' names, as the engine reports them.
std::vector<std::string> sql_column_names(const SqliteApi& api, sqlite3_stmt* stmt);

// The row `stmt` stands on, a map from each column's name to its value (a later column of
// one name wins). Text that is not UTF-8 is refused with its description.
Expected<Value> read_sql_row(const SqliteApi& api, sqlite3_stmt* stmt, const std::vector<std::string>& names);

}  // namespace vemo
