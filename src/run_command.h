// `vemo run <file>` and the bare `vemo <file>`.
#pragma once

#include <string>

namespace vemo {

// Applies the manifest beside the script, runs the script on the evaluation thread and
// answers the exit status: 0 when it completed and no test case failed, else 1.
int cmd_run(const std::string& script_path);

// Runs a checked source on the evaluation thread, its relative imports resolving against
// `path`'s directory, and reports what went wrong: the exit status as for `cmd_run`.
int run_source_for_status(std::string source, const std::string& path);

}  // namespace vemo
