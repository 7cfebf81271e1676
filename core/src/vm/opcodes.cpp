/*
 * Expands the opcode list into a name table and, at compile time, checks its length and order
 * against the enum.
 */
#include "vm/opcodes.h"

namespace vemo {
namespace {

#define VEMO_OP_NAME(name) #name,
constexpr std::string_view kNames[] = {VEMO_OPCODE_LIST(VEMO_OP_NAME)};
#undef VEMO_OP_NAME
static_assert(std::size(kNames) == kOpCount);

#define VEMO_OP_VALUE(name) Op::name,
constexpr Op kInOrder[] = {VEMO_OPCODE_LIST(VEMO_OP_VALUE)};
#undef VEMO_OP_VALUE

// Swapping `Pop` and `PopN` in the list would put 2 at index 1 and stop the build.
constexpr bool list_matches_numbers() {
  for (int i = 0; i < kOpCount; ++i)
    if (static_cast<int>(kInOrder[i]) != i) return false;
  return true;
}
static_assert(list_matches_numbers(), "VEMO_OPCODE_LIST must list the opcodes in number order");

}  // namespace

std::string_view op_name(uint8_t op) { return op < kOpCount ? kNames[op] : std::string_view("?"); }

}  // namespace vemo
