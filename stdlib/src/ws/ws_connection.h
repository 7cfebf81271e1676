// WebSocket connections held by integer handles: one table for the whole process, shared
// by the client connections of ws.connect and the sessions an HTTP server accepts, so
// that ws.send, ws.recv and ws.close work the same on both. RFC 6455 framing is our own
// (ws_frames.cpp); a connection reads and writes through a `WsStream`, which a server
// session provides over its upgraded HTTP connection.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "native/byte_stream.h"
#include "native/handles.h"
#include "support/expected.h"

namespace vemo {

// The bytes under a WebSocket: a TCP socket, a TLS stream, an upgraded server connection.
using WsStream = ByteStream;

enum class WsRole : uint8_t { Client, Server };

// Incoming limits, the same for both roles.
inline constexpr size_t kWsMaxFrame = size_t{16} << 20;
inline constexpr size_t kWsMaxMessage = size_t{64} << 20;

// Full duplex: a receive and a send on one connection run at once, so a thread blocked
// waiting for the peer never holds up another that sends. One receive at a time and one
// frame written at a time, each under a lock of its own (the read lock before the write
// lock when a receive answers a ping or a close).
class WsConnection {
 public:
  WsConnection(std::unique_ptr<WsStream> stream, WsRole role, std::string buffered = {});

  // The next text or binary message (binary as lossy UTF-8 text), or nothing once the
  // peer's close frame arrived (answered at once). Pings are answered on the way. A
  // protocol violation closes the connection with the RFC's status code and fails.
  Expected<std::optional<std::string>> receive();
  // One final text frame, masked in the client role.
  Expected<bool> send_text(std::string_view text);
  // Starts the closing handshake (a close frame without status code); errors are ignored.
  void start_close();

 private:
  struct Frame;
  Expected<bool> read_exact(char* out, size_t size);
  Expected<bool> read_frame(Frame& frame);
  // Under the write lock.
  Expected<bool> write_frame(uint8_t opcode, std::string_view payload);
  // Sends a close frame with `payload` unless one went already; under the write lock.
  void send_close(std::string_view payload);
  ErrorText fail_closing(uint16_t code, std::string description);

  std::unique_ptr<WsStream> stream_;
  const WsRole role_;
  std::mutex read_lock_;
  std::mutex write_lock_;
  // The reader's alone.
  std::string buffered_;  // bytes read with the handshake that belong to the frames
  size_t buffered_at_ = 0;
  // Under the write lock.
  bool sent_close_ = false;
  // Written by the reader, read by senders too.
  std::atomic<bool> received_close_{false};
  std::atomic<bool> failed_{false};
};

// The one table; handles count from 1 and are never reused.
HandleTable<WsConnection>& ws_connections();

// Takes the entry out of the table and starts its closing handshake; an absent handle
// is no error. The end of a server session calls this too.
void ws_registry_remove(int64_t handle);

// The Sec-WebSocket-Accept that answers a handshake's key (RFC 6455 section 4.2.2).
std::string ws_accept_value(std::string_view key);

}  // namespace vemo
