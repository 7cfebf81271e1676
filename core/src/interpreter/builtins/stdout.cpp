#include "interpreter/builtins/stdout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

namespace vemo {
namespace {

struct StdoutStream {
  std::mutex lock;
  std::string buffer;

  StdoutStream() { std::atexit([] { flush_stdout(); }); }

  void flush_locked() {
    size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = ::write(STDOUT_FILENO, buffer.data() + done, buffer.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    buffer.clear();
  }
};

StdoutStream& stream() {
  // Never destroyed: threads still printing at exit must find it alive.
  static StdoutStream* s = new StdoutStream;
  return *s;
}

// Past this a line is written in pieces rather than held in memory.
constexpr size_t kMaxBuffered = 1 << 16;

}  // namespace

void write_stdout(std::string_view text) {
  StdoutStream& s = stream();
  std::lock_guard guard(s.lock);
  s.buffer.append(text);
  if (text.find('\n') != std::string_view::npos || s.buffer.size() >= kMaxBuffered) s.flush_locked();
}

void flush_stdout() {
  StdoutStream& s = stream();
  std::lock_guard guard(s.lock);
  s.flush_locked();
}

}  // namespace vemo
