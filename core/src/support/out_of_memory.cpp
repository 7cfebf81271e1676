/*
 * Builds the error text that `catch_out_of_memory` returns after a failed allocation.
 */
#include "support/out_of_memory.h"

namespace vemo {

std::string out_of_memory_text(std::string_view name) {
  std::string out(name);
  out += ": not enough memory";
  return out;
}

}  // namespace vemo
