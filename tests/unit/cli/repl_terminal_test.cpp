// The REPL on a real terminal: a tmux session of fixed size runs it, keys go in through
// send-keys and the screen comes back through capture-pane.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vemo {
namespace {
using ::testing::HasSubstr;
using ::testing::Not;

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// One REPL in a tmux server of its own, so that nothing else running tmux is touched.
class TmuxRepl {
 public:
  // `prepare` is given the home before the REPL starts.
  TmuxRepl(const std::string& name, const std::vector<std::string>& env, const std::string& shell_tail = "",
           const std::function<void(const std::filesystem::path&)>& prepare = {}) {
    static int sessions = 0;
    socket_ = "vemo_repl_" + std::to_string(::getpid()) + "_" + std::to_string(++sessions);
    home_ = std::filesystem::path(::testing::TempDir()) / (socket_ + "_" + name);
    std::filesystem::create_directories(home_);
    if (prepare) prepare(home_);
    std::string command = "env -u CLICOLOR_FORCE -u NO_COLOR HOME=" + quoted(home_.string());
    for (const std::string& e : env) command += " " + quoted(e);
    command += " " + quoted(VEMO_BINARY) + " repl" + shell_tail;
    tmux("new-session -d -x 80 -y 30 -s repl " + quoted("sh -c " + quoted(command + "; sleep 60")));
    wait_for(">>>");
  }
  ~TmuxRepl() {
    tmux("kill-server");
    // The REPL, hung up by the server's end, may still be writing its history into the
    // home while it is removed: tried again until nothing comes back.
    std::error_code failed;
    for (int i = 0; i < 100; ++i) {
      std::filesystem::remove_all(home_, failed);
      if (!failed) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string tmux(const std::string& args) const {
    return output_of("tmux -L " + socket_ + " " + args + " 2>&1");
  }
  // Keys by tmux's names ("Enter", "C-a", "M-b", "Tab").
  void keys(const std::string& names) const { tmux("send-keys -t repl " + names); }
  void type(const std::string& text) const { tmux("send-keys -t repl -l " + quoted(text)); }
  std::string screen(bool with_escapes = false) const {
    return tmux(std::string("capture-pane -p ") + (with_escapes ? "-e " : "") + "-t repl");
  }
  size_t cursor_column() const { return static_cast<size_t>(std::stoul(tmux("display -p -t repl '#{cursor_x}'"))); }
  // The screen once `done` holds for it, or the last one after ten seconds.
  template <typename Done>
  std::string wait_until(Done done, bool with_escapes = false) const {
    std::string shown;
    for (int i = 0; i < 200; ++i) {
      shown = screen(with_escapes);
      if (done(shown)) return shown;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return shown;
  }
  std::string wait_for(const std::string& text, size_t times = 1) const {
    return wait_until([&](const std::string& s) { return count_of(s, text) >= times; });
  }
  // Sends a line and waits for its answer.
  std::string submit(const std::string& text, const std::string& answer) const {
    size_t before = count_of(screen(), answer);
    type(text);
    keys("Enter");
    return wait_for(answer, before + 1);
  }
  const std::filesystem::path& home() const { return home_; }

 private:
  std::string socket_;
  std::filesystem::path home_;
};

class ReplTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed: the REPL's terminal tests need it";
  }
};

TEST_F(ReplTerminal, EmacsEditingKeys) {
  TmuxRepl repl("keys", {"NO_COLOR=1", "TERM=xterm"});
  struct Case {
    const char* what;
    std::vector<std::string> steps;  // "=text" is typed, anything else is key names
    const char* answer;
  };
  const Case cases[] = {
      {"Ctrl-A and Ctrl-E", {"=2 + 3", "C-a", "=1", "C-e", "=0"}, "=> 42"},
      {"Ctrl-B and Ctrl-F", {"=7 + 8", "C-b C-b C-b C-b", "=0", "C-f C-f C-f", "=9"}, "=> 168"},
      {"Alt-F and Ctrl-K", {"=100 + 5 junk", "C-a", "M-f M-f", "C-k"}, "=> 105"},
      {"Ctrl-U", {"=garbage", "C-u", "=6 * 9"}, "=> 54"},
      {"Ctrl-W and Ctrl-Y", {"=3 + 11", "C-w", "C-a", "C-y", "C-e", "=1"}, "=> 114"},
      {"Alt-B", {"=20 + 30", "M-b", "=1"}, "=> 150"},
      {"Left and Home", {"=5 * 5", "Left", "=1", "Home", "=1"}, "=> 225"},
      {"Up walks the history", {"Up Up", "C-e", "=0"}, "=> 1320"},
      {"Ctrl-P and Ctrl-N", {"C-p C-p C-p C-n", "C-e", "=0"}, "=> 2250"},
      {"Ctrl-R finds an older entry", {"C-r", "=6 *", "C-e", "=0"}, "=> 540"},
  };
  for (const Case& c : cases) {
    size_t before = count_of(repl.screen(), c.answer);
    for (const std::string& step : c.steps) {
      if (step.starts_with("=")) repl.type(step.substr(1));
      else repl.keys(step);
    }
    repl.keys("Enter");
    std::string shown = repl.wait_for(c.answer, before + 1);
    EXPECT_EQ(count_of(shown, c.answer), before + 1) << c.what << "\n" << shown;
  }
}

TEST_F(ReplTerminal, HistoryHintsAreAcceptedWithRight) {
  TmuxRepl repl("hints", {"NO_COLOR=1", "TERM=xterm"});
  repl.submit("6 * 90", "=> 540");
  repl.type("6 *");
  std::string shown = repl.wait_for(">>> 6 * 90");
  EXPECT_THAT(shown, HasSubstr(">>> 6 * 90")) << shown;
  repl.keys("Right");
  repl.type("1");
  repl.keys("Enter");
  shown = repl.wait_for("=> 5406");
  EXPECT_THAT(shown, HasSubstr("=> 5406")) << shown;
}

TEST_F(ReplTerminal, CompletesNamesAndListsThemOnASecondTab) {
  TmuxRepl repl("complete", {"NO_COLOR=1", "TERM=xterm"});
  repl.type("fn zebra_one() = 1");
  repl.keys("Enter");
  repl.type("fn zebra_two() = 2");
  repl.keys("Enter");
  repl.submit("let m = {alpha: 11, beta: 12}", ">>> let m");
  repl.wait_for(">>>", 4);

  repl.type("zeb");
  repl.keys("Tab");
  std::string shown = repl.wait_for(">>> zebra_");
  EXPECT_THAT(shown, HasSubstr(">>> zebra_")) << shown;
  repl.keys("Tab");
  shown = repl.wait_until([](const std::string& s) { return s.find("zebra_one  zebra_two") != std::string::npos; });
  EXPECT_THAT(shown, HasSubstr("zebra_one  zebra_two")) << shown;
  repl.type("t");
  repl.keys("Tab");
  repl.type("()");
  repl.keys("Enter");
  shown = repl.wait_for("=> 2");
  EXPECT_THAT(shown, HasSubstr("=> 2")) << shown;

  repl.type("m.b");
  repl.keys("Tab Enter");
  shown = repl.wait_for("=> 12");
  EXPECT_THAT(shown, HasSubstr("=> 12")) << shown;

  repl.type(":he");
  repl.keys("Tab Enter");
  shown = repl.wait_for("REPL help");
  EXPECT_THAT(shown, HasSubstr("TAB completes names")) << shown;
}

TEST_F(ReplTerminal, KeysTypedWhileALineRunsAreTheNextLine) {
  TmuxRepl repl("ahead", {"NO_COLOR=1", "TERM=xterm"});
  // The second line, and a third sent with the same write as its Enter, arrive while
  // the first still sleeps.
  repl.type("sleep(1.5)");
  repl.keys("Enter");
  repl.wait_for(">>> sleep(1.5)");
  repl.type("40 + 2");
  repl.keys("Enter");
  repl.type("2 * 50\r7 * 7");
  repl.keys("Enter");
  std::string shown = repl.wait_until([](const std::string& s) { return s.find("=> 49") != std::string::npos; });
  EXPECT_THAT(shown, HasSubstr("=> 42")) << shown;
  EXPECT_THAT(shown, HasSubstr("=> 100")) << shown;
  EXPECT_THAT(shown, HasSubstr("=> 49")) << shown;
}

TEST_F(ReplTerminal, EnterOnAnUnfinishedInputStartsANewLine) {
  TmuxRepl repl("lines", {"NO_COLOR=1", "TERM=xterm"});
  repl.type("[1,");
  repl.keys("Enter");
  std::string shown = repl.wait_for("\u00b7\u00b7\u00b7");
  EXPECT_THAT(shown, HasSubstr(">>> [1,\n\u00b7\u00b7\u00b7")) << shown;
  // The marker is not text: End and Right leave the input as it is.
  repl.keys("End Right");
  repl.type("2]");
  repl.keys("Enter");
  shown = repl.wait_for("=> [1, 2]");
  EXPECT_THAT(shown, HasSubstr("=> [1, 2]")) << shown;

  // A comment after the open bracket: the input still completes once it closes.
  repl.type("[3, # three");
  repl.keys("Enter");
  repl.type("4]");
  repl.keys("Enter");
  shown = repl.wait_for("=> [3, 4]");
  EXPECT_THAT(shown, HasSubstr("=> [3, 4]")) << shown;
}

TEST_F(ReplTerminal, WideCharactersTakeTwoColumns) {
  TmuxRepl repl("wide", {"NO_COLOR=1", "TERM=xterm", "LANG=C.UTF-8"});
  repl.type("\"\u6f22\u5b57\"");
  repl.wait_for("\u5b57\"");
  EXPECT_EQ(repl.cursor_column(), 4u + 6u);
  repl.keys("Left Left");
  repl.type("x");
  std::string shown = repl.wait_for("\"\u6f22x\u5b57\"");
  EXPECT_EQ(repl.cursor_column(), 4u + 4u);
  repl.keys("Enter");
  shown = repl.wait_for("=> \u6f22x\u5b57");
  EXPECT_THAT(shown, HasSubstr("=> \u6f22x\u5b57")) << shown;
}

TEST_F(ReplTerminal, PastedTextIsInsertedWhole) {
  TmuxRepl repl("paste", {"NO_COLOR=1", "TERM=xterm"});
  repl.tmux("set-buffer -b pasted " + quoted("let p = 5\np * 2"));
  repl.tmux("paste-buffer -p -b pasted -t repl");
  std::string shown = repl.wait_for("p * 2");
  // Pasted line feeds are text: nothing ran yet.
  EXPECT_THAT(shown, Not(HasSubstr("=>"))) << shown;
  repl.keys("Enter");
  shown = repl.wait_for("=> 10");
  EXPECT_THAT(shown, HasSubstr("=> 10")) << shown;
}

TEST_F(ReplTerminal, CtrlCNotesAndCtrlDLeavesSavingTheHistoryAndTheTerminal) {
  TmuxRepl repl("leave", {"NO_COLOR=1", "TERM=xterm"}, "; stty -a");
  repl.type("half typed");
  repl.keys("C-c");
  std::string shown = repl.wait_for("(ctrl-c - :exit or ctrl-d to leave)");
  EXPECT_THAT(shown, HasSubstr("(ctrl-c - :exit or ctrl-d to leave)")) << shown;
  repl.type("[1,");
  repl.keys("Enter");
  repl.type("2]");
  repl.keys("Enter");
  repl.wait_for("=> [1, 2]");
  repl.keys("C-d");
  shown = repl.wait_for("keep echoing.");
  EXPECT_THAT(shown, HasSubstr("keep echoing.")) << shown;
  // The terminal is back in its own mode for what runs next.
  shown = repl.wait_for("icanon");
  EXPECT_THAT(shown, HasSubstr(" icanon")) << shown;
  EXPECT_THAT(shown, HasSubstr(" echo ")) << shown;

  std::ifstream in(repl.home() / ".vemo_history");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "#V2\n[1,\\n2]\n");
  struct stat st {};
  ASSERT_EQ(::stat((repl.home() / ".vemo_history").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A history file that another process holds locked, or a pipe at its name, holds the REPL
// up neither at the start nor on leaving: it is passed over, and the REPL goes on with the
// history it has in memory.
TEST_F(ReplTerminal, AHistoryFileItCannotUseAtOnceIsPassedOver) {
  struct Case {
    const char* what;
    int lock;  // held by this process on the file; 0: a pipe in its place
  };
  const Case cases[] = {{"locked for writing", LOCK_EX}, {"locked for reading", LOCK_SH}, {"a pipe", 0}};
  const std::string old = "#V2\n6 * 7\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int held = -1;
    std::filesystem::path history;
    TmuxRepl repl("history", {"NO_COLOR=1", "TERM=xterm"}, "", [&](const std::filesystem::path& home) {
      history = home / ".vemo_history";
      if (c.lock == 0) {
        ASSERT_EQ(::mkfifo(history.c_str(), 0600), 0);
        return;
      }
      std::ofstream(history) << old;
      held = ::open(history.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, c.lock | LOCK_NB), 0);
    });
    std::string shown = repl.submit("40 + 2", "=> 42");
    EXPECT_THAT(shown, HasSubstr(">>> 40 + 2\n=> 42")) << shown;
    repl.keys("C-d");
    shown = repl.wait_for("keep echoing.");
    EXPECT_THAT(shown, HasSubstr("keep echoing.")) << shown;
    struct stat st {};
    ASSERT_EQ(::lstat(history.c_str(), &st), 0);
    if (c.lock == 0) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else {
      EXPECT_EQ(file_text(history), old);
      ::close(held);
    }
  }
}

TEST_F(ReplTerminal, ColourMarksTheMatchingBracket) {
  TmuxRepl repl("colour", {"TERM=xterm-256color"});
  repl.type("len((1, 2))");
  // The cursor after the last ")": the first "(" is drawn bold blue, nothing else is.
  std::string shown = repl.wait_until([](const std::string& s) { return s.find("2))") != std::string::npos; }, true);
  EXPECT_THAT(shown, testing::ContainsRegex("len\x1b\\[[0-9;]*1[0-9;]*m(\x1b\\[[0-9;]*m)*\x1b\\[[0-9;]*34m\\("))
      << testing::PrintToString(shown);
  repl.keys("Enter");
}

TEST_F(ReplTerminal, FollowsTheWindowWhenItIsResized) {
  TmuxRepl repl("resize", {"NO_COLOR=1", "TERM=xterm"});
  repl.tmux("resize-window -t repl -x 30 -y 20");
  std::string sum = "1";
  for (int i = 0; i < 20; ++i) sum += " + 1";
  repl.type(sum);
  // Wrapped at the new width: the typed text goes on past column 30 on the next row.
  // Waited for whole: the first keys may be drawn before the rest have arrived.
  const std::string wrapped = ">>> 1 + 1 + 1 + 1 + 1 + 1 + 1\n+ 1 + 1 + 1 + 1 + 1 + 1 + 1 +\n1 + 1";
  std::string shown = repl.wait_for(wrapped);
  EXPECT_THAT(shown, HasSubstr(wrapped)) << shown;
  repl.keys("Enter");
  shown = repl.wait_for("=> 21");
  EXPECT_THAT(shown, HasSubstr("=> 21")) << shown;
}

TEST_F(ReplTerminal, ADumbTerminalGetsAPlainPrompt) {
  TmuxRepl repl("dumb", {"NO_COLOR=1", "TERM=dumb"});
  repl.type("40 + 2");
  repl.keys("Enter");
  std::string shown = repl.wait_for("=> 42");
  EXPECT_THAT(shown, HasSubstr(">>> 40 + 2\n=> 42")) << shown;
}

}  // namespace
}  // namespace vemo
