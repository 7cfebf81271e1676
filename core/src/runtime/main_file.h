// The running program's own file, kept by the runner. The program's code that runs away
// from the run's own evaluator (called back by a builtin, in a task) has no module file to
// name it, and imports from this file's directory all the same.
#pragma once

#include <optional>
#include <string>

namespace vemo {

// None: no file runs (a session, a snippet), and relative imports start from the working
// directory.
void set_main_file(std::optional<std::string> path);
std::optional<std::string> main_file();

}  // namespace vemo
