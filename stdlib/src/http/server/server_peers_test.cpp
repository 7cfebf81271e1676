// http.serve against real clients: a `vemo` child process serving fixtures/serve.vemo (over
// TLS with certificates that openssl makes for the test), and
// python's http.client and ssl, curl (HTTP/1.1 and HTTP/2), raw sockets and hand-made
// HTTP/2 frames talking to it (fixtures/peer.py).
#include <gtest/gtest.h>

#include <string>

#include "harness/python_peer.h"

namespace vemo {
namespace {

const std::string kPeer = std::string(VEMO_STDLIB_SOURCE_DIR) + "/http/server/fixtures/peer.py";

std::string run_case(const std::string& name, const std::vector<std::string>& server) {
  std::vector<std::string> args{kPeer, name};
  args.insert(args.end(), server.begin(), server.end());
  auto r = test::run_python(args);
  EXPECT_EQ(r.code, 0);
  return r.out;
}

const std::vector<std::string> kCompiled{VEMO_BINARY, "run"};
const std::vector<std::string> kTreeWalker{VEMO_TREE_BINARY};

TEST(HttpServePeers, ResponsesOnTheMachine) { EXPECT_EQ(run_case("responses", kCompiled), "ok\n"); }
TEST(HttpServePeers, ResponsesOnTheTreeWalker) { EXPECT_EQ(run_case("responses", kTreeWalker), "ok\n"); }
TEST(HttpServePeers, RequestMaps) { EXPECT_EQ(run_case("request_map", kCompiled), "ok\n"); }
TEST(HttpServePeers, FramingRefusals) { EXPECT_EQ(run_case("framing", kCompiled), "ok\n"); }
TEST(HttpServePeers, LimitsAndTimeouts) { EXPECT_EQ(run_case("limits", kCompiled), "ok\n"); }
TEST(HttpServePeers, CtrlC) { EXPECT_EQ(run_case("interrupt", kCompiled), "ok\n"); }
TEST(HttpServePeers, Tls) { EXPECT_EQ(run_case("tls", kCompiled), "ok\n"); }
TEST(HttpServePeers, Http2PriorKnowledge) { EXPECT_EQ(run_case("http2", kCompiled), "ok\n"); }
TEST(HttpServePeers, Http2OnTheTreeWalker) { EXPECT_EQ(run_case("http2", kTreeWalker), "ok\n"); }
TEST(HttpServePeers, Http2Limits) { EXPECT_EQ(run_case("http2_limits", kCompiled), "ok\n"); }
TEST(HttpServePeers, Http2OverTls) { EXPECT_EQ(run_case("http2_tls", kCompiled), "ok\n"); }

}  // namespace
}  // namespace vemo
