/*
 * Runs a script in a child process and restarts it when a snapshot of the watched files differs
 * from the one before. After the first start, the loop in cmd_dev polls: it reaps a child that has
 * ended, takes a new snapshot and, on a difference, kills the child and spawns another. The Ctrl-C
 * handler does no more than set an atomic flag that the loop reads, so killing and printing happen
 * outside the handler. The child's pid is forgotten as soon as it is reaped, so no signal goes to
 * a pid the system may have given to another process.
 */
#include "dev_command.h"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "bundle.h"
#include "runtime/builtins/stdout.h"
#include "report.h"
#include "support/ascii.h"
#include "support/env.h"
#include "support/files.h"
#include "support/path_parts.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// The starting directory has depth 0. Directories at depth 8 are still listed, those at depth 9
// are not, which also bounds the recursion.
constexpr int kMaxDepth = 8;
constexpr const char* kGreen = "\x1b[38;5;71m";
constexpr const char* kReset = "\x1b[0m";

// Written in lower case and without the dot, because watched_name lowers the text after the last
// dot before it searches here.
constexpr std::array<std::string_view, 22> kWatchedExtensions = {
    "js",   "md",   "htm", "css",  "mjs",  "svg",  "txt",  "csv",  "yml",  "png",  "jpg",
    "gif",  "ico",  "vemo", "html", "json", "toml", "yaml", "jpeg", "webp", "woff", "woff2"};

// A signal handler may touch a lock-free atomic but not one that takes a lock, which the assertion
// below rules out at compile time.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int) { stop_requested.store(true, std::memory_order_relaxed); }

bool watched_name(std::string_view name) {
  // A dot in first place starts a hidden name and not an extension: ".json" is not watched, while
  // "App.JSON" is.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  const std::string ext = ascii_lower(name.substr(dot + 1));
  if (!utf8_valid(ext)) return false;
  return std::find(kWatchedExtensions.begin(), kWatchedExtensions.end(), ext) != kWatchedExtensions.end();
}

bool skipped_directory(std::string_view name) { return name.starts_with(".") || name == "vendor" || name == "target"; }

std::string join(const std::string& dir, std::string_view name) {
  if (!dir.empty() && dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}


// Directory listings come in no fixed order, so snapshots are sorted before they are compared with
// ==. Comparing components differs from comparing text: "a/b" comes before "a-b" here, although
// '-' is a smaller byte than '/'.
bool snapshot_order(const WatchEntry& a, const WatchEntry& b) {
  auto ca = path_components(a.path), cb = path_components(b.path);
  if (ca != cb) return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  return a.nanoseconds < b.nanoseconds;
}

// The child writes to the same standard output, so each message is flushed at once to keep it
// ahead of the child's text.
void say(const std::string& text) {
  (void)write_stdout(text);
  (void)flush_stdout();
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  // Ctrl-C can interrupt the wait, which then has to be repeated, or the killed child would stay
  // behind as a zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string watched_directory(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

Expected<pid_t> spawn_dev_child(const std::string& exe, const std::string& file, const std::vector<std::string>& args) {
  std::vector<std::string> argv_text = {exe, file};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv_text, so that vector must be complete before this
  // loop and stay unchanged until the spawn has returned. The environment below is built the same
  // way.
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment through its lock: the global options were set there.
  std::vector<std::string> env_text;
  for (auto& [name, value] : env_all()) env_text.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The child starts with the default action for Ctrl-C whatever the runner installed.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without this flag the signal set is not applied. It matters when SIGINT is ignored, since an
  // ignored signal stays ignored in the new program.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return error_text(os_error_text(rc));
  return pid;
}

void watch_snapshot(const std::string& dir, int depth, std::vector<WatchEntry>& out) {
  if (depth > kMaxDepth) return;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
  if (!listing) return;
  while (dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = join(dir, name);
    struct stat info{};
    // lstat looks at the entry itself, so a link to a directory is not entered and cannot lead the
    // walk in a circle. An entry that vanished after it was listed is skipped.
    if (::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (!skipped_directory(name)) watch_snapshot(path, depth + 1, out);
      continue;
    }
    if (!watched_name(name)) continue;
    out.push_back({path, static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec)});
  }
}

std::vector<WatchEntry> sorted_snapshot(const std::string& dir) {
  std::vector<WatchEntry> out;
  watch_snapshot(dir, 0, out);
  std::sort(out.begin(), out.end(), snapshot_order);
  return out;
}

int cmd_dev(const std::string& file, const std::vector<std::string>& args) {
  if (file.empty()) {
    report_error("usage: vemo dev <file.vemo> [args...]");
    return 1;
  }
  auto exe = current_executable_path();
  if (!exe) {
    report_error("vemo dev: can't find the vemo binary: " + exe.error());
    return 1;
  }
  say(std::string(kGreen) + "vemo dev" + kReset + " watching " + file + " - edit to reload, ctrl-c to stop\n");
  auto first = spawn_dev_child(*exe, file, args);
  if (!first) {
    report_error("vemo dev: can't start " + file + ": " + first.error());
    return 1;
  }
  std::optional<pid_t> child = *first;  // none once it ended and was reaped
  const std::string dir = watched_directory(file);
  std::vector<WatchEntry> previous = sorted_snapshot(dir);

  struct sigaction action{};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(SIGINT, &action, nullptr);  // without it the runner runs until killed

  for (;;) {
    // Six pauses of 50 ms put about 300 ms between snapshots, while Ctrl-C is noticed after about
    // 50 ms.
    for (int i = 0; i < 6; ++i) {
      if (stop_requested.load(std::memory_order_relaxed)) {
        if (child) kill_and_reap(*child);
        say(std::string("\n") + kGreen + "vemo dev" + kReset + " stopped\n");
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (child) {
      int status = 0;
      // With WNOHANG the call gives 0 while the child still runs. A script that ended by itself is
      // not started again until a file changes.
      if (::waitpid(*child, &status, WNOHANG) == *child) child.reset();
    }
    std::vector<WatchEntry> current = sorted_snapshot(dir);
    if (current == previous) continue;
    // Stored before the restart is tried, so after a failed spawn the next attempt waits for
    // another change and does not repeat on each round.
    previous = std::move(current);
    say(std::string("\n") + kGreen + "\u2500 reloading " + file + " \u2500" + kReset + "\n\n");
    if (child) {
      kill_and_reap(*child);
      child.reset();
    }
    auto restarted = spawn_dev_child(*exe, file, args);
    if (!restarted) {
      report_error("vemo dev: restart failed: " + restarted.error());
      continue;
    }
    child = *restarted;
  }
}

}  // namespace vemo
