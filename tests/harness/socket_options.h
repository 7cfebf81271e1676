// What a test can ask of the sockets its own process holds: `nodelay(port)`, a function a
// script calls while its connection is open, answers [sockets, with TCP_NODELAY] for the
// TCP sockets of this process connected to that port of 127.0.0.1.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "runtime/value.h"

namespace vemo::test {

inline std::pair<int64_t, int64_t> nodelay_sockets(int port) {
  int64_t sockets = 0, nodelay = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return {0, 0};
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &size) != 0) continue;
    if (peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) continue;
    int type = 0;
    socklen_t type_size = sizeof type;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_STREAM) continue;
    int on = 0;
    socklen_t on_size = sizeof on;
    ::getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &on, &on_size);
    ++sockets;
    if (on) ++nodelay;
  }
  ::closedir(dir);
  return {sockets, nodelay};
}

// The script function `nodelay(port)`.
inline Value nodelay_probe() {
  return make_native_fn(
      "nodelay",
      [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
        if (argc < 1 || !args[0].is_int()) return error_text("nodelay needs a port");
        auto [sockets, nodelay] = nodelay_sockets(static_cast<int>(args[0].as_int()));
        return Value::list({Value::integer(sockets), Value::integer(nodelay)});
      },
      1, false);
}

}  // namespace vemo::test
