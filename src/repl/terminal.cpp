/*
 * Switches standard input to raw mode for a guard's lifetime and gives the editor polled reads,
 * full writes and the window width. The saved mode, the raw flag and the previous resize handler
 * are process-wide, so only one active guard may exist at a time. The signal handler merely sets a
 * flag, which take_resize later collects.
 */
#include "repl/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "support/fd_io.h"
#include "support/process_exit.h"

namespace vemo {
namespace {

constexpr std::string_view kPasteOn = "\x1b[?2004h";
constexpr std::string_view kPasteOff = "\x1b[?2004l";

// Read by the exit hook, which may run on any thread at any time.
struct termios g_saved;
// True while there is a mode to put back; it is set only after g_saved is filled and raw mode is
// on.
std::atomic<bool> g_raw{false};
std::atomic<bool> g_resized{false};
struct sigaction g_previous_winch;

void restore_terminal() {
  // The exchange lets just one caller restore, whether the destructor or the exit hook comes
  // first.
  if (!g_raw.exchange(false)) return;
  ::tcsetattr(STDIN_FILENO, TCSADRAIN, &g_saved);
  (void)!::write(STDOUT_FILENO, kPasteOff.data(), kPasteOff.size());
}

void on_winch(int) { g_resized.store(true); }

}  // namespace

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

RawMode::RawMode() {
  // A static initialiser runs once, so later guards do not add the hook again.
  static const bool hooked = [] {
    add_exit_hook(restore_terminal);
    return true;
  }();
  (void)hooked;
  struct termios raw;
  if (::tcgetattr(STDIN_FILENO, &g_saved) != 0) return;
  raw = g_saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  // Without output processing a newline no longer returns the cursor to column one; writers must
  // send '\r' themselves.
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  // Ctrl-C, Ctrl-Z and Ctrl-\ reach the editor as keys.
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Draining, not flushing: keys typed while a line ran are the next line.
  if (::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) return;
  g_raw.store(true);
  active_ = true;
  write_terminal(kPasteOn);
  struct sigaction action {};
  action.sa_handler = on_winch;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a resize wakes the editor from its wait.
  ::sigaction(SIGWINCH, &action, &g_previous_winch);
}

RawMode::~RawMode() {
  // A constructor that returned early installed no handler, so there is none to put back.
  if (!active_) return;
  ::sigaction(SIGWINCH, &g_previous_winch, nullptr);
  restore_terminal();
}

size_t terminal_columns() {
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Reading also clears the flag, so several resizes between two calls are reported as one.
bool take_resize() { return g_resized.exchange(false); }

bool write_terminal(std::string_view text) { return write_all(STDOUT_FILENO, text) == 0; }

int read_terminal(std::string& into, int timeout_ms, int& error) {
  error = 0;
  struct pollfd fd {STDIN_FILENO, POLLIN, 0};
  int ready = ::poll(&fd, 1, timeout_ms);
  if (ready < 0) {
    if (errno == EINTR) return 0;
    error = errno;
    return -1;
  }
  if (ready == 0) return 0;
  char buffer[4096];
  ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return 0;
    error = errno;
    return -1;
  }
  // End of input: error is still 0, which tells it from a failure.
  if (n == 0) return -1;
  into.append(buffer, static_cast<size_t>(n));
  return 1;
}

}  // namespace vemo
