// A server a test talks to, run as a real child process: it binds 127.0.0.1 on a free
// port and reports the port on standard output, as the digits that end a line ("41234",
// "ACCEPT 127.0.0.1:41234"). It is stopped when the object goes, and by `timeout` after
// `lifetime` seconds (30 unless given) should the test die first.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "native/child_process.h"

namespace vemo::test {

// Owns a started child: ends it (SIGTERM, then waits) and closes its descriptors when it
// goes.
class OwnedChild {
 public:
  OwnedChild() = default;
  explicit OwnedChild(ChildProcess child) : child_(child) {}
  ~OwnedChild() {
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      int status = 0;
      ::waitpid(child_.pid, &status, 0);
    }
    close_fd(child_.out_fd);
    close_fd(child_.err_fd);
    close_fd(child_.pidfd);
  }
  OwnedChild(const OwnedChild&) = delete;
  OwnedChild& operator=(const OwnedChild&) = delete;
  OwnedChild& operator=(ChildProcess child) {
    child_ = child;
    return *this;
  }

  const ChildProcess& operator*() const { return child_; }
  const ChildProcess* operator->() const { return &child_; }

 private:
  ChildProcess child_;
};

class PeerProcess {
 public:
  PeerProcess(const std::string& command, const std::vector<std::string>& args, int lifetime = 30) {
    std::vector<std::string> full = {std::to_string(lifetime), command};
    full.insert(full.end(), args.begin(), args.end());
    auto c = start_child("timeout", full, {});
    if (!c) {
      ADD_FAILURE() << c.error();
      return;
    }
    child_ = *c;
    std::string out;
    char buf[512];
    while (port_ == 0) {
      pollfd p{child_->out_fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      ssize_t n = ::read(child_->out_fd, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      for (size_t nl = out.find('\n'); nl != std::string::npos && port_ == 0; nl = out.find('\n')) {
        std::string line = out.substr(0, nl);
        out.erase(0, nl + 1);
        size_t digits = line.find_last_not_of("0123456789");
        digits = digits == std::string::npos ? 0 : digits + 1;
        if (digits < line.size()) port_ = std::stoi(line.substr(digits));
      }
    }
    if (port_ == 0) ADD_FAILURE() << command << " did not report its port";
  }
  int port() const { return port_; }

 private:
  OwnedChild child_;
  int port_ = 0;
};

}  // namespace vemo::test
