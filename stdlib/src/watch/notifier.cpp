/*
 * Turns kernel file events into create, modify and remove messages on a channel. start opens the
 * inotify and stop descriptors and launches the reader thread, and add then records each watch in
 * paths_. The thread loops in run, where drain reads events, handle maps them to a path and kind,
 * and send queues them. lock_ guards paths_ and the root fields, which both threads use; the
 * channel has its own lock.
 */
#include "watch/notifier.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/task_state.h"
#include "native/os_text.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "support/utf8.h"

namespace vemo {
namespace {

constexpr uint32_t kChanges =
    IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF;

// From inotify_add_watch, ENOSPC means the limit on watches is reached, not a full disk, so the
// system's text would mislead.
std::string add_failure(int err, const std::string& path) {
  std::string text = err == ENOSPC ? std::string("OS file watch limit reached.") : os_error_text(err);
  text += " about ";
  text += path;
  return text;
}

}  // namespace

Expected<std::unique_ptr<Notifier>> Notifier::start(Value channel) {
  int in = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (in < 0) return error_text(os_error_text(errno));
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop < 0) {
    int err = errno;
    ::close(in);
    return error_text(os_error_text(err));
  }
  std::unique_ptr<Notifier> n(new Notifier(in, stop, std::move(channel)));
  // The raw pointer outlives moves of the unique_ptr, since the object itself stays put, and the
  // destructor joins the thread.
  n->thread_ = std::thread([raw = n.get()] { raw->run(); });
  return n;
}

Notifier::Notifier(int inotify_fd, int stop_fd, Value channel)
    : inotify_fd_(inotify_fd), stop_fd_(stop_fd), channel_(std::move(channel)) {}

Notifier::~Notifier() {
  uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // The join comes before the closes because the thread may still be polling or reading these
  // descriptors.
  if (thread_.joinable()) thread_.join();
  ::close(inotify_fd_);
  ::close(stop_fd_);
}

Expected<bool> Notifier::add(int fd, const std::string& path, bool recursive) {
  UniqueFd owned(fd);
  // Held until the whole tree is added. The reader thread already runs, and handle drops an event
  // whose watch has no entry in paths_ yet.
  std::lock_guard guard(lock_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return error_text(add_failure(errno, path));
  root_path_ = path;
  root_dev_ = st.st_dev;
  root_ino_ = st.st_ino;
  recursive_ = recursive;
  // inotify takes names only: the descriptor's own.
  int wd = ::inotify_add_watch(inotify_fd_, descriptor_path(fd).c_str(), kChanges);
  if (wd < 0) return error_text(add_failure(errno, path));
  root_wd_ = wd;
  paths_[wd] = path;
  if (recursive) add_tree(fd, path);
  return true;
}

void Notifier::add_tree(int fd, const std::string& path) {
  // An O_PATH descriptor can't be listed, so "." is opened for reading; the caller's descriptor
  // stays open.
  int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* d = ::fdopendir(listing);
  if (d == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> subdirs;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name == "." || name == ".." || e->d_type != DT_DIR) continue;
    subdirs.emplace_back(name);
  }
  ::closedir(d);
  for (const std::string& name : subdirs) {
    std::string sub = path;
    append_path_part(sub, name);
    add_subdirectory(fd, name.c_str(), sub);
  }
}

void Notifier::add_subdirectory(int parent_fd, const char* name, const std::string& path) {
  int fd = ::openat(parent_fd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  int wd = ::inotify_add_watch(inotify_fd_, descriptor_path(fd).c_str(), kChanges | IN_ONLYDIR);
  if (wd >= 0) {
    paths_[wd] = path;
    // The watch comes before the listing, so a directory made in between shows up in the listing,
    // as an event, or both. Adding it twice yields the same watch descriptor and rewrites one
    // entry.
    add_tree(fd, path);
  }
  ::close(fd);
}

void Notifier::add_directory_made(const std::string& parent, const char* name, const std::string& path) {
  if (!parent.starts_with(root_path_)) return;
  int fd = ::open(root_path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st {};
  // The path may name another directory by now, so device and inode must match what add recorded.
  if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_dev != root_dev_ || st.st_ino != root_ino_)) {
    ::close(fd);
    return;
  }
  std::string_view below = std::string_view(parent).substr(root_path_.size());
  // With root "/w" and parent "/w/a/b", below is "/a/b": the empty piece before the first slash is
  // skipped, then a and b are opened in turn. A failed step leaves fd negative and ends the walk.
  while (fd >= 0 && !below.empty()) {
    const size_t cut = below.find('/');
    const std::string part(below.substr(0, cut));
    below = cut == std::string_view::npos ? std::string_view() : below.substr(cut + 1);
    if (part.empty()) continue;
    int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return;
  add_subdirectory(fd, name, path);
  ::close(fd);
}

void Notifier::send(const char* kind, std::string path) {
  ValueMap event;
  event.reserve(2);
  event.set("kind", Value::string(kind));
  event.set("path", Value::string(lossy_text(path)));
  ChannelState& ch = channel_.as_channel();
  {
    std::lock_guard guard(ch.lock);
    // A closed channel refuses the event; nobody is told.
    if (ch.closed) return;
    ch.queue.push_back(Value::map(std::move(event)));
  }
  ch.can_recv.notify_one();
}

void Notifier::handle(const ::inotify_event& ev) {
  if (ev.mask & (IN_Q_OVERFLOW | IN_IGNORED)) {
    if (ev.mask & IN_IGNORED) {
      std::lock_guard guard(lock_);
      paths_.erase(ev.wd);
    }
    return;
  }
  std::string path;
  {
    std::lock_guard guard(lock_);
    auto it = paths_.find(ev.wd);
    if (it == paths_.end()) return;
    // A directory below the top reports its own end through its parent as well.
    if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) && ev.wd != root_wd_) return;
    path = it->second;
    if (ev.len > 0) append_path_part(path, ev.name);
    // Runs before the event is sent, so the attempt to watch the new directory is over by the time
    // a reader learns of it.
    if (recursive_ && (ev.mask & (IN_CREATE | IN_MOVED_TO)) && (ev.mask & IN_ISDIR) && ev.len > 0)
      add_directory_made(std::string(it->second), ev.name, path);
  }
  if (ev.mask & IN_CREATE) {
    send("create", std::move(path));
  } else if (ev.mask & (IN_DELETE | IN_DELETE_SELF)) {
    send("remove", std::move(path));
  } else if (ev.mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) {
    // A rename within one watched directory gives two "modify" events, one for the old path and
    // one for the new.
    send("modify", std::move(path));
  }
}

void Notifier::drain() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(inotify_fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      handle(*ev);
      // Records vary in length: len counts the name with its padding NULs, so a one-letter name
      // padded to 16 bytes advances 16 + 16 = 32.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
}

void Notifier::run() {
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // What the kernel queued before the stop is still delivered: a change made before
    // watch.close is never lost to the reader thread's timing.
    drain();
    // revents was filled in before the drain. A stop signalled during it is caught by the next
    // poll, since the eventfd is never read and stays readable.
    if (fds[1].revents != 0) return;
  }
}

}  // namespace vemo
