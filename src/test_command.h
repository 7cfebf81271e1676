// The test command: runs test files one after another, each on an evaluation thread of
// its own, and sums the cases that std.test counted in them.
#pragma once

#include <string>
#include <vector>

namespace vemo {

// `args` are the arguments after the word test. Prints each file's path and its cases'
// lines, then one summary line; 0 when nothing failed, else 1.
int run_test_command(const std::vector<std::string>& args);

}  // namespace vemo
