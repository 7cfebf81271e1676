// Every call blocks its thread. The table lock is held only to find, add or remove an
// entry; a connection's read lock for a whole receive, its write lock for a frame, so one
// thread may send while another waits for the next message.
#include "ws/ws_module.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "runtime/value_text.h"
#include "native/exports.h"
#include "native/http_transfer.h"
#include "net/tls_stream.h"
#include "support/base64.h"
#include "support/files.h"
#include "ws/ws_connection.h"

namespace vemo {
namespace {

// Gives scripts connect, send, recv and close over integer handles. Connecting runs the HTTP
// upgrade, which opens a stream for each hop through open_stream; once the server's answer passes
// the checks, the stream becomes a client WsConnection and enters the shared table. Sending and
// receiving look the handle up and then work on the connection itself, outside the table. Network
// and protocol failures reach the script as errors of kind "net", while a bad argument or an
// unknown handle gives a plain message.
constexpr std::string_view kHandle = "a connection handle";
constexpr size_t kMaxRedirects = 3;

// Owns the descriptor from construction on and closes it when destroyed, so nobody else may close
// it.
class SocketStream : public WsStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { ::close(fd_); }
  Expected<size_t> read(char* out, size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_, out, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return error_text("IO error: " + os_error_text(errno));
      // Zero means the peer ended its side, and is passed on as the end of the stream, not as an
      // error.
      return static_cast<size_t>(n);
    }
  }
  Expected<bool> write_all(std::string_view data) override {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a vanished peer into an EPIPE error; without it SIGPIPE
      // would by default end the whole process. The kernel may take only part of the data, hence
      // the loop.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // A return of zero sets no errno, so it gets a text of its own; treating it as progress
      // would loop forever.
      if (n <= 0) return error_text("IO error: " + (n < 0 ? os_error_text(errno) : std::string("failed to write whole buffer")));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
};

class TlsWsStream : public WsStream {
 public:
  explicit TlsWsStream(std::unique_ptr<TlsStream> tls) : tls_(std::move(tls)) {}
  Expected<size_t> read(char* out, size_t size) override {
    auto n = tls_->read(out, size);
    if (!n) return error_text("TLS error: " + n.error());
    return *n;
  }
  Expected<bool> write_all(std::string_view data) override {
    auto w = tls_->write_all(data);
    if (!w) return error_text("TLS error: " + w.error());
    return true;
  }

 private:
  std::unique_ptr<TlsStream> tls_;
};

// The resolved addresses in order, the first that answers.
Expected<int> connect_host(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // The service is always a decimal port, so no service name needs resolving.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (code != 0) return error_text("IO error: " + std::string(gai_strerror(code)));
  // Overwritten by each failed address: when none connects, the caller sees only the last one's
  // error.
  std::string last = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = os_error_text(errno);
      continue;
    }
    int r;
    do r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (r != 0 && errno == EINTR);
    if (r == 0) {
      // Without TCP_NODELAY a small frame could wait for the acknowledgement of earlier data. The
      // result is ignored because the connection works without the option.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      freeaddrinfo(found);
      return fd;
    }
    last = os_error_text(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  return error_text("IO error: " + last);
}

// A hop's connection: TCP, and TLS over it for wss.
Expected<std::unique_ptr<ByteStream>> open_stream(const Url& url) {
  if (!url.userinfo.empty()) return error_text("URL error: credentials in the URL are not supported");
  std::string host = url.host.value_or("");
  // An IPv6 literal stands in brackets in a URL, but the resolver wants it bare: "[::1]" has 5
  // characters, so substr(1, 3) leaves "::1".
  if (host.starts_with("[")) host = host.substr(1, host.size() - 2);
  auto fd = connect_host(host, url.effective_port());
  if (!fd) return ErrorText{std::move(fd).error()};
  if (url.scheme != "wss") return std::unique_ptr<ByteStream>(std::make_unique<SocketStream>(*fd));
  auto tls = tls_client_connect(*fd, host, true);
  if (!tls) {
    // The TLS client speaks for std.net ("net: TLS handshake failed: ..."); here the
    // description stands alone.
    std::string why = std::move(tls).error();
    if (why.starts_with("net: ")) why.erase(0, 5);
    return error_text("TLS error: " + why);
  }
  return std::unique_ptr<ByteStream>(std::make_unique<TlsWsStream>(std::move(*tls)));
}

// The client handshake, following up to three redirects.
Expected<std::shared_ptr<WsConnection>> open_connection(const std::string& url) {
  // Drawn once per call, so every redirect hop carries the same key and the final answer can be
  // checked against it.
  unsigned char nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return error_text("IO error: no random bytes for the handshake key");
  const std::string key = encode_base64(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));
  HttpTransferRequest request;
  request.url = url;
  request.headers = {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                     {"Sec-WebSocket-Key", key}};
  request.redirects.max_redirects = kMaxRedirects;
  HttpUpgrade upgrade = http_upgrade(std::move(request), open_stream);
  const long status = upgrade.outcome.status;
  if (const auto& failure = upgrade.outcome.failure) {
    // Must come before the next test, which would report any redirect failure as a URL error.
    if (failure->stage == HttpFailure::Stage::Redirect && failure->description == kTooManyRedirects)
      return error_text("HTTP error: " + std::to_string(status) + " redirect, too many");
    if (failure->stage == HttpFailure::Stage::Request || failure->stage == HttpFailure::Stage::Redirect)
      return error_text("URL error: " + failure->description);
    // Failures from open_stream already begin with "IO error: " or "TLS error: ", so no prefix is
    // added here.
    return error_text(failure->description);
  }
  if (status >= 300 && status <= 399) return error_text("HTTP error: " + std::to_string(status) + " without a location");
  if (status != 101)
    return error_text("HTTP error: " + std::to_string(status) +
                      (upgrade.head.reason.empty() ? "" : " " + upgrade.head.reason));
  const std::string* accept = upgrade.head.find("sec-websocket-accept");
  // A missing header fails like a wrong one. The match shows that the server answered this very
  // handshake, not a replayed or unrelated one.
  if (!accept || *accept != ws_accept_value(key))
    return error_text("WebSocket protocol error: Key mismatch in Sec-WebSocket-Accept header");
  // The request offered no extension and no subprotocol: a server that picks one would
  // frame or speak what this client does not (RFC 6455 section 4.1).
  for (const auto& [name, value] : upgrade.head.headers) {
    // An empty value chooses nothing and is let through. The name comparisons below are exact, so
    // they count on lower-case names.
    if (value.empty()) continue;
    if (name == "sec-websocket-extensions")
      return error_text("WebSocket protocol error: the server chose an extension the client did not offer");
    if (name == "sec-websocket-protocol")
      return error_text("WebSocket protocol error: the server chose a subprotocol the client did not ask for");
  }
  // The server may send frames right behind its 101 answer. Bytes already read past the head go
  // along as buffered; dropping them would lose the start of the first frame.
  return std::make_shared<WsConnection>(std::move(upgrade.stream), WsRole::Client, std::move(upgrade.buffered));
}

// The returned shared_ptr keeps the connection alive for the whole call, even if another thread
// closes the handle while this one is blocked in a receive.
Expected<std::shared_ptr<WsConnection>> lookup(const NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  if (auto c = ws_connections().find(*id)) return c;
  return call.fail("unknown or closed connection");
}

// The entry is added only after the handshake succeeded, so a failed connect leaves nothing in the
// table to close.
Expected<Value> ws_connect(NativeCall& call) {
  auto url = call.string(0, "a URL string (ws:// or wss://)");
  if (!url) return ErrorText{std::move(url).error()};
  auto connection = open_connection(std::string(*url));
  if (!connection) return call.fail_kind("net", connection.error());
  return Value::integer(static_cast<int64_t>(ws_connections().add(std::move(*connection))));
}

// A missing second argument sends an empty message. Strings go out as they are and other values as
// their display text: 42 becomes "42".
Expected<Value> ws_send(NativeCall& call) {
  auto connection = lookup(call);
  if (!connection) return ErrorText{std::move(connection).error()};
  std::string text;
  if (call.has(1)) {
    if (call.arg(1).is_string()) {
      text = std::string(call.arg(1).as_string());
    } else {
      auto forced = force_value(call.arg(1));
      if (!forced) return ErrorText{std::move(forced).error()};
      text = display_value(*forced);
    }
  }
  auto sent = (*connection)->send_text(text);
  if (!sent) return call.fail_kind("net", sent.error());
  return Value::null();
}

Expected<Value> ws_recv(NativeCall& call) {
  auto connection = lookup(call);
  if (!connection) return ErrorText{std::move(connection).error()};
  auto message = (*connection)->receive();
  if (!message) return call.fail_kind("net", message.error());
  // An empty optional is the peer's close and becomes null, once; a further recv on the handle
  // fails with a "net" error.
  if (!*message) return Value::null();
  return Value::string(**message);
}

// Skips lookup on purpose, so that closing a handle twice gives null both times. It does not wait
// for the peer's answering close; a recv still blocked on the connection receives that and returns
// null.
Expected<Value> ws_close(NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  ws_registry_remove(*id);
  return Value::null();
}

}  // namespace

void module_init_ws(ValueMap& exports) {
  ExportBuilder ws(exports, "ws");
  ws.function("connect", 1, ws_connect);
  // Registered with 2 although the text may be left out; ws_send checks for it itself.
  ws.function("send", 2, ws_send);
  ws.function("recv", 1, ws_recv);
  ws.function("close", 1, ws_close);
}

}  // namespace vemo
