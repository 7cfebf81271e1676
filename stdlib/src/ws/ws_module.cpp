// Every call blocks its thread. The table lock is held only to find, add or remove an
// entry; a connection's own lock for a whole send, receive or close.
#include "ws/ws_module.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "interpreter/value_text.h"
#include "native/exports.h"
#include "net/tls_stream.h"
#include "support/base64.h"
#include "ws/ws_connection.h"

namespace vemo {
namespace {

constexpr std::string_view kHandle = "a connection handle";
constexpr size_t kMaxHandshakeHead = 16 << 10;
constexpr int kMaxRedirects = 3;

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

class SocketStream : public WsStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}
  ~SocketStream() override { ::close(fd_); }
  Expected<size_t> read(char* out, size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_, out, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return error_text("IO error: " + os_error(errno));
      return static_cast<size_t>(n);
    }
  }
  Expected<bool> write_all(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return error_text("IO error: " + (n < 0 ? os_error(errno) : std::string("failed to write whole buffer")));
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

struct WsUrl {
  bool secure = false;
  std::string host;  // without brackets
  uint16_t port = 80;
  std::string target;  // path and query
};

Expected<WsUrl> parse_url(std::string_view url) {
  WsUrl out;
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return error_text("URL error: URL has no scheme");
  std::string scheme(url.substr(0, scheme_end));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "wss") {
    out.secure = true;
    out.port = 443;
  } else if (scheme != "ws") {
    return error_text("URL error: URL scheme not supported");
  }
  std::string_view rest = url.substr(scheme_end + 3);
  size_t path_at = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view tail = path_at == std::string_view::npos ? std::string_view() : rest.substr(path_at);
  tail = tail.substr(0, tail.find('#'));
  if (tail.empty() || tail.front() != '/') out.target = "/";
  out.target += tail;
  if (authority.find('@') != std::string_view::npos) return error_text("URL error: credentials in the URL are not supported");
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return error_text("URL error: invalid IPv6 address");
    out.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return error_text("URL error: invalid port");
      port = authority.substr(close + 2);
    }
  } else {
    size_t colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return error_text("URL error: No host name in the URL");
  if (!port.empty()) {
    unsigned value = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || value > 65535) return error_text("URL error: invalid port");
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) return error_text("URL error: invalid port");
    out.port = static_cast<uint16_t>(value);
  }
  return out;
}

// The resolved addresses in order, the first that answers.
Expected<int> connect_host(const WsUrl& url) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(url.port);
  int code = getaddrinfo(url.host.c_str(), service.c_str(), &hints, &found);
  if (code != 0) return error_text("IO error: " + std::string(gai_strerror(code)));
  std::string last = "no address";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = os_error(errno);
      continue;
    }
    int r;
    do r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    while (r != 0 && errno == EINTR);
    if (r == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      freeaddrinfo(found);
      return fd;
    }
    last = os_error(errno);
    ::close(fd);
  }
  freeaddrinfo(found);
  return error_text("IO error: " + last);
}

std::string header_value(std::string_view head, std::string_view name) {
  size_t at = 0;
  while ((at = head.find("\r\n", at)) != std::string_view::npos) {
    at += 2;
    size_t end = head.find("\r\n", at);
    std::string_view line = head.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    size_t colon = line.find(':');
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return std::string(value);
    }
  }
  return {};
}

// The client handshake, following up to three redirects with the first request's headers.
Expected<std::shared_ptr<WsConnection>> open_connection(std::string url_text) {
  unsigned char nonce[16];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return error_text("IO error: no random bytes for the handshake key");
  const std::string key = encode_base64(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));
  std::string request;
  for (int redirects = 0;; ++redirects) {
    auto url = parse_url(url_text);
    if (!url) return ErrorText{std::move(url).error()};
    if (request.empty()) {
      bool v6 = url->host.find(':') != std::string::npos;
      std::string host;
      if (v6) host += '[';
      host += url->host;
      if (v6) host += ']';
      if (url->port != (url->secure ? 443 : 80)) host += ":" + std::to_string(url->port);
      request = "GET " + url->target + " HTTP/1.1\r\nHost: " + host +
                "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " +
                key + "\r\n\r\n";
    } else {
      request.replace(4, request.find(" HTTP/1.1") - 4, url->target);
    }
    auto fd = connect_host(*url);
    if (!fd) return ErrorText{std::move(fd).error()};
    std::unique_ptr<WsStream> stream;
    if (url->secure) {
      auto tls = tls_client_connect(*fd, url->host, true);
      if (!tls) {
        // The TLS client speaks for std.net ("net: TLS handshake failed: ..."); here the
        // description stands alone.
        std::string why = std::move(tls).error();
        if (why.starts_with("net: ")) why.erase(0, 5);
        return error_text("TLS error: " + why);
      }
      stream = std::make_unique<TlsWsStream>(std::move(*tls));
    } else {
      stream = std::make_unique<SocketStream>(*fd);
    }
    auto wrote = stream->write_all(request);
    if (!wrote) return ErrorText{std::move(wrote).error()};
    std::string head;
    size_t end;
    char buf[4096];
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      if (head.size() > kMaxHandshakeHead) return error_text("HTTP error: the response head is too large");
      auto n = stream->read(buf, sizeof buf);
      if (!n) return ErrorText{std::move(n).error()};
      if (*n == 0) return error_text("Protocol error: Handshake not finished");
      head.append(buf, *n);
    }
    std::string rest = head.substr(end + 4);
    head.resize(end + 2);
    int status = 0;
    if (head.starts_with("HTTP/1.1 ") && head.size() >= 12) status = std::atoi(head.substr(9, 3).c_str());
    if (status >= 300 && status <= 399) {
      std::string location = header_value(head, "Location");
      if (location.empty() || redirects == kMaxRedirects)
        return error_text("HTTP error: " + std::to_string(status) + (location.empty() ? " without a location" : " redirect, too many"));
      if (location.starts_with("/")) {
        size_t slash = url_text.find('/', url_text.find("://") + 3);
        url_text = url_text.substr(0, slash) + location;
      } else {
        url_text = location;
      }
      continue;
    }
    if (status != 101) return error_text("HTTP error: " + head.substr(9, head.find("\r\n") - 9));
    if (header_value(head, "Sec-WebSocket-Accept") != ws_accept_value(key))
      return error_text("WebSocket protocol error: Key mismatch in Sec-WebSocket-Accept header");
    return std::make_shared<WsConnection>(std::move(stream), WsRole::Client, std::move(rest));
  }
}

Expected<std::shared_ptr<WsConnection>> lookup(const NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  if (auto c = ws_connections().find(*id)) return c;
  return call.fail("unknown or closed connection");
}

Expected<Value> ws_connect(NativeCall& call) {
  auto url = call.string(0, "a URL string (ws:// or wss://)");
  if (!url) return ErrorText{std::move(url).error()};
  auto connection = open_connection(std::string(*url));
  if (!connection) return call.fail_kind("net", connection.error());
  return Value::integer(static_cast<int64_t>(ws_connections().add(std::move(*connection))));
}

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
  std::lock_guard guard((*connection)->lock);
  auto sent = (*connection)->send_text(text);
  if (!sent) return call.fail_kind("net", sent.error());
  return Value::null();
}

Expected<Value> ws_recv(NativeCall& call) {
  auto connection = lookup(call);
  if (!connection) return ErrorText{std::move(connection).error()};
  std::lock_guard guard((*connection)->lock);
  auto message = (*connection)->receive();
  if (!message) return call.fail_kind("net", message.error());
  if (!*message) return Value::null();
  return Value::string(**message);
}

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
  ws.function("send", 2, ws_send);
  ws.function("recv", 1, ws_recv);
  ws.function("close", 1, ws_close);
}

}  // namespace vemo
