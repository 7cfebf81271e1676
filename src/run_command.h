// `vemo run <file>` and the bare `vemo <file>`.
#pragma once

#include <string>

namespace vemo {

// Applies the manifest beside the script, runs the script on the evaluation stack and
// answers the exit status: 0 when it completed and no test case failed, else 1.
int cmd_run(const std::string& script_path);

// Parses `source` once on the evaluation stack; a program with fatal findings is refused
// (its findings shown under `shown_name`, then `refusal`), any other is compiled from the
// same tree and run, its relative imports resolving against `path`'s directory. A source
// that does not parse is reported as the run reports it. The exit status as for `cmd_run`.
int run_source_for_status(std::string source, const std::string& path, const std::string& shown_name,
                          const std::string& refusal);

}  // namespace vemo
