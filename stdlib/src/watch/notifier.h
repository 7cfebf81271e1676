// One inotify instance and the thread that reads it. Each change it sees is sorted into
// creation, modification or removal and sent on the watch's channel as {"kind", "path"};
// accesses, overflow notices and failures are dropped.
#pragma once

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

  // Watches the absolute `path`: itself and, for a directory, its entries; with
  // `recursive` every directory below it too, those made later included.
  Expected<bool> add(const std::string& path, bool recursive);

 private:
  Notifier(int inotify_fd, int stop_fd, Value channel);
  void run();
  // Forwards every event queued so far.
  void drain();
  void handle(const ::inotify_event& ev);
  // Adds `dir` and the directories below it; the lock is held.
  void add_tree(const std::string& dir);
  void send(const char* kind, std::string path);

  int inotify_fd_;
  int stop_fd_;
  Value channel_;
  std::mutex lock_;
  std::unordered_map<int, std::string> paths_;  // watch descriptor to the path it watches
  int root_wd_ = -1;
  bool recursive_ = false;
  std::thread thread_;
};

}  // namespace vemo
