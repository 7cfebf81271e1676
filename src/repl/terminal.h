// The editor's own view of the terminal: raw mode, its size, resizes and plain writes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vemo {

bool is_terminal(int fd);

// Raw mode on standard input, with bracketed paste, for as long as the guard lives. The
// saved mode is put back however the process ends (an exit hook). Window resizes are
// noted while it lives.
class RawMode {
 public:
  RawMode();
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

// Columns of the terminal on standard output, 80 when it does not say.
size_t terminal_columns();
// True once after each window resize.
bool take_resize();

// Every byte to standard output, retried on interruption; false when it fails.
bool write_terminal(std::string_view text);

// Waits up to `timeout_ms` (-1: no limit) for standard input and appends what one read
// gives. 1: bytes came; 0: the time ran out or a signal came; -1: end of input or an
// error (in `error`, 0 at the end).
int read_terminal(std::string& into, int timeout_ms, int& error);

}  // namespace vemo
