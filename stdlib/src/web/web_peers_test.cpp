// A router under http.serve against real clients: a `vemo` child process serving
// fixtures/serve.vemo, and python's http.client, curl and raw sockets talking to it
// (fixtures/peer.py), on both engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/python_peer.h"

namespace vemo {
namespace {

const std::string kPeer = std::string(VEMO_STDLIB_SOURCE_DIR) + "/web/fixtures/peer.py";

std::string run_case(const std::string& name, const std::vector<std::string>& server) {
  std::vector<std::string> args{kPeer, name};
  args.insert(args.end(), server.begin(), server.end());
  auto r = test::run_python(args);
  EXPECT_EQ(r.code, 0);
  return r.out;
}

const std::vector<std::string> kCompiled{VEMO_BINARY, "run"};
const std::vector<std::string> kTreeWalker{VEMO_TREE_BINARY};

TEST(WebRouterPeers, RoutesMiddlewareAndStaticFilesOnTheMachine) { EXPECT_EQ(run_case("serve", kCompiled), "ok\n"); }
TEST(WebRouterPeers, RoutesMiddlewareAndStaticFilesOnTheTreeWalker) {
  EXPECT_EQ(run_case("serve", kTreeWalker), "ok\n");
}
TEST(WebRouterPeers, TheRequestTimeLimitStopsARoute) { EXPECT_EQ(run_case("timeout", kCompiled), "ok\n"); }

}  // namespace
}  // namespace vemo
