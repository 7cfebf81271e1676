#include "repl/history.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/fd_io.h"

namespace vemo {
namespace {

constexpr std::string_view kHeader = "#V2";

// Whether the history file is one to use now: a regular file (a pipe or a device at its
// name would hold the REPL up) whose lock of `kind` is free at once. One that another
// process holds is passed over: the REPL goes on with the history it has in memory.
bool usable(int fd, int kind) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, kind | LOCK_NB) == 0;
}

}  // namespace

std::string escape_history_entry(std::string_view entry) {
  std::string out;
  out.reserve(entry.size());
  for (char c : entry) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string unescape_history_line(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    if (i + 1 < line.size() && line[i + 1] == 'n') out += '\n';
    else if (i + 1 < line.size() && line[i + 1] == '\\') out += '\\';
    else return std::string(line);
    ++i;
  }
  return out;
}

bool History::insert(std::string entry) {
  if (entry.empty() || (!entries_.empty() && entries_.back() == entry)) return false;
  if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
  entries_.push_back(std::move(entry));
  return true;
}

bool History::add(std::string entry) {
  if (!insert(std::move(entry))) return false;
  changed_ = true;
  return true;
}

bool History::load(const std::string& path) {
  // Closing the descriptor on every way out drops the lock too.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.ok() || !usable(file.get(), LOCK_SH)) return false;
  std::string text;
  if (read_to_end(file.get(), text) != 0) return false;
  bool escaped = false;
  for (size_t from = 0, n = 0; from < text.size(); ++n) {
    size_t nl = text.find('\n', from);
    std::string_view line = std::string_view(text).substr(from, nl == std::string::npos ? std::string::npos : nl - from);
    from = nl == std::string::npos ? text.size() : nl + 1;
    if (n == 0 && line == kHeader) {
      escaped = true;
      continue;
    }
    if (line.empty()) continue;
    insert(escaped ? unescape_history_line(line) : std::string(line));
  }
  changed_ = false;
  return true;
}

bool History::save(const std::string& path) {
  // Created owner-only from the start: the process-wide mask stays as it is, since
  // other threads may be creating files of their own.
  return save([&path] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600); });
}

bool History::save(const std::function<int()>& open) {
  if (entries_.empty() || !changed_) return true;
  UniqueFd file(open());
  if (!file.ok() || !usable(file.get(), LOCK_EX)) return false;
  if (::fchmod(file.get(), 0600) != 0 || ::ftruncate(file.get(), 0) != 0) return false;
  std::string text(kHeader);
  text += '\n';
  for (const std::string& entry : entries_) {
    text += escape_history_entry(entry);
    text += '\n';
  }
  if (write_all(file.get(), text) != 0) return false;
  changed_ = false;
  return true;
}

}  // namespace vemo
