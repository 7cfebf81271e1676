// Streamed `ai` results: the expression answers at once with a `StreamingResult`, and a
// worker thread of its own makes the call, pushing the reply as text chunks, then the
// final value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/environment.h"
#include "runtime/value.h"
#include "parser/ast.h"

namespace vemo {

// Starts the worker and returns the stream. `full_prompt` carries the schema line of a
// typed call; `base_prompt` is what the trace records.
Value spawn_ai_stream(std::string full_prompt, std::string base_prompt, const TypeAnn* type, EnvRef scope,
                      uint32_t line, uint32_t col);

// The chunks a finished reply is replayed in: split at every space, each piece but the
// last keeping its space, so that they join to the text. None for the empty text.
std::vector<std::string> replay_chunks(const std::string& text);

}  // namespace vemo
