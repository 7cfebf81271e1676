// A blocking stream of bytes in both directions: a TCP socket, a TLS session, an upgraded
// HTTP connection. Failures are whole descriptions ("IO error: ...").
#pragma once

#include <cstddef>
#include <string_view>

#include "support/expected.h"

namespace vemo {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // At most `size` bytes; 0 at the end of the stream.
  virtual Expected<size_t> read(char* out, size_t size) = 0;
  virtual Expected<bool> write_all(std::string_view data) = 0;
};

}  // namespace vemo
