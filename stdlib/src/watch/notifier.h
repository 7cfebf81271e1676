// One inotify instance and the thread that reads it. Each change it sees is sorted into
// creation, modification or removal and sent on the watch's channel as {"kind", "path"};
// accesses, overflow notices and failures are dropped.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "runtime/value.h"
#include "support/expected.h"

struct inotify_event;

namespace vemo {

class Notifier {
 public:
  // Starts the reader thread; the failure is the system's description.
  static Expected<std::unique_ptr<Notifier>> start(Value channel);
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  // Forwards what is queued, then stops the thread: nothing is sent after this returns.
  ~Notifier();

  // Watches what `fd` (an O_PATH descriptor the caller opened under the script's grants,
  // closed here) is, reported as the absolute `path`: itself and, for a directory,
  // its entries; with `recursive` every directory below it too, those made later included.
  // Everything is reached from the descriptor without following a link, so a link swapped
  // in by name after the grant was checked is never watched.
  Expected<bool> add(int fd, const std::string& path, bool recursive);

 private:
  Notifier(int inotify_fd, int stop_fd, Value channel);
  void run();
  // Forwards every event queued so far.
  void drain();
  void handle(const ::inotify_event& ev);
  // Watches the directory `fd` is, known as `path`, and the directories below it; the
  // lock is held.
  void add_tree(int fd, const std::string& path);
  // Watches the directory `name` of the directory `parent_fd`, known as `path`, with what
  // is below it, when it is a directory and no link; the lock is held.
  void add_subdirectory(int parent_fd, const char* name, const std::string& path);
  // Watches `name`, just made in the watched directory `parent`, reached from the root
  // one directory at a time; the lock is held.
  void add_directory_made(const std::string& parent, const char* name, const std::string& path);
  void send(const char* kind, std::string path);

  int inotify_fd_;
  int stop_fd_;
  Value channel_;
  std::mutex lock_;
  std::unordered_map<int, std::string> paths_;  // watch descriptor to the path it watches
  int root_wd_ = -1;
  // What was asked for: its absolute path, as events report it, and which file it is, so
  // that directories made below it later are reached from it and nowhere else. No
  // descriptor is kept: one held open would put off the report of its removal.
  std::string root_path_;
  dev_t root_dev_ = 0;
  ino_t root_ino_ = 0;
  bool recursive_ = false;
  std::thread thread_;
};

}  // namespace vemo
