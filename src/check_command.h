// The commands that print the findings of the static analysis, and the check that
// keeps a broken program from starting.
#pragma once

#include <string>
#include <vector>

namespace vemo {

// `args` are the arguments after the word check; 0 when no file failed, else 1.
int cmd_check(const std::vector<std::string>& args);

// 0 when the file has no findings, 1 when it has some, 2 when it cannot be read or parsed.
int cmd_lint(const std::string& path);

// Before a script runs: prints its fatal findings and the refusal on standard error and
// returns false, or returns true (also when the script cannot be read or parsed, which
// the run itself then reports).
bool prerun_check(const std::string& script_path);

}  // namespace vemo
