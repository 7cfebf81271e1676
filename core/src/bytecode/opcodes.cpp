/*
 * Bounds-checks a raw byte before the table lookup, which itself checks nothing.
 */
#include "bytecode/opcodes.h"

namespace vemo {

std::string_view op_name(uint8_t op) {
  return op < kOpCount ? op_info(static_cast<Op>(op)).name : std::string_view("?");
}

}  // namespace vemo
