// The program's standard output: one process-wide stream behind one lock. Everything
// that writes program output goes through here, so the text of one call is never
// interleaved with another thread's.
#pragma once

#include <string_view>

namespace vemo {

// Writes the whole text under the lock.
void write_stdout(std::string_view text);

}  // namespace vemo
