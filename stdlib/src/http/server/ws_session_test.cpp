// WebSocket sessions of http.serve against real clients: npm `ws` under node
// (fixtures/ws_client.js) and raw python sockets (fixtures/ws_handshake.py), each of which
// starts a `vemo` child serving fixtures/ws_serve.vemo on a free port of 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "harness/peer_fixture.h"
#include "native/child_process.h"

namespace vemo {
namespace {

const std::string kFixtures = std::string(VEMO_STDLIB_SOURCE_DIR) + "/http/server/fixtures/";
const std::vector<std::string> kCompiled{VEMO_BINARY, "run"};
const std::vector<std::string> kTreeWalker{VEMO_TREE_BINARY};

class WsSessionPeers : public ::testing::Test {
 protected:
  // The `ws` package comes from the CTest fixture net/node_setup.
  static void SetUpTestSuite() {
    const std::string modules = std::string(VEMO_WS_NODE_PREFIX) + "/node_modules";
    ASSERT_EQ(::access((modules + "/ws/package.json").c_str(), R_OK), 0)
        << "node's ws package is not in " << modules << ": run `ctest -R net/node_setup` first";
    ::setenv("NODE_PATH", modules.c_str(), 1);
  }

  // The client's report: "ok", or its faults a line each.
  static std::string node_case(const std::string& name, const std::vector<std::string>& server) {
    std::vector<std::string> args{kFixtures + "ws_client.js", name};
    args.insert(args.end(), server.begin(), server.end());
    auto c = start_child("node", args, {});
    if (!c) return "node did not start: " + c.error();
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(c->out_fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close_fd(c->out_fd);
    close_fd(c->err_fd);
    close_fd(c->pidfd);
    int status = 0;
    ::waitpid(c->pid, &status, 0);
    EXPECT_EQ(exit_code_of(status), 0);
    return out;
  }

  static std::string python_case(const std::string& name, const std::vector<std::string>& server) {
    return test::run_peer_fixture("http/server/fixtures/ws_handshake.py", name, server);
  }
};

// Text, binary, fragments, pings, close codes, and handles shared with ws.connect.
TEST_F(WsSessionPeers, EchoOnTheMachine) { EXPECT_EQ(node_case("echo", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, EchoOnTheTreeWalker) { EXPECT_EQ(node_case("echo", kTreeWalker), "ok\n"); }
// An on_ws that returns or raises at once, or in the middle of a session; an async one.
TEST_F(WsSessionPeers, SessionsEndWithOnWs) { EXPECT_EQ(node_case("ends", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, SessionsEndMidway) { EXPECT_EQ(node_case("midsession", kCompiled), "ok\n"); }
// Protocol faults, each closing with its code.
TEST_F(WsSessionPeers, FaultsCloseWithTheirCodes) { EXPECT_EQ(node_case("faults", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, SessionLimit) { EXPECT_EQ(node_case("limit", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, StopDropsSessions) { EXPECT_EQ(node_case("stop", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, StopEndsABlockedSend) { EXPECT_EQ(node_case("stopinsend", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, SessionsSideBySide) { EXPECT_EQ(node_case("concurrent", kCompiled), "ok\n"); }
// A client that vanishes while on_ws waits for it, between frames or inside one.
TEST_F(WsSessionPeers, ClientVanishes) { EXPECT_EQ(node_case("vanish", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, OverTls) { EXPECT_EQ(node_case("tls", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, StopOverTls) { EXPECT_EQ(node_case("tlsstop", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, HandshakeBytes) { EXPECT_EQ(python_case("session", kCompiled), "ok\n"); }
TEST_F(WsSessionPeers, Refusals) { EXPECT_EQ(python_case("refusals", kCompiled), "ok\n"); }

}  // namespace
}  // namespace vemo
