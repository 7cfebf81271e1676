// The program's standard output: one process-wide, line-buffered stream behind one lock.
// Everything that writes program output goes through here, so the text of one call is
// never interleaved with another thread's and reaches the stream at its newline.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vemo {

// Writes the whole text under the lock; flushes when it holds a newline. Returns 0, or
// the error number of a write that failed (what it carried is dropped).
int write_stdout(std::string_view text);
// Writes whatever is still buffered; 0 or the error number as above.
int flush_stdout();

// "Couldn't write to standard output: {error}".
std::string stdout_failure_text(int err);

// The first failed write of this process, as its stdout_failure_text, once: output lost
// without a word would pass for success, so whoever ends the program reports it (a
// failure nobody took is reported at exit, and the exit status becomes 1).
std::optional<std::string> take_stdout_failure();

}  // namespace vemo
