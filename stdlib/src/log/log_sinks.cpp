// A log file is opened by its path as the system reads it, links included, except under a
// scoped grant: there it is opened in the directory the grant was judged on, never through
// a link at its name, so a link planted later cannot lead the lines out of the scope. One
// mutex serialises the lines and rotations of this process, a lock on the file those of
// every process.
#include "log/log_sinks.h"
#include "support/ascii.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>
#include <optional>

#include "runtime/builtins/json_codec.h"
#include "runtime/value_text.h"
#include "support/env.h"
#include "support/fd_io.h"
#include "support/utf8.h"

namespace vemo {
namespace {

std::mutex& sinks_mutex() {
  static std::mutex m;
  return m;
}

LogSink initial_sink() {
  LogSink sink;
  sink.keep = 0;
  return sink;
}

std::vector<LogSink>& sinks() {
  static std::vector<LogSink> list{initial_sink()};
  return list;
}

void append_upper(std::string& out, std::string_view text) {
  for (char c : text) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::vector<const ValueMap::Entry*> sorted_fields(const ValueMap* fields) {
  std::vector<const ValueMap::Entry*> out;
  if (fields == nullptr) return out;
  for (const ValueMap::Entry& e : *fields) out.push_back(&e);
  std::sort(out.begin(), out.end(), [](const ValueMap::Entry* a, const ValueMap::Entry* b) { return a->key < b->key; });
  return out;
}

// A line feed or other control character of the message, a key or a value is written as
// its escape, so that what a script logs can never pass for a line of its own.
std::string text_line(std::string_view level_name, std::string_view message, const ValueMap* fields) {
  std::string line;
  line.reserve(level_name.size() + message.size() + 16);
  line += '[';
  append_upper(line, level_name);
  line += "] ";
  append_escaped(line, message, false);
  std::string shown;
  for (const ValueMap::Entry* e : sorted_fields(fields)) {
    line += ' ';
    append_escaped(line, e->key, false);
    line += '=';
    shown.clear();
    append_display(shown, e->value);
    append_escaped(line, shown, false);
  }
  return line;
}

std::string json_line(std::string_view level_name, std::string_view message, const ValueMap* fields) {
  std::string line = "{\"level\":" + value_to_json_text(Value::string(level_name)) + ",";
  line += "\"msg\":" + value_to_json_text(Value::string(message));
  for (const ValueMap::Entry* e : sorted_fields(fields))
    line += "," + value_to_json_text(Value::string(e->key)) + ":" + value_to_json_text(e->value);
  line += "}";
  return line;
}

struct DirAndName {
  int dir = -1;
  std::string name;
  bool owned = true;
  ~DirAndName() {
    if (owned && dir >= 0) ::close(dir);
  }
};

// The directory of `path`, opened, and the last name in it.
bool split_path(const std::string& path, DirAndName& out) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  out.name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (out.name.empty()) return false;
  out.dir = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return out.dir >= 0;
}

void rotate(const DirAndName& at, int64_t keep) {
  if (keep <= 0) {
    ::unlinkat(at.dir, at.name.c_str(), 0);
    return;
  }
  auto numbered = [&](int64_t i) { return at.name + "." + std::to_string(i); };
  ::unlinkat(at.dir, numbered(keep).c_str(), 0);
  for (int64_t i = keep - 1; i >= 1; --i) ::renameat(at.dir, numbered(i).c_str(), at.dir, numbered(i + 1).c_str());
  ::renameat(at.dir, at.name.c_str(), at.dir, numbered(1).c_str());
}

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
// Rotations by other writers between the open and the lock; past this many in a row the
// line goes to the file in hand.
constexpr int kAttempts = 64;

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Every writer of a log file, in this process or another, holds an exclusive lock on the
// file itself while it tests the size, rotates and writes. One that waited while another
// rotated holds a file that is no longer at the name: it lets go and opens the name again,
// so no line goes into a file being renamed or removed and no two rotations overlap.
void write_file(const LogSink& sink, const std::string& text) {
  DirAndName at;
  int flags = kAppendFlags;
  if (sink.confined_dir) {
    if (!sink.confined_dir->ok()) return;
    at.dir = sink.confined_dir->get();
    at.name = sink.confined_name;
    at.owned = false;
    flags |= O_NOFOLLOW;
  } else if (sink.max_bytes) {
    // The size test, the moves and the open all in the one directory.
    if (!split_path(*sink.path, at)) return;
  } else {
    // Never rotated by this sink: the path is opened whole.
    at.name = *sink.path;
  }
  const int dir = at.dir >= 0 ? at.dir : AT_FDCWD;
  const int lookup = (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0;
  for (int attempt = 1;; ++attempt) {
    UniqueFd fd(::openat(dir, at.name.c_str(), flags, 0666));
    if (!fd.ok()) return;
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held {}, named {};
    if (attempt < kAttempts && ::fstat(fd.get(), &held) == 0) {
      if (::fstatat(dir, at.name.c_str(), &named, lookup) != 0 || !same_file(held, named)) continue;
      if (sink.max_bytes && static_cast<uint64_t>(held.st_size) >= *sink.max_bytes) {
        rotate(at, sink.keep);
        continue;
      }
    }
    (void)write_all(fd.get(), text);
    return;  // closing the file lets go of the lock
  }
}

// The threshold of the sinks without a level of their own. Read through the environment's
// lock: a script may set variables from another thread while this one logs.
LogLevel level_from_environment() {
  auto text = env_get("VEMO_LOG");
  return parse_log_level(text && *text ? **text : std::string_view{});
}

}  // namespace

LogLevel parse_log_level(std::string_view text) {
  auto is = [text](std::string_view word) { return equals_ignoring_ascii_case(text, word); };
  if (is("debug")) return LogLevel::Debug;
  if (is("warn") || is("warning")) return LogLevel::Warn;
  if (is("error")) return LogLevel::Error;
  return LogLevel::Info;
}

void parse_sink_options(const ValueMap* options, LogSink& sink) {
  if (options == nullptr) return;
  if (const Value* v = options->find("level"); v != nullptr && v->is_string()) sink.level = parse_log_level(v->as_string());
  if (const Value* v = options->find("json"); v != nullptr && v->is(Tag::Bool)) sink.json = v->as_bool();
  if (const Value* v = options->find("max_bytes"); v != nullptr && v->is_int() && v->as_int() > 0)
    sink.max_bytes = static_cast<uint64_t>(v->as_int());
  if (const Value* v = options->find("keep"); v != nullptr && v->is_int()) sink.keep = std::max<int64_t>(v->as_int(), 0);
}

void log_write_line(std::string_view level_name, std::string_view message, const ValueMap* fields) {
  LogLevel level = parse_log_level(level_name);
  std::lock_guard lock(sinks_mutex());
  std::optional<LogLevel> from_environment;
  for (const LogSink& sink : sinks()) {
    if (!sink.level && !from_environment) from_environment = level_from_environment();
    LogLevel threshold = sink.level ? *sink.level : *from_environment;
    if (level < threshold) continue;
    std::string line = sink.json ? json_line(level_name, message, fields) : text_line(level_name, message, fields);
    line += '\n';
    if (sink.path) {
      write_file(sink, line);
    } else {
      std::fwrite(line.data(), 1, line.size(), stderr);
      std::fflush(stderr);
    }
  }
}

void log_replace_sinks(std::vector<LogSink> list) {
  std::lock_guard lock(sinks_mutex());
  sinks() = std::move(list);
}

void log_append_sink(LogSink sink) {
  std::lock_guard lock(sinks_mutex());
  sinks().push_back(std::move(sink));
}

void log_replace_stderr(LogSink sink) {
  std::lock_guard lock(sinks_mutex());
  std::erase_if(sinks(), [](const LogSink& s) { return !s.path; });
  sinks().push_back(std::move(sink));
}

void log_reset_sinks() { log_replace_sinks({initial_sink()}); }

}  // namespace vemo
