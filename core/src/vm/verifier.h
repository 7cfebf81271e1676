// Checks a chunk before it runs: opcodes, constant, record and function indexes, jump
// targets, the position table and the closing instruction. Debug builds
// (VEMO_DEBUG_CHECKS) run it on every chunk a run enters, so malformed code becomes a
// "VM internal error: ..." instead of a read outside a table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "vm/chunk.h"

namespace vemo {

// The first problem found, or nothing when the chunk is well formed.
std::optional<std::string> verify_chunk(const Chunk& chunk, size_t function_count);

}  // namespace vemo
