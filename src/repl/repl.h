// `vemo` with no arguments, and `vemo repl`: read, evaluate and print until the user
// leaves.
#pragma once

#include <string>

namespace vemo {

void run_repl();

// CLICOLOR_FORCE (set, not empty, not "0") turns colour on; else NO_COLOR, even empty,
// turns it off; else standard output being a terminal decides.
bool repl_colour();
// The text of :help.
std::string repl_help_text();

}  // namespace vemo
