// The head of an HTTP/1.1 response with a known length, written in one pass: Beast's
// serializer walks a chain of buffer views on every write, which costs more than the
// rest of a small response.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "http/server/responses.h"

namespace vemo::http {

// Appends the head Beast would write for `status` with `headers` (lower-case names, as
// final_headers gives them), the date, the keep-alive choice and a body of `length`
// bytes. False, with `out` untouched, where Beast's own rules decide: 1xx, 204 and 304,
// a connection header from the handler, versions other than 1.0 and 1.1.
bool write_head(std::string& out, unsigned status, unsigned version, const Headers& headers, std::string_view date,
                bool keep_alive, size_t length);

}  // namespace vemo::http
