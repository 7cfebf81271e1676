// The running server behind `http.serve`: its threads, the accept loop, the start of each
// connection (the TLS handshake, the choice of HTTP/1.1 or HTTP/2) and the stop. Boost,
// nghttp2 and OpenSSL stay in the source files.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo::http {

// Set by http.stop and the first Ctrl-C; shared by every server of the process.
std::atomic<bool>& stop_flag();

// Once per process: the first Ctrl-C asks the servers to stop, the second ends the process.
void install_sigint_hook();

struct ServerSetup {
  int listen_fd = -1;  // bound and listening; the server owns it
  Value handler;
  Value on_ws;  // null: WebSocket upgrades are refused
  EnvRef scope;
  uint64_t workers = 8;
  bool tls = false;
  std::string cert_pem;
  std::string key_pem;
};

// Blocks until the stop flag is seen and the work already running has finished. Fails
// with what follows "http.serve: " in the failure's text.
Expected<bool> start_server(ServerSetup setup);

}  // namespace vemo::http
