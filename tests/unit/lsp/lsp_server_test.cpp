// `vemo lsp` through the real binary: each request's exact answer over a small
// workspace, the lifecycle, and what a broken or hostile client gets.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../project/temp_dir.h"
#include "unit/lsp/lsp_session.h"

namespace vemo::test {
namespace {

// Plays whole scripted conversations against the server. A test queues framed messages in an
// LspSession, whose constructor has already queued initialize as request 1 and then initialized,
// and run() hands the joined bytes to the binary and parses its output. No message waits for an
// answer, so the order of the queued calls is the order on the wire. Expected texts pass through
// canonical_json, which makes spacing and member order irrelevant. Workspace puts kMain and kUtil
// on disk where a test needs a root with symbols to find.
const std::string kMain =
    "import \"./util.vemo\" as u\n"
    "fn add(a, b) = a + b\n"
    "let total = 1\n"
    "type Shape = Circle { r: Float } | Empty\n"
    "const LIMIT = 10\n"
    "print(u.greet(add(total, LIMIT)))\n"
    "print(len([Empty]))\n";
const std::string kUtil = "export fn greet(name) = \"hi \" + string(name)\nexport fn helper() = 1\n";

// A workspace on disk with main.vemo and util.vemo at its root.
struct Workspace {
  TempDir dir;
  Workspace() {
    dir.write("main.vemo", kMain);
    dir.write("util.vemo", kUtil);
  }
  // The path goes in without percent escapes; without an argument this is the URI of the root
  // itself.
  std::string uri(std::string_view rel = {}) const { return "file://" + dir.path(rel); }
  std::string init() const { return R"({"capabilities":{},"rootUri":")" + uri() + R"("})"; }
};

// The id is 1 because the LspSession constructor sends initialize under that number. VEMO_VERSION
// is joined to the neighbouring literals, so it has to be a string literal. A textDocumentSync of
// 1 tells the client to send the full text on a change.
std::string initialize_answer() {
  return canonical_json(R"({"jsonrpc":"2.0","id":1,"result":{"capabilities":{
      "textDocumentSync":1,"completionProvider":{"triggerCharacters":["."]},"hoverProvider":true,
      "definitionProvider":true,"documentSymbolProvider":true,"workspaceSymbolProvider":true},
      "serverInfo":{"name":"vemo-lsp","version":")" VEMO_VERSION R"("}}})");
}

TEST(LspLifecycle, InitializeInitializedShutdownExit) {
  LspSession s;
  // Request 3 follows exit and must stay unanswered, which the count of three messages below
  // checks: the initialize answer, the ready message and the answer to shutdown.
  s.request(2, "shutdown", "null").notify("exit", "{}").request(3, "shutdown", "null");
  LspRun run = s.run();
  ASSERT_EQ(run.messages.size(), 3u) << run.err;
  EXPECT_EQ(run.messages[0], initialize_answer());
  EXPECT_EQ(run.messages[1],
            canonical_json(R"({"jsonrpc":"2.0","method":"window/logMessage","params":{"type":3,"message":"vemo lsp ready"}})"));
  EXPECT_EQ(run.messages[2], canonical_json(R"({"jsonrpc":"2.0","id":2,"result":null})"));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

TEST(LspLifecycle, EndsWithStatusZeroHoweverTheInputEnds) {
  // Closed at once, exit without shutdown, input ending in the middle of a body.
  EXPECT_EQ(parse_lsp_output(run_vemo_in(::testing::TempDir(), {"lsp"})).messages.size(), 0u);
  LspSession exit_only;
  exit_only.notify("exit", "{}");
  EXPECT_EQ(exit_only.run().status, 0);
  LspSession cut;
  // The header promises 100 bytes and the body stops after 11. The two messages expected are the
  // initialize answer and the ready message, so the fragment draws no error.
  cut.raw("Content-Length: 100\r\n\r\n{\"jsonrpc\":");
  LspRun run = cut.run();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.messages.size(), 2u);
}

// The frames are joined by hand because an LspSession starts with initialize, and request 7 has to
// arrive before it.
TEST(LspLifecycle, RequestsOutsideTheLifecycle) {
  // Before initialize nothing but initialize is served, after shutdown nothing at all.
  std::string input = frame(R"({"jsonrpc":"2.0","id":7,"method":"textDocument/hover","params":{}})");
  input += frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})");
  // A second initialize is refused without ending the session: the shutdown after it still gets
  // its null result.
  input += frame(R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{}})");
  input += frame(R"({"jsonrpc":"2.0","id":3,"method":"shutdown"})");
  input += frame(R"({"jsonrpc":"2.0","id":4,"method":"workspace/symbol","params":{"query":""}})");
  LspRun run = parse_lsp_output(run_vemo_in(::testing::TempDir(), {"lsp"}, {}, input));
  EXPECT_EQ(run.answer(7),
            canonical_json(R"({"jsonrpc":"2.0","id":7,"error":{"code":-32002,"message":"Server not initialized"}})"));
  EXPECT_EQ(run.answer(2), canonical_json(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32600,
      "message":"Invalid request: the server is already initialized"}})"));
  EXPECT_EQ(run.result(3), "null");
  EXPECT_EQ(run.answer(4), canonical_json(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32600,
      "message":"Invalid request: the server is shutting down"}})"));
}

// The chosen root is read off the symbol answer: the helper entry means the workspace was found,
// "null" that the parameters gave no usable root, and "[]" that the root names a directory with
// nothing to list.
TEST(LspLifecycle, WorkspaceRootChoice) {
  Workspace ws;
  struct Case {
    std::string init;
    std::string symbols;  // the answer to workspace/symbol "helper"
  };
  // An exported definition's statement starts at its keyword, after "export ".
  const std::string helper = R"([{"name":"helper","kind":12,"location":{"uri":")" + ws.uri("util.vemo") +
                             R"(","range":{"start":{"line":1,"character":7},"end":{"line":1,"character":13}}}}])";
  const std::string path = ws.dir.path();
  // The first workspace folder wins over rootUri, and an empty or null folder list falls back to
  // it. A foreign scheme is accepted when an absolute path follows, as in "foo:" plus the path,
  // but a file URI with a host other than localhost is not. rootPath alone counts for nothing.
  const std::vector<Case> cases = {
      {R"({"workspaceFolders":[{"uri":")" + ws.uri() + R"(","name":"a"},{"uri":"file:///nowhere","name":"b"}],
          "rootUri":"file:///elsewhere"})", helper},
      {R"({"workspaceFolders":[],"rootUri":")" + ws.uri() + R"("})", helper},
      {R"({"workspaceFolders":null,"rootUri":"vscode-remote://localhost)" + path + R"("})", helper},
      {R"({"rootUri":"file://localhost)" + path + R"(/sub/..//./"})", helper},
      {R"({"rootUri":"foo:)" + path + R"("})", helper},
      {R"({"rootPath":")" + path + R"("})", "null"},
      {R"({"rootUri":"untitled:Untitled-1"})", "null"},
      {R"({"rootUri":"file://server/share"})", "null"},
      {R"({"rootUri":"file:///no/such/dir"})", "[]"},
  };
  for (const Case& c : cases) {
    LspSession s(c.init);
    s.request(2, "workspace/symbol", R"({"query":"helper"})");
    LspRun run = s.run();
    EXPECT_EQ(run.messages[0], initialize_answer()) << c.init;
    EXPECT_EQ(run.result(2), canonical_json(c.symbols)) << c.init;
  }
}

// A root URI is read as a document's is: one the URL Standard refuses is an invalid
// parameter, and the server waits for an initialize it can serve.
TEST(LspLifecycle, ARootThatIsNoUriIsRefused) {
  Workspace ws;
  // The constructor's own initialize carries the bad root, so request 1 is the first refusal and
  // the initialized notification follows a failed handshake.
  LspSession s(R"({"rootUri":"file://a b/"})");
  // The first folder is valid, yet the bad second one refuses the whole request: the check is not
  // limited to the folder that would become the root.
  s.request(2, "initialize", R"({"workspaceFolders":[{"uri":")" + ws.uri() + R"(","name":"a"},{"uri":"http://","name":"b"}]})");
  s.request(3, "initialize", ws.init());
  s.request(4, "workspace/symbol", R"({"query":"helper"})");
  LspRun run = s.run();
  EXPECT_EQ(run.answer(1), canonical_json(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,
      "message":"Invalid params: params.rootUri is not a URI: invalid domain character"}})"));
  EXPECT_EQ(run.answer(2), canonical_json(R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,
      "message":"Invalid params: workspaceFolders[1].uri is not a URI: empty host"}})"));
  // initialize_answer() carries id 1 while the accepted request has id 3, so the result members
  // are compared instead of the whole messages.
  auto served = parse_json_tree(initialize_answer());
  ASSERT_TRUE(served.ok());
  EXPECT_EQ(run.result(3), json_tree_text(*served.value().find("result")));
  EXPECT_NE(run.result(4).find("\"helper\""), std::string::npos) << run.result(4);
}

TEST(LspLifecycle, PercentEscapesOfTheRootAreDecoded) {
  TempDir dir;
  dir.write("my proj/a.vemo", "fn spaced() = 1\n");
  // The directory on disk is "my proj", so the server finds a.vemo only by decoding %20, and the
  // URI in its answer must carry the escape again.
  const std::string root = "file://" + dir.path() + "/my%20proj";
  LspSession s(R"({"rootUri":")" + root + R"("})");
  s.request(2, "workspace/symbol", R"({"query":""})");
  EXPECT_EQ(s.run().result(2),
            canonical_json(R"([{"name":"spaced","kind":12,"location":{"uri":")" + root +
                           R"(/a.vemo","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":6}}}}])"));
}

}  // namespace
}  // namespace vemo::test
