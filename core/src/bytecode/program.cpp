/*
 * Sizes the flag vector once, at construction, since atomics can't be moved if it grew later.
 */
#include "bytecode/program.h"

namespace vemo {

FilledFlags new_filled_flags(size_t count) {
  return std::make_shared<std::vector<std::atomic<uint8_t>>>(count);
}

}  // namespace vemo
