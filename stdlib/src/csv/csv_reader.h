// Reading CSV text: comma-separated fields, double quotes around a field that holds commas,
// quotes (doubled) or line ends; LF, CR or CRLF ends a record; empty lines are skipped.
#pragma once

#include <string_view>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// A List of Maps: the first record names the columns, each further record maps them to
// its fields as Strings (a later column of the same name wins). The fault is described
// as "CSV error: record R (line: L, byte: B): ...".
Expected<Value> read_csv_rows(std::string_view text);

}  // namespace vemo
