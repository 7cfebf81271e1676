#include "runtime/builtins/stdout.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "support/fd_io.h"
#include "support/files.h"
#include "support/process_exit.h"

namespace vemo {
namespace {

struct StdoutStream {
  std::mutex lock;
  std::string buffer;
  int failure = 0;  // the first failed write's error number
  bool taken = false;

  StdoutStream() {
    std::atexit(report_at_exit);
    add_exit_hook(report_at_exit);
  }

  int flush_locked() {
    int err = write_all(STDOUT_FILENO, buffer);
    if (err < 0) err = EIO;
    buffer.clear();
    if (err != 0 && failure == 0) failure = err;
    return err;
  }

  // The final flush, for exits that do not pass through the driver's own report.
  static void report_at_exit();
};

StdoutStream& stream() {
  // Never destroyed: threads still printing at exit must find it alive.
  static StdoutStream* s = new StdoutStream;
  return *s;
}

void StdoutStream::report_at_exit() {
  flush_stdout();
  if (auto lost = take_stdout_failure()) {
    *lost += "\n";
    ssize_t ignored = ::write(STDERR_FILENO, lost->data(), lost->size());
    (void)ignored;
    ::_exit(1);
  }
}

// Past this a line is written in pieces rather than held in memory.
constexpr size_t kMaxBuffered = 1 << 16;

}  // namespace

int write_stdout(std::string_view text) {
  StdoutStream& s = stream();
  std::lock_guard guard(s.lock);
  s.buffer.append(text);
  if (text.find('\n') != std::string_view::npos || s.buffer.size() >= kMaxBuffered) return s.flush_locked();
  return 0;
}

int flush_stdout() {
  StdoutStream& s = stream();
  std::lock_guard guard(s.lock);
  return s.flush_locked();
}

std::string stdout_failure_text(int err) { return "Couldn't write to standard output: " + os_error_text(err); }

std::optional<std::string> take_stdout_failure() {
  StdoutStream& s = stream();
  std::lock_guard guard(s.lock);
  if (s.failure == 0 || s.taken) return std::nullopt;
  s.taken = true;
  return stdout_failure_text(s.failure);
}

}  // namespace vemo
