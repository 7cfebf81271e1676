// A blocking TLS client over a connected TCP socket, for std.net. OpenSSL stays inside
// tls_stream.cpp: this header is all the module sees.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

class TlsStream {
 public:
  struct State;
  explicit TlsStream(std::unique_ptr<State> state);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // One read of at most `size` bytes into `out`: the count, 0 at the peer's close_notify,
  // or the error's text. A socket that ends without close_notify is an error, and stays
  // one on later reads.
  Expected<size_t> read(char* out, size_t size);
  // Every byte of `data`, flushed.
  Expected<bool> write_all(std::string_view data);

 private:
  std::unique_ptr<State> state_;
};

// The client handshake on `fd` (which it then owns, and closes on failure) with a fresh
// configuration: TLS 1.2 and 1.3, the system's trust store unless `verify` is false,
// `server_name` a DNS name or an IP literal. Failures are whole messages ("net: ...").
Expected<std::unique_ptr<TlsStream>> tls_client_connect(int fd, const std::string& server_name, bool verify);

}  // namespace vemo
