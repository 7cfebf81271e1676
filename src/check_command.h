// The commands that print the findings of the static analysis, and the check that
// keeps a broken program from starting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vemo {

struct Stmt;

// `args` are the arguments after the word check; 0 when no file failed, else 1.
int cmd_check(const std::vector<std::string>& args);

// 0 when the file has no findings, 1 when it has some, 2 when it cannot be read or parsed.
int cmd_lint(const std::string& path);

// Before a program runs: prints its fatal findings under `shown_name`, then `refusal`, on
// standard error and returns false; or returns true. `path` is the program's file, where
// its imports start.
bool program_passes_prerun_check(const std::vector<Stmt>& program, const std::string& path,
                                 std::string_view shown_name, std::string_view refusal);

}  // namespace vemo
