// Every call blocks its thread: no runtime, no timeouts. The table lock is held only to
// find, add or remove an entry; an entry's own lock is held for a whole operation, so
// operations on one handle run one at a time and the two locks are never held together.
#include "net/net_module.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "native/exports.h"
#include "runtime/value_text.h"
#include "native/handles.h"
#include "native/url.h"
#include "net/tls_stream.h"
#include "support/files.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Implements a script module for TCP and TLS client connections, which scripts hold as integer
// handles. The connect functions check the host name, resolve it, connect, for TLS also finish the
// handshake, and then store the connection in a shared table whose id goes back to the script. The
// send, read and STARTTLS functions look the id up, lock that entry and work on its connection,
// which picks socket calls or the TLS stream by its state. Failed reads and writes come back as
// errors of kind "net", while an unknown or closed handle gives a plain message. Closing takes the
// entry out of the table, after which its id no longer works.
constexpr std::string_view kHandle = "a connection handle";
constexpr std::string_view kMidUpgrade = "connection is mid-upgrade";

// A failed STARTTLS leaves `Upgrading` behind: its socket is gone, and only close helps.
struct NetConnection {
  // The state says who holds the socket. Plain: `fd` is open and `tls` is null. Tls: the stream
  // holds the socket and `fd` stays -1. Upgrading: neither is set, which is also how a new,
  // dropped or moved-from object looks.
  enum class State { Plain, Tls, Upgrading };
  State state = State::Upgrading;
  int fd = -1;
  std::unique_ptr<TlsStream> tls;

  NetConnection() = default;
  NetConnection(const NetConnection&) = delete;
  NetConnection& operator=(const NetConnection&) = delete;
  // The source must give up `fd` here: both objects get destroyed, and a descriptor left in the
  // source would be closed under the new owner.
  NetConnection(NetConnection&& o) noexcept : state(o.state), fd(o.fd), tls(std::move(o.tls)) {
    o.state = State::Upgrading;
    o.fd = -1;
  }
  NetConnection& operator=(NetConnection&& o) noexcept {
    if (this != &o) {
      // Whatever this object held is closed before the new descriptor overwrites it, otherwise the
      // old socket would leak.
      drop();
      state = o.state;
      fd = o.fd;
      tls = std::move(o.tls);
      o.state = State::Upgrading;
      o.fd = -1;
    }
    return *this;
  }
  ~NetConnection() { drop(); }

  // Releases whichever of the two owners is set and returns to the empty state, so a second call
  // does nothing. The destructor and move assignment both rely on that.
  void drop() {
    tls.reset();
    if (fd >= 0) ::close(fd);
    fd = -1;
    state = State::Upgrading;
  }

  // Takes ownership of `fd`; the caller must not close it afterwards.
  static NetConnection plain(int fd) {
    NetConnection c;
    c.state = State::Plain;
    c.fd = fd;
    return c;
  }
  // `fd` stays -1 because the stream already holds the socket; setting it as well would close the
  // descriptor twice.
  static NetConnection secure(std::unique_ptr<TlsStream> stream) {
    NetConnection c;
    c.state = State::Tls;
    c.tls = std::move(stream);
    return c;
  }

  // One read of at most `size` bytes; 0 is the end of the stream. Only the loops retry
  // an interrupted read.
  Expected<size_t> read_once(char* out, size_t size, bool retry_interrupted = false) {
    switch (state) {
      case State::Plain:
        for (;;) {
          ssize_t n = ::recv(fd, out, size, 0);
          // Without the retry flag an interrupted read comes back as an error, so a single-read
          // function returns to its caller instead of waiting on.
          if (n < 0 && errno == EINTR && retry_interrupted) continue;
          if (n < 0) return error_text(os_error_text(errno));
          return static_cast<size_t>(n);
        }
      case State::Tls: return tls->read(out, size);
      case State::Upgrading: break;
    }
    return error_text(std::string(kMidUpgrade));
  }

  // Exactly `size` bytes. The buffer grows with what arrives, so a huge count from a
  // script costs memory only for bytes the peer really sends.
  Expected<std::string> read_exact(uint64_t size) {
    // For a size of 100000 the first round asks for 65536 bytes. If 1000 arrive, the buffer
    // shrinks to 1000 and the next round asks for 65536 again, as 99000 are still due. A size of 0
    // returns an empty string without a read.
    std::string out;
    while (out.size() < size) {
      size_t have = out.size();
      size_t want = static_cast<size_t>(std::min<uint64_t>(size - have, 65536));
      out.resize(have + want);
      auto n = read_once(out.data() + have, want, true);
      if (!n) return ErrorText{std::move(n).error()};
      // The stream ended too early. The bytes read so far are dropped with `out` and can't be read
      // again.
      if (*n == 0) return error_text("failed to fill whole buffer");
      out.resize(have + *n);
    }
    return out;
  }

  // Writes the whole of `data` or fails; after a failure the caller can't tell how much went out.
  // On a plain connection empty data succeeds without a system call.
  Expected<bool> write_all(std::string_view data) {
    switch (state) {
      case State::Plain:
        while (!data.empty()) {
          // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE
          // would by default end the process.
          ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return error_text(os_error_text(errno));
          if (n == 0) return error_text("failed to write whole buffer");
          // The kernel may take less than it was offered: if 4 of 10 bytes go out, the loop
          // continues with the last 6.
          data.remove_prefix(static_cast<size_t>(n));
        }
        return true;
      case State::Tls: return tls->write_all(data);
      case State::Upgrading: break;
    }
    return error_text(std::string(kMidUpgrade));
  }
};

// Held through a shared pointer, so an operation that has looked an entry up keeps it alive even
// if another thread closes the handle meanwhile.
struct NetEntry {
  std::mutex lock;
  NetConnection connection;
};

// Built on first use and shared by the whole process, so a handle means the same connection on any
// thread.
HandleTable<NetEntry>& connections() {
  static HandleTable<NetEntry> table("connection", "is closed");
  return table;
}

int64_t register_connection(NetConnection connection) {
  auto entry = std::make_shared<NetEntry>();
  // The connection is put in before the entry joins the table. No other thread can see the entry
  // yet, so its lock isn't needed.
  entry->connection = std::move(connection);
  return static_cast<int64_t>(connections().add(std::move(entry)));
}

// Returns a holder of the entry, not a locked one: the caller takes `lock` itself before touching
// the connection.
Expected<std::shared_ptr<NetEntry>> lookup_connection(const NativeCall& call, int64_t id) {
  if (auto entry = connections().find(id)) return entry;
  return call.fail("unknown or closed connection");
}

// Input and output failures carry kind "net".
ErrorText io_failure(const NativeCall& call, const std::string& why) { return call.fail_kind("net", why); }

// A missing options argument, a non-map, a missing key and a non-Bool all verify.
bool verify_option(const NativeCall& call, size_t i) {
  const ValueMap* options = call.map_if_given(i);
  if (!options) return true;
  const Value* v = options->find("verify");
  return v && v->tag() == Tag::Bool ? v->as_bool() : true;
}

// The numeric form of an IPv4 or IPv6 address, without the port. Another family leaves the zeroed
// buffer alone and gives an empty string, which callers can test for.
std::string address_text(const sockaddr* addr) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr->sa_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, buf, sizeof buf);
  else if (addr->sa_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr, buf, sizeof buf);
  return buf;
}

struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoFree>;

// For EAI_SYSTEM the real cause is in errno, so the caller has to pass errno as it stood right
// after the lookup.
std::string resolver_error(int code, int saved_errno) {
  return code == EAI_SYSTEM ? os_error_text(saved_errno) : std::string(gai_strerror(code));
}

// The system's lookup; an IPv4 or IPv6 literal is taken as it is, without a query.
Expected<AddrList> resolve(const std::string& host, uint16_t port, bool& failed_lookup) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // The first try accepts numeric addresses only. If the host isn't one, this call fails without a
  // query and the second try uses the full lookup.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) == 0) return AddrList(found);
  hints.ai_flags = AI_NUMERICSERV;
  // Cleared so that an EAI_SYSTEM failure can't report an errno left by earlier code.
  errno = 0;
  int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (code != 0) {
    failed_lookup = true;
    return error_text(resolver_error(code, errno));
  }
  return AddrList(found);
}

// Resolves and connects to the first address only; the connected socket.
Expected<int> connect_tcp(const NativeCall& call, std::string& host_out) {
  auto host = call.string(0, "(host: String, port: Int)");
  if (!host) return ErrorText{std::move(host).error()};
  // Port 0 passes this check.
  auto port = call.integer_in(1, 0, 65535, "a port (0-65535)");
  if (!port) return ErrorText{std::move(port).error()};
  std::string host_text(*host);
  // A malformed name is turned down before the resolver sees it. This error and a failed lookup
  // carry the host as a field, while the connection errors below are plain text naming the
  // address.
  if (auto problem = host_name_problem(host_text))
    return call.fail_kind("net", *problem, {{"host", Value::string(host_text)}});
  bool failed_lookup = false;
  auto list = resolve(host_text, static_cast<uint16_t>(*port), failed_lookup);
  if (!list) {
    return call.fail_kind("net", "can't resolve '" + host_text + "': " + list.error(),
                          {{"host", Value::string(host_text)}});
  }
  const addrinfo* first = list->get();
  if (!first) return call.fail("no address for '" + host_text + "'");
  std::string ip = address_text(first->ai_addr);
  // An IPv6 address gets brackets so that its colons stay apart from the port's: ::1 with port 443
  // reads [::1]:443.
  std::string where = (first->ai_family == AF_INET6 ? "[" + ip + "]" : ip) + ":" + std::to_string(*port);
  // SOCK_CLOEXEC is set as the socket is created, so a program started by another thread at that
  // moment can't inherit it.
  int fd = ::socket(first->ai_family, first->ai_socktype | SOCK_CLOEXEC, first->ai_protocol);
  if (fd < 0) return call.fail("can't connect to " + where + ": " + os_error_text(errno));
  int r;
  do {
    r = ::connect(fd, first->ai_addr, first->ai_addrlen);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    // Saved first because close may change errno, and the message must name the reason the
    // connection failed.
    int saved = errno;
    ::close(fd);
    return call.fail("can't connect to " + where + ": " + os_error_text(saved));
  }
  // A protocol's short lines and commands go out at once, not after the peer's
  // acknowledgement of the one before.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Set only on success; the TLS connect needs the host as typed, not the resolved address, as the
  // name for the handshake.
  host_out = std::move(host_text);
  return fd;
}

Expected<Value> net_lookup(NativeCall& call) {
  auto host = call.string(0, "a hostname string");
  if (!host) return ErrorText{std::move(host).error()};
  std::string host_text(*host);
  if (auto problem = host_name_problem(host_text)) return call.fail(*problem);
  bool failed_lookup = false;
  // Port 0 is only a placeholder, since nothing connects here and the port isn't shown.
  auto list = resolve(host_text, 0, failed_lookup);
  if (!list) return call.fail("can't resolve '" + host_text + "': " + list.error());
  std::vector<std::string> seen;
  std::vector<Value> out;
  for (const addrinfo* a = list->get(); a; a = a->ai_next) {
    std::string text = address_text(a->ai_addr);
    if (text.empty()) continue;
    bool dup = false;
    // Repeated addresses are dropped by their text, and the first occurrence keeps its place in
    // the resolver's order. The linear search is enough for the short lists a lookup gives.
    for (const std::string& s : seen) dup = dup || s == text;
    if (dup) continue;
    seen.push_back(text);
    out.push_back(Value::string(text));
  }
  return Value::list(std::move(out));
}

Expected<Value> net_connect(NativeCall& call) {
  std::string host;
  auto fd = connect_tcp(call, host);
  if (!fd) return ErrorText{std::move(fd).error()};
  // The descriptor passes straight into a connection, so from here its destructor does the
  // closing.
  return Value::integer(register_connection(NetConnection::plain(*fd)));
}

Expected<Value> net_connect_tls(NativeCall& call) {
  bool verify = verify_option(call, 2);
  std::string host;
  auto fd = connect_tcp(call, host);
  if (!fd) return ErrorText{std::move(fd).error()};
  // The descriptor belongs to the TLS layer from this call on, even when the handshake fails, so
  // it isn't closed here. A handle is made only after a finished handshake.
  auto stream = tls_client_connect(*fd, host, verify);
  if (!stream) return call.fail_text(std::move(stream).error());
  return Value::integer(register_connection(NetConnection::secure(std::move(*stream))));
}

// The peer's address as the socket reports it, which the certificate must name when
// verifying; "localhost" when it can't be read.
std::string peer_name(int fd) {
  // sockaddr_storage has room for either address family; the real family is read back in
  // address_text.
  sockaddr_storage addr{};
  socklen_t size = sizeof addr;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) return "localhost";
  std::string text = address_text(reinterpret_cast<sockaddr*>(&addr));
  return text.empty() ? "localhost" : text;
}

Expected<Value> net_starttls(NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  bool verify = verify_option(call, 1);
  auto entry = lookup_connection(call, *id);
  if (!entry) return ErrorText{std::move(entry).error()};
  // Held through the whole handshake, so another thread's read or write on this handle waits and
  // can't mix plain bytes into it.
  std::lock_guard guard((*entry)->lock);
  NetConnection& slot = (*entry)->connection;
  // Refuses any state but Plain, so a handle left behind by a failed upgrade gets this message
  // too.
  if (slot.state != NetConnection::State::Plain) return call.fail("connection is already TLS");
  int fd = slot.fd;
  // The slot lets go of the descriptor before the TLS layer takes it. If the slot kept it, a
  // failed handshake would leave two owners for one socket.
  slot.fd = -1;
  slot.state = NetConnection::State::Upgrading;
  auto stream = tls_client_connect(fd, peer_name(fd), verify);
  if (!stream) return call.fail_text(std::move(stream).error());
  // The assignment drops the old slot first, which is harmless because its `fd` is already -1. The
  // script's handle stays the same.
  slot = NetConnection::secure(std::move(*stream));
  return Value::null();
}

Expected<Value> net_send(NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  // Holds the text that `data` points into, so it must live until the write is done.
  std::string shown;
  std::string_view data;
  // Bytes go out as they are and other values as their display text, so 42 is sent as the two
  // characters "42". Without a second argument `data` stays empty.
  if (call.has(1)) {
    const Value& v = call.arg(1);
    if (v.tag() == Tag::Bytes) {
      data = v.as_bytes();
    } else {
      // Done before the handle is looked up and locked, so a slow or failing conversion doesn't
      // hold up the connection.
      auto forced = force_value(v);
      if (!forced) return ErrorText{std::move(forced).error()};
      shown = display_value(*forced);
      data = shown;
    }
  }
  auto entry = lookup_connection(call, *id);
  if (!entry) return ErrorText{std::move(entry).error()};
  std::lock_guard guard((*entry)->lock);
  auto wrote = (*entry)->connection.write_all(data);
  if (!wrote) return io_failure(call, wrote.error());
  return Value::null();
}

// One read of `max` bytes (1 to 65535; 65536 for anything else), or nothing at the end.
Expected<std::optional<std::string>> recv_once(NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  size_t size = 65536;
  if (call.has(1) && call.arg(1).is_int() && call.arg(1).as_int() >= 1 && call.arg(1).as_int() <= 65535)
    size = static_cast<size_t>(call.arg(1).as_int());
  auto entry = lookup_connection(call, *id);
  if (!entry) return ErrorText{std::move(entry).error()};
  std::string buf(size, '\0');
  std::lock_guard guard((*entry)->lock);
  auto n = (*entry)->connection.read_once(buf.data(), size);
  if (!n) return io_failure(call, n.error());
  // An empty optional marks the end, so a returned string always holds at least one byte.
  if (*n == 0) return std::optional<std::string>();
  buf.resize(*n);
  return std::optional<std::string>(std::move(buf));
}

Expected<Value> net_recv(NativeCall& call) {
  auto got = recv_once(call);
  if (!got) return ErrorText{std::move(got).error()};
  if (!*got) return Value::null();
  return Value::bytes(std::move(**got));
}

Expected<Value> net_recv_text(NativeCall& call) {
  auto got = recv_once(call);
  if (!got) return ErrorText{std::move(got).error()};
  if (!*got) return Value::null();
  // The check covers a single read, and bytes that fail it are already off the connection. A
  // character split by the size limit fails too: "é" is two bytes, so a limit of 1 cuts it.
  if (!utf8_valid(**got)) return call.fail("the received bytes aren't valid UTF-8 - use net.recv for raw bytes");
  return Value::string(**got);
}

Expected<Value> net_recv_exact(NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  if (!call.has(1) || !call.arg(1).is_int() || call.arg(1).as_int() < 0)
    return call.needs("a non-negative byte count");
  const auto size = static_cast<uint64_t>(call.arg(1).as_int());
  auto entry = lookup_connection(call, *id);
  if (!entry) return ErrorText{std::move(entry).error()};
  // Zero bytes need no read, so this succeeds even at the end of the stream, but only after the
  // handle has been found.
  if (size == 0) return Value::bytes(std::string());
  std::lock_guard guard((*entry)->lock);
  auto filled = (*entry)->connection.read_exact(size);
  if (!filled) return io_failure(call, filled.error());
  return Value::bytes(std::move(*filled));
}

// One byte at a time, so that nothing after the delimiter is taken off the connection.
Expected<Value> net_recv_until(NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  std::string_view delimiter;
  if (call.has(1) && call.arg(1).is_string()) delimiter = call.arg(1).as_string();
  if (call.has(1) && call.arg(1).tag() == Tag::Bytes) delimiter = call.arg(1).as_bytes();
  // An empty delimiter would match after the first byte, so it is refused, as is an argument that
  // is neither bytes nor a string.
  if (delimiter.empty()) return call.needs("a non-empty delimiter (bytes or string)");
  auto entry = lookup_connection(call, *id);
  if (!entry) return ErrorText{std::move(entry).error()};
  std::lock_guard guard((*entry)->lock);
  std::string out;
  for (;;) {
    // read_exact turns the end of the stream into an error, so the loop ends with a match or a
    // failure. On failure the bytes collected so far are lost.
    auto got = (*entry)->connection.read_exact(1);
    if (!got) return io_failure(call, got.error());
    out += *got;
    // Only the tail is compared after each byte. With "\r\n" and the input "a\r\nb" the match
    // comes at the third byte; the result keeps the delimiter and "b" stays unread.
    if (out.size() >= delimiter.size() && std::string_view(out).substr(out.size() - delimiter.size()) == delimiter)
      return Value::bytes(std::move(out));
  }
}

Expected<Value> net_close(NativeCall& call) {
  auto id = call.handle(0, kHandle);
  if (!id) return ErrorText{std::move(id).error()};
  // The socket closes with the last holder: at once, or when a running operation ends.
  connections().remove(*id);
  return Value::null();
}

}  // namespace

void module_init_net(ValueMap& exports) {
  // `connect_tls` and `starttls` also look for an options map one place past the count given here,
  // and `recv` and `recv_text` for a size limit there.
  ExportBuilder net(exports, "net");
  net.function("lookup", 1, net_lookup);
  net.function("connect", 2, net_connect);
  net.function("connect_tls", 2, net_connect_tls);
  net.function("starttls", 1, net_starttls);
  net.function("send", 2, net_send);
  net.function("recv", 1, net_recv);
  net.function("recv_text", 1, net_recv_text);
  net.function("recv_exact", 2, net_recv_exact);
  net.function("recv_until", 2, net_recv_until);
  net.function("close", 1, net_close);
}

}  // namespace vemo
