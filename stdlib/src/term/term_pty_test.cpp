// std.term on a real pseudo-terminal: keys as a terminal sends them, raw mode, and the
// terminal's modes given back on every way out of the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vemo {
namespace {

// Runs a script in a child process whose terminal is a new pseudo-terminal. The test types and
// reads on the master side, and keeps the slave side open to look at the modes, even after the
// child has ended.
class PtyProgram {
 public:
  explicit PtyProgram(const std::string& source) {
    // mkstemps replaces the X's; its 5 is the length of ".vemo".
    char path[] = "/tmp/vemo_pty_XXXXXX.vemo";
    int fd = ::mkstemps(path, 5);
    EXPECT_GE(fd, 0);
    ::close(fd);
    script_ = path;
    // The temporary stream is closed at the end of the statement, so the script is complete before
    // the child starts.
    std::ofstream(script_) << source;

    // Unlike the 24 by 80 that size falls back on, so the test can tell a real answer from the
    // default.
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    ::tcgetattr(slave_, &before_);
    pid_ = ::fork();
    // The child must lead a new session before it can take the slave as its controlling terminal.
    // If execl fails, _exit ends it without running the exit handlers copied from the test
    // process.
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      ::close(slave_);
      ::execl(VEMO_BINARY, VEMO_BINARY, "run", script_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~PtyProgram() {
    // After wait() the process id is no longer ours and may have been given to another process, so
    // it must not be killed.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
    std::remove(script_.c_str());
  }

  // Everything the program wrote, up to and including `marker`, with the terminal's
  // carriage returns taken out.
  std::string read_until(const std::string& marker) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // `seen_` is kept between calls, so each result starts at the program's first output. At the
    // deadline the text so far is returned, and the caller's comparison fails instead of hanging.
    while (seen_.find(marker) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      // Waits in short slices, so that the deadline is checked even when nothing arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t i = 0; i < n; ++i)
        if (buf[i] != '\r') seen_.push_back(buf[i]);
    }
    return seen_;
  }

  void type(const std::string& bytes) { ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }

  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // Death by a signal gives 128 plus its number, as in a shell.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  termios modes() const {
    termios t{};
    ::tcgetattr(slave_, &t);
    return t;
  }
  const termios& before() const { return before_; }

 private:
  std::string script_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  termios before_{};
  std::string seen_;
};

// Covers the four flag words and the two control characters that raw_mode changes.
void expect_same_modes(const termios& a, const termios& b) {
  EXPECT_EQ(a.c_iflag, b.c_iflag);
  EXPECT_EQ(a.c_oflag, b.c_oflag);
  EXPECT_EQ(a.c_cflag, b.c_cflag);
  EXPECT_EQ(a.c_lflag, b.c_lflag);
  EXPECT_EQ(a.c_cc[VMIN], b.c_cc[VMIN]);
  EXPECT_EQ(a.c_cc[VTIME], b.c_cc[VTIME]);
}

TEST(TermPty, KeysInRawMode) {
  PtyProgram p(R"(import std.term
import std.debug
print([term.is_tty(), term.size()])
print(term.raw_mode(true))
print("READY")
let mut keys = []
let mut k = term.read_key(5000)
while k != null and k != "q" {
  keys = keys + [k]
  k = term.read_key(5000)
}
print(keys)
let t = debug.timer()
print([term.read_key(timeout: 250), debug.elapsed(t) >= 0.24])
print([term.poll(), term.read_key({timeout: 250})])
print(term.raw_mode(0))
print("DONE")
)");
  // Nothing may be typed before this point: until raw mode is on, the terminal would echo the
  // bytes and hold them for a whole line.
  p.read_until("READY\n");
  termios raw = p.modes();
  // With ISIG off, the ctrl-c and ctrl-z typed below arrive as keys and send no signal.
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_NE(raw.c_oflag & OPOST, 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);

  // Ten key presses in one write, so each read_key must stop exactly at the end of its own.
  p.type("\x1b[A" "\x1b[1;5A" "\x1b[Z" "\x1b[15~" "\x1b[3;5~" "\x1bOH" "\x7f" "\r" "\x03" "\x1a");
  p.type("\x1b");
  // Far longer than the 25 ms that read_key waits after an ESC; without the pause this ESC would
  // join the next bytes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The space shows up as the blank last entry of the list, and "q" ends the script's loop.
  p.type("\x1bx" "\xc3\xa9" "\xff" " " "q");
  std::string out = p.read_until("DONE\n");
  EXPECT_EQ(out,
            "[true, {cols: 100, rows: 30}]\ntrue\nREADY\n"
            "[up, ctrl-up, shift-tab, f5, ctrl-delete, home, backspace, enter, ctrl-c, ctrl-z, esc, alt-x, é, "
            "unknown,  ]\n"
            "[null, true]\n[false, null]\ntrue\nDONE\n");
  EXPECT_EQ(p.wait(), 0);
  expect_same_modes(p.modes(), p.before());
}

// The program leaves raw mode on and ends: normally, through os.exit, or by an error
// nobody catches. Each time the terminal is as it was.
TEST(TermPty, ModesComeBackOnEveryExit) {
  struct Case {
    const char* ending;
    int status;
  };
  const Case cases[] = {{"print(\"end\")", 0}, {"os.exit(4)", 4}, {"error(\"boom\")", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    // Raw mode is turned on twice on purpose: if the second call saved the modes again, the raw
    // ones would be given back at exit.
    PtyProgram p(std::string("import std.term\nimport std.os\nterm.raw_mode(true)\nterm.raw_mode(true)\n"
                             "print(\"READY\")\nterm.read_key(10000)\n") +
                 c.ending + "\n");
    p.read_until("READY\n");
    // Shows that the modes did change, without which the comparison at the end would prove
    // nothing.
    EXPECT_EQ(p.modes().c_lflag & ICANON, 0u);
    p.type("x");
    // The modes are given back while the program exits, so they can be compared only after it has
    // ended.
    EXPECT_EQ(p.wait(), c.status);
    expect_same_modes(p.modes(), p.before());
  }
}

}  // namespace
}  // namespace vemo
