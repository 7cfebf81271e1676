// The commands that hand a script to the language model and print its answer: explain,
// fix and test --generate. Nothing they do writes to the script's file.
#pragma once

#include <string>

namespace vemo {

// Each answers the exit status: 1 when the file cannot be read (or, for explain,
// parsed), else 0, also when the model could not be reached.
int cmd_explain(const std::string& path);
int cmd_fix(const std::string& path);
int cmd_test_generate(const std::string& path);

}  // namespace vemo
