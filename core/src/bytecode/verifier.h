// Checks a chunk before it runs, against the opcode table: opcodes, every operand that
// indexes the chunk or the function table, the position table and the closing
// instruction. Debug builds (VEMO_DEBUG_CHECKS) run it on every chunk a run enters, so
// malformed code becomes a "VM internal error: ..." instead of a read outside a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bytecode/chunk.h"

namespace vemo {

// The first problem found, or nothing when the chunk is well formed.
std::optional<std::string> verify_chunk(const Chunk& chunk, size_t function_count);

// A stack count of an instruction that `verify_chunk` accepts, read from its operands
// and, for the counts that depend on them, the constant or record it names; nothing
// when that constant has the wrong shape.
std::optional<uint64_t> stack_values(const Chunk& chunk, const Instruction& ins, StackCount count);

// The stack accounting that compiled code keeps, for a chunk that `verify_chunk`
// accepts: following every path from the start with `entry_height` values in the frame
// (the parameters), each reachable instruction is met with one stack height, finds the
// values it takes, and names only local slots below that height. Hand-made chunks may
// rely on the machine's tolerance (a pop of an empty stack yields null); compiled ones
// never do, so debug builds check the compiler's output with it.
std::optional<std::string> verify_stack_heights(const Chunk& chunk, uint64_t entry_height);

}  // namespace vemo
