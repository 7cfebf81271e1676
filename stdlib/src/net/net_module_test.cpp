// std.net against real peers on 127.0.0.1: a line-driven Python peer for plain TCP and
// STARTTLS, and `openssl s_server` for TLS from the first byte. Certificates are made by
// `openssl req` for the suite.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness/engines.h"
#include "harness/peer_process.h"
#include "harness/socket_options.h"
#include "harness/test_certificate.h"
#include "harness/std_module.h"
#include "native/child_process.h"

namespace vemo {
namespace {

// A program run to its end; true when it exits with 0.
bool run_to_end(const std::string& command, const std::vector<std::string>& args) {
  auto c = start_child(command, args, {});
  // A command that can't be started counts as a failed one.
  if (!c) return false;
  char buf[4096];
  while (::read(c->out_fd, buf, sizeof buf) > 0) {
  }
  while (::read(c->err_fd, buf, sizeof buf) > 0) {
  }
  close_fd(c->out_fd);
  close_fd(c->err_fd);
  close_fd(c->pidfd);
  // waitpid also collects the finished child, which would otherwise stay behind as a zombie.
  int status = 0;
  ::waitpid(c->pid, &status, 0);
  return exit_code_of(status) == 0;
}

// The trust store std.net reads, for one test.
class TrustStore {
 public:
  // Works through environment variables, so it changes the whole process. An empty `file` leaves
  // both variables unset, which means the system's default store. SSL_CERT_DIR is cleared so that
  // a directory set outside can't add certificates.
  explicit TrustStore(const std::string& file) {
    ::unsetenv("SSL_CERT_DIR");
    if (file.empty())
      ::unsetenv("SSL_CERT_FILE");
    else
      ::setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  // Unsets the variable instead of restoring an earlier value, so two stores must not overlap: the
  // end of one would take away the other's file.
  ~TrustStore() { ::unsetenv("SSL_CERT_FILE"); }
};

// Starts real peers for the tests and compares the printed result of a script. The certificates
// are made once for the suite and shared, while each test starts its own peers.
class NetModule : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test processes that run side by side out of each other's directory.
    dir_ = ::testing::TempDir() + "vemo_net_" + std::to_string(::getpid()) + "/";
    // One certificate for the address 127.0.0.1, one for a DNS name only.
    ASSERT_TRUE(test::make_test_certificate(dir_, "ip", "IP:127.0.0.1"));
    ASSERT_TRUE(test::make_test_certificate(dir_, "dns", "DNS:vemo.test"));
    // Creates a store file that exists but holds no certificate. The stream can't create the
    // directory, so this has to come after the certificates.
    std::ofstream(dir_ + "empty.pem").flush();
  }
  // The result is ignored so that a failed cleanup doesn't count against the tests.
  static void TearDownTestSuite() { (void)run_to_end("rm", {"-rf", dir_}); }

  static std::string path(const std::string& name) { return dir_ + name; }

  static std::unique_ptr<test::PeerProcess> python_peer() {
    return std::make_unique<test::PeerProcess>("/usr/bin/python3",
                                  std::vector<std::string>{std::string(VEMO_STDLIB_SOURCE_DIR) + "/net/testdata/net_peer.py",
                                                           "--cert", path("ip.pem"), "--key", path("ip.key")});
  }
  // Answers every line with the line reversed.
  static std::unique_ptr<test::PeerProcess> tls_peer(const std::string& stem) {
    // Port 0 lets the system pick a free port, so parallel runs don't collide; the tests ask the
    // peer object for the number.
    return std::make_unique<test::PeerProcess>("openssl", std::vector<std::string>{"s_server", "-accept", "127.0.0.1:0", "-cert",
                                                                      path(stem + ".pem"), "-key", path(stem + ".key"),
                                                                      "-rev"});
  }

  // `source` on both engines with `net`, `check` and `port` bound; both must agree.
  static std::string run(const std::string& source, int port) {
    // `check` turns a thrown error into an ordinary value, so one script can list successes and
    // failures together and be compared as a whole.
    std::string program = "fn check(f) = try { f() } catch (e) { e }\n" + source;
    // The script runs once per engine against the same peer, so the peer has to serve a second
    // connection after the first.
    auto r = test::run_on_both_engines(program, {test::std_module_global("std.net"), {"port", Value::integer(port)}});
    EXPECT_EQ(r.vm, r.tree);
    return r.vm;
  }

  // Static because the suite's set-up and tear-down are static and run outside any single test.
  static inline std::string dir_;
};

// Each short read is followed by one that takes the rest, which shows that nothing was lost or
// read ahead. After "a\r\n" is read up to its delimiter, "b" must still be there; the 6 bytes of
// "hello\n" split into 3 and 3, and the 16 digits and letters into 10 and 6. The double
// backslashes reach the peer as escapes, which it turns into the real bytes.
TEST_F(NetModule, PlainReadsTakeWhatTheyAskFor) {
  auto peer = python_peer();
  std::string out = run(R"(
let c = net.connect("127.0.0.1", port)
net.send(c, "SEND a\\r\\nb\n")
let line = net.recv_until(c, "\r\n")
let rest = net.recv_exact(c, 1)
net.send(c, "hello\n")
let head = net.recv_text(c, 3)
let tail = net.recv_exact(c, 3)
net.send(c, "SEND 0123456789abcdef\n")
let ten = net.recv(c, 10)
let more = net.recv_exact(c, 6)
net.send(c, "SEND xyz\n")
let all = net.recv_exact(c, 3)
net.send(c, "SEND \\xff\n")
let bad = check(fn() net.recv_text(c))
net.close(c)
[line, rest, head, tail, ten, more, all, bad]
)",
                        peer->port());
  // The text read fails on the byte 0xff with a plain message, not one of kind "net", since the
  // connection itself worked.
  EXPECT_EQ(out,
            R"(List([Bytes(b"a\r\n"), Bytes(b"b"), String("hel"), Bytes(b"lo\n"), Bytes(b"0123456789"), )"
            R"(Bytes(b"abcdef"), Bytes(b"xyz"), )"
            R"(String("net.recv_text: the received bytes aren't valid UTF-8 - use net.recv for raw bytes")]))");
}

// Only two bytes arrive before the peer closes. The read for five uses them up and fails, so the
// reads after it find the end and not "ab". A read for zero bytes still succeeds there, and
// closing twice gives null both times.
TEST_F(NetModule, EndOfStreamIsNullForReadsAndAnErrorForFills) {
  auto peer = python_peer();
  std::string out = run(R"(
let c = net.connect("127.0.0.1", port)
net.send(c, "SEND ab\nCLOSE\n")
let short = check(fn() net.recv_exact(c, 5))
let ends = [net.recv(c), net.recv_text(c), net.recv(c), check(fn() net.recv_until(c, "x"))]
[short, ends, net.recv_exact(c, 0), net.close(c), net.close(c), check(fn() net.send(c, "x"))]
)",
                        peer->port());
  // The two fills fail with kind "net", while sending on the closed handle gives a plain string,
  // because that fails at the lookup and not on the socket.
  EXPECT_EQ(out,
            R"(List([Map({"kind": String("net"), "message": String("net.recv_exact: failed to fill whole buffer")}), )"
            R"(List([Null, Null, Null, )"
            R"(Map({"kind": String("net"), "message": String("net.recv_until: failed to fill whole buffer")})]), )"
            R"(Bytes(b""), Null, Null, String("net.send: unknown or closed connection")]))");
}

// The sends add no separators, so the pieces arrive as one line, ended by the final b"\n". The
// first send has no value and must write nothing, or the echo would not begin with "{a: 1}".
TEST_F(NetModule, SendWritesDisplayTextOfNonBytes) {
  auto peer = python_peer();
  std::string out = run(R"(
let c = net.connect("127.0.0.1", port)
let nothing = net.send(c)
net.send(c, {a: 1})
net.send(c, 42)
net.send(c, [true, null])
net.send(c, b"\n")
let echoed = net.recv_until(c, b"\n")
net.close(c)
[nothing, echoed]
)",
                        peer->port());
  EXPECT_EQ(out, R"(List([Null, Bytes(b"{a: 1}42[true, null]\n")]))");
}

TEST_F(NetModule, ConnectFailuresNameTheAddressOrTheHost) {
  // A port that was free a moment ago: nothing listens there now.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one; getsockname then reads the number back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  int port = ntohs(addr.sin_port);
  ::close(s);
  // Both connect functions fail at the TCP step here, so the TLS variant gives the same message
  // under its own name.
  std::string out = run(R"(
[check(fn() net.connect("127.0.0.1", port)), check(fn() net.connect_tls("127.0.0.1", port)),
 check(fn() net.connect("bad host!", 80))]
)",
                        port);
  std::string p = std::to_string(port);
  // The refused connections are plain strings with address and port, while the malformed name
  // gives a map with the host. 111 is Linux's number for a refused connection.
  EXPECT_EQ(out, "List([String(\"net.connect: can't connect to 127.0.0.1:" + p +
                     ": Connection refused (os error 111)\"), String(\"net.connect_tls: can't connect to 127.0.0.1:" + p +
                     ": Connection refused (os error 111)\"), Map({\"kind\": String(\"net\"), \"message\": "
                     "String(\"net.connect: can't resolve 'bad host!': Name or service not known\"), "
                     "\"host\": String(\"bad host!\")})])");
}

// A connection sends a protocol's short lines at once.
TEST_F(NetModule, ConnectionsSetNoDelay) {
  auto peer = python_peer();
  // Calls the engines directly because the script needs `nodelay` as one more global, which `run`
  // doesn't take. The probe is called before the close, while the socket still exists.
  auto r = test::run_on_both_engines(R"(
let c = net.connect("127.0.0.1", port)
let seen = nodelay(port)
net.close(c)
seen)",
                                     {test::std_module_global("std.net"), {"port", Value::integer(peer->port())},
                                      {"nodelay", test::nodelay_probe()}});
  EXPECT_EQ(r.vm, "List([Int(1), Int(1)])");
  EXPECT_EQ(r.tree, r.vm);
}

TEST_F(NetModule, TlsVerifiesAgainstTheTrustStoreAndTheName) {
  auto peer = tls_peer("ip");
  // Three attempts: no options, a `verify` that isn't a Bool, and `verify: false`. The second must
  // behave like the first, so only a real false turns the check off. The peer reverses each line,
  // so "hello\n" comes back as "olleh\n".
  const std::string script = R"(
fn echo(c) {
  net.send(c, "hello\n")
  let back = net.recv_until(c, "\n")
  net.close(c)
  back
}
[check(fn() echo(net.connect_tls("127.0.0.1", port))),
 check(fn() echo(net.connect_tls("127.0.0.1", port, {verify: "no"}))),
 check(fn() echo(net.connect_tls("127.0.0.1", port, {verify: false})))]
)";
  {
    // The inner block ends this store before the loop sets the next one.
    TrustStore store(path("ip.pem"));
    EXPECT_EQ(run(script, peer->port()), R"(List([Bytes(b"olleh\n"), Bytes(b"olleh\n"), Bytes(b"olleh\n")]))");
  }
  const std::string refused =
      R"(String("net: TLS handshake failed: invalid peer certificate: self-signed certificate"))";
  // An empty store file and no store file must both lead to a refusal; the system's own store
  // doesn't hold this certificate either.
  for (std::string file : {path("empty.pem"), std::string()}) {
    TrustStore store(file);
    // The file name is added to a failure message to tell the two rounds apart; it is blank for
    // the second.
    EXPECT_EQ(run(script, peer->port()), "List([" + refused + ", " + refused + R"(, Bytes(b"olleh\n")]))") << file;
  }
  // A trusted certificate that names something else.
  auto other = tls_peer("dns");
  TrustStore store(path("dns.pem"));
  // The certificate is trusted now, so what remains is the name: it lists vemo.test, but the
  // client asked for 127.0.0.1. With `verify: false` the name isn't checked either.
  EXPECT_EQ(run(script, other->port()),
            R"(List([String("net: TLS handshake failed: invalid peer certificate: IP address mismatch"), )"
            R"(String("net: TLS handshake failed: invalid peer certificate: IP address mismatch"), Bytes(b"olleh\n")]))");
  // The space makes the name invalid, so this fails before any connection and the peer isn't
  // reached.
  EXPECT_EQ(run(R"(check(fn() net.connect_tls("vemo test", port)))", other->port()),
            R"(Map({"kind": String("net"), "message": String("net.connect_tls: can't resolve 'vemo test': )"
            R"(Name or service not known"), "host": String("vemo test")}))");
}

TEST_F(NetModule, StarttlsUpgradesInPlace) {
  auto peer = python_peer();
  TrustStore store(path("ip.pem"));
  std::string out = run(R"(
let c = net.connect("127.0.0.1", port)
net.send(c, "STARTTLS\n")
let ok = net.recv_until(c, "\n")
let up = net.starttls(c)
net.send(c, "hi\n")
let echoed = net.recv_until(c, "\n")
let again = check(fn() net.starttls(c))
net.send(c, "still\n")
let after = net.recv_text(c)
net.send(c, "CLOSE\n")
let ends = [net.recv(c), net.recv(c)]
net.close(c)
[ok, up, echoed, again, after, ends]
)",
                        peer->port());
  EXPECT_EQ(out, R"(List([Bytes(b"OK\n"), Null, Bytes(b"hi\n"), String("net.starttls: connection is already TLS"), )"
                 R"(String("still\n"), List([Null, Null])]))");
}

// A TLS stream that stops without its closing message may have been cut short, so it must not look
// like a normal end, which would be null. The second read checks that the error stays and doesn't
// turn into null.
TEST_F(NetModule, TlsWithoutCloseNotifyIsAnErrorEveryTime) {
  auto peer = python_peer();
  TrustStore store(path("ip.pem"));
  std::string out = run(R"(
let c = net.connect("127.0.0.1", port)
net.send(c, "STARTTLS\n")
net.recv_until(c, "\n")
net.starttls(c, {verify: true})
net.send(c, "DROP\n")
let r = [check(fn() net.recv(c)), check(fn() net.recv_text(c))]
net.close(c)
r
)",
                        peer->port());
  EXPECT_EQ(out, R"(List([Map({"kind": String("net"), "message": String("net.recv: peer closed connection without )"
                 R"(sending TLS close_notify")}), Map({"kind": String("net"), "message": String("net.recv_text: peer )"
                 R"(closed connection without sending TLS close_notify")})]))");
}

// The empty store makes the handshake fail. Reads and writes then report the mid-upgrade state,
// and another upgrade is refused even with `verify: false`, because the plain socket is gone.
// Closing still works, and after it the handle is unknown.
TEST_F(NetModule, AFailedStarttlsLeavesAHandleOnlyCloseHelps) {
  auto peer = python_peer();
  TrustStore store(path("empty.pem"));
  std::string out = run(R"(
let c = net.connect("127.0.0.1", port)
net.send(c, "STARTTLS\n")
net.recv_until(c, "\n")
[check(fn() net.starttls(c)), check(fn() net.recv(c)), check(fn() net.send(c, "x")),
 check(fn() net.recv_until(c, "x")), check(fn() net.starttls(c, {verify: false})), net.close(c),
 check(fn() net.recv(c))]
)",
                        peer->port());
  // The handshake error starts with "net:" and no function name, because its text is passed on as
  // it is; the later errors name the function that was called.
  EXPECT_EQ(out, R"(List([String("net: TLS handshake failed: invalid peer certificate: self-signed certificate"), )"
                 R"(Map({"kind": String("net"), "message": String("net.recv: connection is mid-upgrade")}), )"
                 R"(Map({"kind": String("net"), "message": String("net.send: connection is mid-upgrade")}), )"
                 R"(Map({"kind": String("net"), "message": String("net.recv_until: connection is mid-upgrade")}), )"
                 R"(String("net.starttls: connection is already TLS"), Null, )"
                 R"(String("net.recv: unknown or closed connection")]))");
}

}  // namespace
}  // namespace vemo
