// Writing rows of maps as CSV text: a header of the sorted union of their keys, then one
// record per map, each record ended by a line feed.
#pragma once

#include <string>
#include <vector>

#include "interpreter/value.h"

namespace vemo {

// The text of `rows`, or false (leaving `out` unspecified) when one of them is not a Map.
bool write_csv_rows(const std::vector<Value>& rows, std::string& out);

}  // namespace vemo
