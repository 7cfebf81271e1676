// The commands that print the findings of the static analysis, and the check that
// keeps a broken program from starting.
#pragma once

#include <string>
#include <string_view>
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
// The same for a source already in memory (a bundle's entry), its findings shown under
// `shown_name` and followed by `refusal`.
bool source_passes_prerun_check(std::string_view source, std::string_view shown_name, std::string_view refusal);

}  // namespace vemo
