// The texts `vemo --help` and `vemo --version` print.
#pragma once

namespace vemo {

// Each writes to standard output and answers the exit status: 1 when the text could not
// be written, with the reason on standard error.
int print_help();
int print_version();

}  // namespace vemo
