// Running out of memory inside one operation of a script (a builtin, an operator, the
// building of a text) is that operation's error, which `try` can catch, not the end of
// the process. The catch sits at the operation's boundary: with table-driven unwinding
// it costs nothing until an allocation fails.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// "{name}: not enough memory".
std::string out_of_memory_text(std::string_view name);

// `body()`, an Expected, or the out-of-memory error of `name` when an allocation in it
// fails (a size beyond what a string or vector can hold counts too).
template <class F>
auto catch_out_of_memory(std::string_view name, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return error_text(out_of_memory_text(name));
}

}  // namespace vemo
