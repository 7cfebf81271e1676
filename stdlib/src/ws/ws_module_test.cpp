// std.ws against npm `ws` under node on 127.0.0.1 (testdata/ws_peer.js), installed into
// the build tree by a CTest fixture: round trips, pings and fragments, closes, redirects,
// sends while a read waits, and the frames and answers RFC 6455 forbids, each of which must
// fail the connection. Server sessions of http.serve against a python client
// (fixtures/push_peer.py) for the same full-duplex use of one handle.
#include "ws/ws_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/engines.h"
#include "harness/peer_fixture.h"
#include "harness/peer_process.h"
#include "harness/socket_options.h"
#include "harness/test_certificate.h"
#include "harness/std_module.h"

namespace vemo {
namespace {

class WsClient : public ::testing::Test {
 protected:
  // The `ws` package comes from the CTest fixture net/node_setup.
  static void SetUpTestSuite() {
    const std::string modules = std::string(VEMO_WS_NODE_PREFIX) + "/node_modules";
    ASSERT_EQ(::access((modules + "/ws/package.json").c_str(), R_OK), 0)
        << "node's ws package is not in " << modules << ": run `ctest -R net/node_setup` first";
    ::setenv("NODE_PATH", modules.c_str(), 1);
  }

  void SetUp() override {
    log_ = ::testing::TempDir() + "vemo_ws_" + std::to_string(::getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".log";
    std::remove(log_.c_str());
    peer_ = std::make_unique<test::PeerProcess>(
        "node", std::vector<std::string>{std::string(VEMO_STDLIB_SOURCE_DIR) + "/ws/testdata/ws_peer.js", log_});
    base_ = "ws://127.0.0.1:" + std::to_string(peer_->port());
  }
  void TearDown() override {
    peer_.reset();
    std::remove(log_.c_str());
  }

  std::string run(const std::string& source, const std::string& base = {}) {
    std::string program = "fn check(f) = try { f() } catch (e) { e }\n" + source;
    auto r = test::run_on_both_engines(program, {test::std_module_global("std.ws"),
                                                 {"base", Value::string(base.empty() ? base_ : base)},
                                                 {"port", Value::integer(peer_->port())},
                                                 {"nodelay", test::nodelay_probe()}});
    EXPECT_EQ(r.vm, r.tree);
    return r.vm;
  }

  // The close codes the server saw, "<path> <code>" a line, once `lines` are there.
  std::string closes(size_t lines) {
    std::string text;
    for (int i = 0; i < 200; ++i) {
      std::ifstream in(log_);
      std::stringstream s;
      s << in.rdbuf();
      text = s.str();
      if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
  }

  std::string log_;
  std::unique_ptr<test::PeerProcess> peer_;
  std::string base_;
};

TEST_F(WsClient, MessagesMakeTheRoundTripMasked) {
  // The server refuses unmasked client frames: an echo proves the masking.
  EXPECT_EQ(run(R"(
let c = ws.connect(base + "/echo")
let long = "é" * 40000
let mut out = []
for m in ["héllo", 42, b"\x01", long] {
  ws.send(c, m)
  out = out + [ws.recv(c)]
}
ws.send(c)
out = out + [ws.recv(c)]
[out[0], out[1], out[2], out[3] == long, out[4], ws.close(c), ws.close(c), check(fn() ws.recv(c)),
 check(fn() ws.send(c, "x"))])"),
            R"(List([String("h)" "\xC3\xA9" R"(llo"), String("42"), String("b\"\\x01\""), Bool(true), String(""), )"
            R"(Null, Null, String("ws.recv: unknown or closed connection"), )"
            R"(String("ws.send: unknown or closed connection")]))");
  // A close frame without a status code reads as 1005 on the other side.
  EXPECT_EQ(closes(2), "/echo 1005\n/echo 1005\n");
}

TEST_F(WsClient, PingsAndFragmentsAreHandledOnTheWay) {
  EXPECT_EQ(run(R"(
fn first(path) {
  let c = ws.connect(base + path)
  let m = ws.recv(c)
  ws.close(c)
  m
}
[first("/binary"), first("/ping"), first("/fragments")])"),
            R"(List([String("f)" "\xEF\xBF\xBD" R"("), String("after ping"), String("hello")]))");
}

TEST_F(WsClient, APeersCloseIsNullOnceThenAnError) {
  EXPECT_EQ(run(R"(
let c = ws.connect(base + "/close")
let r = [ws.recv(c), check(fn() ws.recv(c)), check(fn() ws.send(c, "x"))]
ws.close(c)
r)"),
            R"(List([Null, Map({"kind": String("net"), "message": String("ws.recv: Trying to work with closed )"
            R"(connection")}), Map({"kind": String("net"), "message": String("ws.send: Trying to work with closed )"
            R"(connection")})]))");
  // Our answer carried the peer's code back.
  EXPECT_EQ(closes(2), "/close 1000\n/close 1000\n");
}

TEST_F(WsClient, RedirectsAreFollowedThreeTimes) {
  EXPECT_EQ(run(R"(
let c = ws.connect(base + "/redirect/3")
ws.send(c, "through")
let back = ws.recv(c)
ws.close(c)
[back, check(fn() ws.connect(base + "/redirect/4")), check(fn() ws.connect(base + "/nolocation")),
 check(fn() ws.connect(base + "/plain")), check(fn() ws.connect("http://127.0.0.1/")), check(fn() ws.connect(42))])"),
            R"(List([String("through"), Map({"kind": String("net"), "message": String("ws.connect: HTTP error: 302 )"
            R"(redirect, too many")}), Map({"kind": String("net"), "message": String("ws.connect: HTTP error: 302 )"
            R"(without a location")}), Map({"kind": String("net"), "message": String("ws.connect: HTTP error: 200 OK")}), )"
            R"(Map({"kind": String("net"), "message": String("ws.connect: URL error: URL scheme not supported")}), )"
            R"x(String("ws.connect needs a URL string (ws:// or wss://)")]))x");
}

// A redirect to another host is asked of that host by its own name (RFC 9110 section
// 7.2), not by the name the first request carried.
TEST_F(WsClient, EachHopNamesItsOwnHost) {
  EXPECT_EQ(run(R"(
let c = ws.connect(base + "/away")
let seen = ws.recv(c)
ws.close(c)
seen)"),
            "String(\"localhost:" + std::to_string(peer_->port()) + "\")");
}

// Tasks on threads of their own: each with a connection of its own, and three taking
// turns on one, whose lock keeps every frame whole (the echoes are exactly what was sent).
TEST_F(WsClient, TasksUseConnectionsAtOnce) {
  EXPECT_EQ(run(R"(
fn sent(i, n) {
  let mut out = []
  for k in 0..n {
    out = out + ["{i}.{k}." + "x" * (k * 997)]
  }
  out
}
async fn own(i) {
  let c = ws.connect(base + "/echo")
  let mut got = []
  for m in sent(i, 12) {
    ws.send(c, m)
    got = got + [ws.recv(c)]
  }
  ws.close(c)
  got == sent(i, 12)
}
let shared = ws.connect(base + "/echo")
async fn turns(i) {
  let mut got = []
  for m in sent(i, 12) {
    ws.send(shared, m)
    got = got + [ws.recv(shared)]
  }
  got
}
let tasks = [own(1), turns(4), own(2), turns(5), own(3), turns(6)]
let results = map(tasks, fn(t) await t)
ws.close(shared)
[results[0], results[2], results[4], sort(results[1] + results[3] + results[5]) == sort(sent(4, 12) + sent(5, 12) + sent(6, 12))])"),
            "List([Bool(true), Bool(true), Bool(true), Bool(true)])");
  // Four connections on each engine, every one closed by us.
  EXPECT_EQ(closes(8), "/echo 1005\n/echo 1005\n/echo 1005\n/echo 1005\n/echo 1005\n/echo 1005\n"
            "/echo 1005\n/echo 1005\n");
}

// A WebSocket is full duplex: a send goes while another task waits in ws.recv on the same
// handle (the peer answers only what it is sent, or "nothing came" after 3 seconds), and
// a close sent meanwhile ends that wait with the peer's answering close. Over TLS too.
TEST_F(WsClient, SendsWhileAnotherTaskWaitsToReceive) {
  const std::string script = R"(
async fn next_message(c) = ws.recv(c)
let c = ws.connect(base + "/late")
let waiting = next_message(c)
sleep(0.3)
ws.send(c, "hello")
let got = await waiting
let closing = next_message(c)
sleep(0.3)
ws.close(c)
[got, await closing])";
  EXPECT_EQ(run(script), R"(List([String("hello"), Null]))");
  EXPECT_EQ(closes(2), "/late 1005\n/late 1005\n");

  const std::string dir = ::testing::TempDir() + "vemo_wss_duplex_" + std::to_string(::getpid()) + "/";
  ASSERT_TRUE(test::make_test_certificate(dir, "c", "IP:127.0.0.1"));
  test::PeerProcess tls("node", {std::string(VEMO_STDLIB_SOURCE_DIR) + "/ws/testdata/ws_peer.js", log_ + ".tls",
                                 dir + "c.pem", dir + "c.key"});
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("SSL_CERT_FILE", (dir + "c.pem").c_str(), 1);
  EXPECT_EQ(run(script, "wss://127.0.0.1:" + std::to_string(tls.port())), R"(List([String("hello"), Null]))");
  ::unsetenv("SSL_CERT_FILE");
  std::remove((log_ + ".tls").c_str());
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

// The request offers no extension and no subprotocol; an answer that picks one fails.
TEST_F(WsClient, RefusesWhatItDidNotOffer) {
  EXPECT_EQ(run(R"([check(fn() ws.connect(base + "/extension")).message, check(fn() ws.connect(base + "/subprotocol")).message])"),
            R"(List([String("ws.connect: WebSocket protocol error: the server chose an extension the client did not )"
            R"(offer"), String("ws.connect: WebSocket protocol error: the server chose a subprotocol the client did not )"
            R"(ask for")]))");
}

TEST_F(WsClient, ConnectionsSetNoDelay) {
  EXPECT_EQ(run(R"(
let c = ws.connect(base + "/echo")
let seen = nodelay(port)
ws.close(c)
seen)"),
            "List([Int(1), Int(1)])");
}

TEST_F(WsClient, ForbiddenFramesCloseWithTheRfcsCode) {
  struct Case {
    const char* what;
    std::string hex;
    const char* error;
    int code;
  };
  const std::string big_ping = "897e007e" + std::string(126 * 2, '0');
  const Case cases[] = {
      {"masked by the server", "81810000000061", "WebSocket protocol error: Received a masked frame from server", 1002},
      {"reserved bit", "c10161", "WebSocket protocol error: Reserved bits are non-zero", 1002},
      {"unknown opcode", "830161", "WebSocket protocol error: Unknown opcode 3", 1002},
      {"continuation first", "800161", "WebSocket protocol error: Continuation frame without a message", 1002},
      {"new message inside one", "0103616263810161", "WebSocket protocol error: Expected a continuation frame", 1002},
      {"fragmented ping", "0900", "WebSocket protocol error: Control frame too big or fragmented", 1002},
      {"ping over 125 bytes", big_ping, "WebSocket protocol error: Control frame too big or fragmented", 1002},
      {"invalid UTF-8 text", "8101ff", "WebSocket protocol error: Invalid UTF-8 in text message", 1007},
      {"invalid UTF-8 over fragments", "0101c3" "80026161", "WebSocket protocol error: Invalid UTF-8 in text message",
       1007},
      {"reserved close code", "880203ed", "WebSocket protocol error: Invalid close code 1005", 1002},
      {"one-byte close", "880103", "WebSocket protocol error: Invalid close frame", 1002},
      {"invalid UTF-8 close reason", "880303e8ff", "WebSocket protocol error: Invalid UTF-8 in close reason", 1007},
      {"frame over 16 MiB", "817f0000000001000001",
       "Space limit exceeded: Frame of 16777217 bytes is larger than 16777216 bytes", 1009},
  };
  size_t lines = 0;
  for (const Case& c : cases) {
    std::string out = run("let c = ws.connect(base + \"/raw/" + c.hex +
                          "\")\nlet r = [check(fn() ws.recv(c)), check(fn() ws.recv(c))]\nws.close(c)\nr");
    EXPECT_EQ(out, std::string(R"x(List([Map({"kind": String("net"), "message": String("ws.recv: )x") + c.error +
                       R"x(")}), Map({"kind": String("net"), "message": String("ws.recv: Trying to work with )x"
                       R"x(closed connection")})]))x")
        << c.what;
    lines += 2;
    std::string seen = closes(lines);
    std::string line = "/raw/" + c.hex + " " + std::to_string(c.code) + "\n";
    EXPECT_NE(seen.find(line + line), std::string::npos) << c.what << "\n" << seen;
  }
}

// wss:// verifies the server against the trust store and the host name.
TEST(WssClient, VerifiesTheServersCertificate) {
  const std::string dir = ::testing::TempDir() + "vemo_wss_" + std::to_string(::getpid()) + "/";
  ASSERT_TRUE(test::make_test_certificate(dir, "c", "IP:127.0.0.1"));
  // s_server -www answers the upgrade request with a plain page once TLS is up.
  test::PeerProcess server("openssl", {"s_server", "-accept", "127.0.0.1:0", "-cert", dir + "c.pem", "-key",
                                       dir + "c.key", "-www"});
  const std::string url = "wss://127.0.0.1:" + std::to_string(server.port()) + "/";
  auto attempt = [&] {
    auto r = test::run_on_both_engines("try { ws.connect(\"" + url + "\") } catch (e) { e.message }",
                                       {test::std_module_global("std.ws")});
    EXPECT_EQ(r.vm, r.tree);
    return r.vm;
  };
  ::unsetenv("SSL_CERT_DIR");
  ::setenv("SSL_CERT_FILE", (dir + "none.pem").c_str(), 1);
  EXPECT_EQ(attempt(),
            R"(String("ws.connect: TLS error: TLS handshake failed: invalid peer certificate: self-signed certificate"))");
  ::setenv("SSL_CERT_FILE", (dir + "c.pem").c_str(), 1);
  EXPECT_EQ(attempt().rfind(R"(String("ws.connect: HTTP error: 200 ok)", 0), 0u);
  ::unsetenv("SSL_CERT_FILE");
  (void)std::system(("rm -rf '" + dir + "'").c_str());
}

// A server session's handle is as full duplex as a client's: on_ws pushes while a task of
// the session waits in ws.recv, over plain TCP and TLS, on both engines.
TEST(WsServerSession, SendsWhileAnotherTaskWaitsToReceive) {
  for (const char* transport : {"plain", "tls"}) {
    EXPECT_EQ(test::run_peer_fixture("ws/fixtures/push_peer.py", transport, test::kServeCompiled), "ok\n") << transport;
    EXPECT_EQ(test::run_peer_fixture("ws/fixtures/push_peer.py", transport, test::kServeTreeWalker), "ok\n")
        << transport;
  }
}

}  // namespace
}  // namespace vemo
