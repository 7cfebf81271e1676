// What the AI commands share: output that must not be lost and the one model call each
// makes.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// Writes to the program's standard output; a write that fails ends the process.
void print_out(std::string_view text);

// Flushes standard output and answers `status`, or 1 after reporting output that was lost.
int finish_command(int status);

// The source between two lines of three backticks each.
std::string fenced_source(std::string_view source);

// Sends `prompt` with no system text; prints `lead` and the answer on success, reports
// "Couldn't reach the AI: ..." on standard error otherwise.
void ask_model_and_print(std::string_view prompt, std::string_view lead);

}  // namespace vemo
