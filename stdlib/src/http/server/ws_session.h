// WebSocket sessions of http.serve. An upgraded connection becomes a server-role endpoint
// in the one table of WebSocket handles, and the script's on_ws runs with its handle on a
// thread of its own. Script threads read and write it with blocking calls on the socket
// itself, plain or TLS alike; the server's runtime takes the connection back to close it.
#pragma once

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/server/ws_upgrade.h"
#include "runtime/value.h"
#include "ws/ws_connection.h"

namespace vemo::http {

class WsBridge;

// The sessions of one server. A session may outlive its server (its on_ws has not
// returned yet): from the stop on, its reads and writes fail and its connection is closed.
class WsSessions {
 public:
  void add(const std::shared_ptr<WsBridge>& bridge);
  // Once the runtime's threads have ended and before the runtime goes.
  void stop_all();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<WsBridge>> bridges_;
  bool stopped_ = false;
};

// An upgraded connection: the server-role WebSocket, and the bridge beneath it that the
// session's end and the server's stop reach.
struct WsUpgraded {
  std::shared_ptr<WsConnection> connection;
  std::shared_ptr<WsBridge> bridge;
};

// The connection after its 101 answer as a server-role WebSocket; `leftover` holds the
// bytes the client sent after its request head.
WsUpgraded upgraded_connection(boost::beast::tcp_stream&& stream, std::string leftover, WsSessions& sessions);
WsUpgraded upgraded_connection(boost::beast::ssl_stream<boost::beast::tcp_stream>&& stream, std::string leftover,
                               WsSessions& sessions);

// On a blocking thread: registers the connection under a new handle and starts the
// "vemo-websocket" thread that calls on_ws with it. The session ends when on_ws returns
// or fails: the connection is closed and unregistered, the unit released.
// A failure that is only the connection's own end (the client gone, the server stopped)
// is a "connection ended" line; any other is logged whole.
void start_ws_session(WsUpgraded upgraded, Value on_ws, EnvRef scope, LiveSession unit);

}  // namespace vemo::http
