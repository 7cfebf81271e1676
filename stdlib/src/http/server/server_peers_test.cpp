// http.serve against real clients: a `vemo` child process serving fixtures/serve.vemo (over
// TLS with certificates that openssl makes for the test), and
// python's http.client and ssl, curl (HTTP/1.1 and HTTP/2), raw sockets and hand-made
// HTTP/2 frames talking to it (fixtures/peer.py).
#include <gtest/gtest.h>

#include <string>

#include "harness/peer_fixture.h"

namespace vemo {
namespace {

using test::kServeCompiled;
using test::kServeTreeWalker;

// Runs one named case of the peer script against a server started with the given command. The
// tests compare the whole returned text with the single line ok, so anything else a case reports
// appears in the assertion's message.
std::string run_case(const std::string& name, const std::vector<std::string>& server) {
  return test::run_peer_fixture("http/server/fixtures/peer.py", name, server);
}

TEST(HttpServePeers, ResponsesOnTheMachine) { EXPECT_EQ(run_case("responses", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, ResponsesOnTheTreeWalker) { EXPECT_EQ(run_case("responses", kServeTreeWalker), "ok\n"); }
TEST(HttpServePeers, RequestMaps) { EXPECT_EQ(run_case("request_map", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, FramingRefusals) { EXPECT_EQ(run_case("framing", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, ChunkFramingBounds) { EXPECT_EQ(run_case("chunk_framing", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, LimitsAndTimeouts) { EXPECT_EQ(run_case("limits", kServeCompiled), "ok\n"); }
// The limit works by setting a flag that the running handler has to notice, so the case is run
// with both server commands.
TEST(HttpServePeers, RequestTimeLimit) { EXPECT_EQ(run_case("request_limit", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, RequestTimeLimitOnTheTreeWalker) {
  EXPECT_EQ(run_case("request_limit", kServeTreeWalker), "ok\n");
}
TEST(HttpServePeers, SendDeadline) { EXPECT_EQ(run_case("sending", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, StalledStreamsLeaveNoThreads) { EXPECT_EQ(run_case("stream_threads", kServeCompiled), "ok\n"); }
// The first SIGINT only raises the stop flag and lets open work finish; a second one exits at once
// with status 130.
TEST(HttpServePeers, CtrlC) { EXPECT_EQ(run_case("interrupt", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, Tls) { EXPECT_EQ(run_case("tls", kServeCompiled), "ok\n"); }
// With prior knowledge a client speaks HTTP/2 over plain TCP with no negotiation, so the server
// has only the connection's first bytes to tell the protocol by.
TEST(HttpServePeers, Http2PriorKnowledge) { EXPECT_EQ(run_case("http2", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, Http2OnTheTreeWalker) { EXPECT_EQ(run_case("http2", kServeTreeWalker), "ok\n"); }
TEST(HttpServePeers, Http2Limits) { EXPECT_EQ(run_case("http2_limits", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, Http2PerConnectionBounds) { EXPECT_EQ(run_case("http2_fair", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, Http2Stop) { EXPECT_EQ(run_case("http2_stop", kServeCompiled), "ok\n"); }
// Over TLS the choice is still made from the first decrypted bytes, not from ALPN.
TEST(HttpServePeers, Http2OverTls) { EXPECT_EQ(run_case("http2_tls", kServeCompiled), "ok\n"); }
// What hostile or careless peers leave behind, and what they are told.
TEST(HttpServePeers, AbandonedStreamsLeaveNothing) { EXPECT_EQ(run_case("abandoned_streams", kServeCompiled), "ok\n"); }
// On running out of descriptors the accept loop pauses 100 ms and tries again, rather than
// spinning or ending.
TEST(HttpServePeers, OutOfDescriptors) { EXPECT_EQ(run_case("descriptors", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, SmallAnswersNotHeldBack) { EXPECT_EQ(run_case("nodelay", kServeCompiled), "ok\n"); }
// Handlers run side by side over one set of script globals, so this case too is run with both
// server commands.
TEST(HttpServePeers, SharedGlobalsOnTheMachine) { EXPECT_EQ(run_case("shared_globals", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, SharedGlobalsOnTheTreeWalker) {
  EXPECT_EQ(run_case("shared_globals", kServeTreeWalker), "ok\n");
}
TEST(HttpServePeers, Http10Clients) { EXPECT_EQ(run_case("http10", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, SlowUploads) { EXPECT_EQ(run_case("uploads", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, Http2BodilessAnswers) { EXPECT_EQ(run_case("http2_bodiless", kServeCompiled), "ok\n"); }
TEST(HttpServePeers, Http2LongConnectionMemory) { EXPECT_EQ(run_case("http2_memory", kServeCompiled), "ok\n"); }

}  // namespace
}  // namespace vemo
