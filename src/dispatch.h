// The command table: the first argument picks a command, anything else is a script.
#pragma once

#include <string>
#include <vector>

namespace vemo {

// Runs the command the arguments (global options already removed) name and answers the
// process's exit status. No arguments at all start the REPL.
int dispatch(const std::vector<std::string>& args);

}  // namespace vemo
