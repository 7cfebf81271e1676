// The dev runner: which files it watches, and a real run that restarts on a save and
// stops on Ctrl-C.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "dev_command.h"
#include "run_binary.h"

namespace vemo::test {
namespace {

std::vector<std::string> watched_paths(const std::string& dir) {
  std::vector<std::string> out;
  for (const WatchEntry& e : sorted_snapshot(dir)) out.push_back(e.path.substr(dir.size() + 1));
  return out;
}

TEST(DevWatch, WatchesSourcesAndAssetsOutsideHiddenAndBuildDirectories) {
  TempDir dir;
  for (const char* name : {"app.vemo", "INDEX.HTML", "style.css", "font.woff2", ".env.json", "a/b/c/d/e/f/g/h/deep.md",
                           "lib/util.vemo", "lib-x/y.txt",
                           // not watched
                           "notes.log", "app.vemo~", ".swp", "Makefile", "a/b/c/d/e/f/g/h/i/too_deep.md",
                           "vendor/pkg/mod.vemo", "target/out.json", ".git/config.json", "sub/.hidden/x.vemo"})
    dir.write(name, "");
  dir.symlink("app.vemo", "link.vemo");  // judged by its own entry
  dir.symlink("lib", "linked_dir.json");  // a link, not a directory: not followed
  EXPECT_EQ(watched_paths(dir.path()),
            (std::vector<std::string>{".env.json", "INDEX.HTML", "a/b/c/d/e/f/g/h/deep.md", "app.vemo",
                                      "font.woff2", "lib/util.vemo", "lib-x/y.txt", "link.vemo", "linked_dir.json",
                                      "style.css"}));
}

TEST(DevWatch, WatchedDirectoryIsTheScriptsOwn) {
  EXPECT_EQ(watched_directory("app.vemo"), ".");
  EXPECT_EQ(watched_directory("other/app.vemo"), "other");
  EXPECT_EQ(watched_directory("/app.vemo"), "/");
}

std::string wait_for(const std::string& file, const std::string& text, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = slurp(file);
    if (seen.find(text) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen;
}

TEST(DevRunner, RestartsOnASaveAndStopsOnCtrlC) {
  TempDir dir;
  dir.write("app/main.vemo", "print(\"tick\")\n");
  const std::string out = dir.path("out.txt");
  // Standard error apart: under the sanitizers the leak checker may write a note of its
  // own there at exit, while a leak it finds shows in the exit status.
  const std::string err = dir.path("err.txt");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || err_fd < 0 || ::chdir(dir.path().c_str()) != 0) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(err_fd, 2);
    ::execl(VEMO_BINARY, VEMO_BINARY, "dev", "app/main.vemo", nullptr);
    ::_exit(127);
  }
  const std::string header = "\x1b[38;5;71mvemo dev\x1b[0m watching app/main.vemo - edit to reload, ctrl-c to stop\n";
  EXPECT_NE(wait_for(out, "tick\n", std::chrono::seconds(60)).find(header + "tick\n"), std::string::npos);

  // A file of another kind changes nothing; a save restarts the program.
  dir.write("app/notes.log", "x");
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  EXPECT_EQ(slurp(out), header + "tick\n");
  // Saved whole, as an editor does: a truncate and a later write would be two changes,
  // and a poll between them would rightly reload twice.
  dir.write("app/main.vemo.new", "print(\"tock\")\n");
  ASSERT_EQ(::rename(dir.path("app/main.vemo.new").c_str(), dir.path("app/main.vemo").c_str()), 0);
  const std::string reload = "\n\x1b[38;5;71m\u2500 reloading app/main.vemo \u2500\x1b[0m\n\n";
  EXPECT_NE(wait_for(out, "tock\n", std::chrono::seconds(60)).find(reload + "tock\n"), std::string::npos);

  ASSERT_EQ(::kill(pid, SIGINT), 0);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t done = 0;
  while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "vemo dev did not stop on SIGINT";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << slurp(err);
  EXPECT_EQ(slurp(out), header + "tick\n" + reload + "tock\n\n\x1b[38;5;71mvemo dev\x1b[0m stopped\n");
}

}  // namespace
}  // namespace vemo::test
