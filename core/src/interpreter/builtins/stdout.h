// The program's standard output: one process-wide, line-buffered stream behind one lock.
// Everything that writes program output goes through here, so the text of one call is
// never interleaved with another thread's and reaches the stream at its newline.
#pragma once

#include <string_view>

namespace vemo {

// Writes the whole text under the lock; flushes when it holds a newline.
void write_stdout(std::string_view text);
// Writes whatever is still buffered. A failed write is dropped: program output has no
// one left to report it to.
void flush_stdout();

}  // namespace vemo
