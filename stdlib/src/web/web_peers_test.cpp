// A router under http.serve against real clients: a `vemo` child process serving
// fixtures/serve.vemo, and python's http.client, curl and raw sockets talking to it
// (fixtures/peer.py), on both engines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/peer_fixture.h"

namespace vemo {
namespace {

using test::kServeCompiled;
using test::kServeTreeWalker;

std::string run_case(const std::string& name, const std::vector<std::string>& server) {
  return test::run_peer_fixture("web/fixtures/peer.py", name, server);
}

TEST(WebRouterPeers, RoutesMiddlewareAndStaticFilesOnTheMachine) { EXPECT_EQ(run_case("serve", kServeCompiled), "ok\n"); }
TEST(WebRouterPeers, RoutesMiddlewareAndStaticFilesOnTheTreeWalker) {
  EXPECT_EQ(run_case("serve", kServeTreeWalker), "ok\n");
}
TEST(WebRouterPeers, RoutesRunPastTheRequestTimeLimitAndQueuedOnesFinish) {
  EXPECT_EQ(run_case("timeout", kServeCompiled), "ok\n");
}

}  // namespace
}  // namespace vemo
