// The options every command accepts wherever they stand; they reach the AI layer and the
// child processes of a run through the environment.
#pragma once

#include <string>
#include <vector>

namespace vemo {

// Sets the variables the options name and answers the other arguments in their order.
// A valued option that is the last argument is dropped and sets nothing.
std::vector<std::string> apply_global_options(const std::vector<std::string>& args);

// Overwrites the value of every `--key` in the process's own argument bytes, so the API
// key cannot be read from the outside (/proc/<pid>/cmdline, ps) once it has been copied.
void scrub_api_keys(int argc, char** argv);

}  // namespace vemo
