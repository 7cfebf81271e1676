// Writing rows of maps as CSV text: a header of the sorted union of their keys, then one
// record per map, each record ended by a line feed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"

namespace vemo {

// The header of `rows` (keys borrowed from them), or nothing when one is not a Map.
std::optional<std::vector<std::string_view>> csv_header(const std::vector<Value>& rows);

// Writes the header and a record per row, handing the text to `sink` in pieces of about
// a megabyte, so a large file is never held whole; stops at the first piece the sink
// refuses (false). `rows` must all be Maps.
bool write_csv_text(const std::vector<Value>& rows, const std::vector<std::string_view>& header,
                    const std::function<bool(std::string_view)>& sink);

}  // namespace vemo
