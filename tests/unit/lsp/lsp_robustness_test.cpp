// What a broken or hostile client gets from `vemo lsp`: JSON-RPC errors for bad frames
// and bodies, no reads outside the workspace, and an end when the editor is gone.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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

std::string error_answer(std::string_view id, int code, std::string_view message) {
  return canonical_json(R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":{"code":)" + std::to_string(code) +
                        R"(,"message":)" + json_tree_text(JsonValue::string(std::string(message))) + "}}");
}

const std::string kAnswerAfter = R"({"jsonrpc":"2.0","id":9,"result":null})";

// Each broken message is answered, and the well-formed request after it still is.
TEST(LspRobustness, BrokenFramesAndBodiesGetJsonRpcErrors) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"garbage\r\n\r\n", error_answer("null", -32700, "Parse error: malformed header line 'garbage'")},
      {"Content-Type: text/plain\r\n\r\n", error_answer("null", -32700, "Parse error: the header has no Content-Length")},
      {"Content-Length: -5\r\n\r\n", error_answer("null", -32700, "Parse error: invalid Content-Length '-5'")},
      {"Content-Length: 99999999999999999999\r\n\r\n",
       error_answer("null", -32700, "Parse error: invalid Content-Length '99999999999999999999'")},
      {std::string(9000, 'a') + "\r\n\r\n", error_answer("null", -32700, "Parse error: the header is longer than 8192 bytes")},
      // Longer than one read: dropped as it streams in, not held.
      {std::string(200000, 'a') + "\r\n\r\n", error_answer("null", -32700, "Parse error: the header is longer than 8192 bytes")},
      {frame("{\"jsonrpc\":"), error_answer("null", -32700, "Parse error: EOF while parsing a value at line 1 column 11")},
      {frame(std::string("\0\xff\x01", 3)), error_answer("null", -32700, "Parse error: expected value at line 1 column 1")},
      {frame("[1]"), error_answer("null", -32600, "Invalid request: a message must be a JSON object")},
      {frame(R"({"id":3,"method":"shutdown"})"), error_answer("3", -32600, "Invalid request: jsonrpc must be \"2.0\"")},
      {frame(R"({"jsonrpc":"2.0","id":3,"method":7})"), error_answer("3", -32600, "Invalid request: method must be a string")},
      {frame(R"({"jsonrpc":"2.0","id":{"a":1},"method":"shutdown"})"),
       error_answer("null", -32600, "Invalid request: id must be a number or a string")},
      {frame(R"({"jsonrpc":"2.0","id":"r","method":"textDocument/references","params":{}})"),
       error_answer("\"r\"", -32601, "Method not found")},
      {frame(R"({"jsonrpc":"2.0","id":3,"method":"no/such/method"})"), error_answer("3", -32601, "Method not found")},
      {frame(R"({"jsonrpc":"2.0","id":3,"method":"textDocument/hover","params":{"textDocument":{"uri":"file:///a"},"position":{"line":-1,"character":0}}})"),
       error_answer("3", -32602, "Invalid params: position.line must be an integer from 0 to 4294967295")},
      {frame(R"({"jsonrpc":"2.0","id":3,"method":"textDocument/completion","params":{}})"),
       error_answer("3", -32602, "Invalid params: params.textDocument must be an object")},
      {frame(R"({"jsonrpc":"2.0","id":3,"method":"textDocument/definition","params":{"textDocument":{"uri":"no scheme"},"position":{"line":0,"character":0}}})"),
       error_answer("3", -32602, "Invalid params: textDocument.uri is not a URI")},
      {frame(R"({"jsonrpc":"2.0","id":3,"method":"workspace/symbol","params":[]})"),
       error_answer("3", -32602, "Invalid params: params.query must be a string")},
      {frame(R"({"jsonrpc":"2.0","id":3,"method":"workspace/symbol","params":5})"),
       error_answer("3", -32602, "Invalid params: params must be an object or an array")},
  };
  // One session: each broken message, then a request that must still be answered.
  LspSession s;
  for (size_t i = 0; i < cases.size(); ++i)
    s.raw(cases[i].bytes).request(100 + static_cast<int>(i), "workspace/symbol", R"({"query":""})");
  LspRun run = s.run();
  ASSERT_EQ(run.messages.size(), 2 + 2 * cases.size()) << run.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(run.messages[2 + 2 * i], cases[i].error);
    EXPECT_EQ(run.messages[3 + 2 * i],
              canonical_json(R"({"jsonrpc":"2.0","result":null,"id":)" + std::to_string(100 + i) + "}"))
        << cases[i].error;
  }
  EXPECT_EQ(run.status, 0);
}

TEST(LspRobustness, NotificationsWithoutHandlersOrWithBadParamsChangeNothing) {
  LspSession s;
  s.open("file:///w/a.vemo", "let a = 1\n");
  s.notify("textDocument/didSave", R"({"textDocument":{"uri":"file:///w/a.vemo"}})");
  s.notify("textDocument/didChange", R"({"textDocument":{"uri":"file:///w/a.vemo"},"contentChanges":"no"})");
  s.notify("textDocument/didOpen", R"({"textDocument":{"uri":"file:///w/a.vemo","text":5}})");
  s.notify("$/cancelRequest", R"({"id":1})");
  s.request(2, "textDocument/hover", at("file:///w/a.vemo", 0, 4));
  LspRun run = s.run();
  EXPECT_EQ(run.messages.size(), 4u);  // initialize, ready, one set of diagnostics, the hover
  EXPECT_EQ(run.result(2), canonical_json(R"({"contents":{"kind":"markdown","value":"```vemo\nlet a\n```"},
      "range":{"start":{"line":0,"character":4},"end":{"line":0,"character":5}}})"));
}

TEST(LspRobustness, ABodyOverTheLimitIsRefusedAndSkipped) {
  const size_t length = (size_t{64} << 20) + 1;
  LspSession s;
  s.raw("Content-Length: " + std::to_string(length) + "\r\n\r\n" + std::string(length, ' '));
  s.raw(frame(R"({"jsonrpc":"2.0","id":9,"method":"shutdown"})"));
  LspRun run = s.run();
  ASSERT_EQ(run.messages.size(), 4u) << run.err;
  EXPECT_EQ(run.messages[2],
            error_answer("null", -32700, "Parse error: Content-Length 67108865 is over the limit of 67108864 bytes"));
  EXPECT_EQ(run.messages[3], canonical_json(kAnswerAfter));
}

// An import may name any path: the server reads only regular files inside the
// workspace, so neither a file elsewhere nor a pipe is read.
TEST(LspRobustness, DefinitionsReadNothingOutsideTheWorkspace) {
  TempDir dir;
  dir.write("outside/secret.vemo", "fn secret() = 1\n");
  dir.write("ws/inside.vemo", "fn inner() = 1\n");
  ASSERT_EQ(::mkfifo(dir.path("ws/pipe.vemo").c_str(), 0600), 0);
  dir.symlink(dir.path("outside/secret.vemo"), "ws/link.vemo");
  const std::string main = "file://" + dir.path("ws/main.vemo");
  const std::string text =
      "import \"../outside/secret.vemo\" as s\nimport \"./pipe.vemo\" as p\nimport \"./link.vemo\" as l\n"
      "import \"./inside.vemo\" as i\nprint(s.secret(), p.x(), l.secret(), i.inner())\n";
  LspSession s(R"({"rootUri":"file://)" + dir.path("ws") + R"("})");
  s.open(main, text);
  s.request(2, "textDocument/definition", at(main, 4, 9));
  s.request(3, "textDocument/definition", at(main, 4, 21));
  s.request(4, "textDocument/definition", at(main, 4, 28));
  s.request(5, "textDocument/definition", at(main, 4, 40));
  s.request(6, "textDocument/hover", at("file:///etc/passwd", 0, 0));
  s.request(7, "workspace/symbol", R"({"query":""})");
  LspRun run = s.run();
  EXPECT_EQ(run.result(2), "null");
  EXPECT_EQ(run.result(3), "null");
  EXPECT_EQ(run.result(4), "null");
  EXPECT_EQ(run.result(5), canonical_json(R"({"uri":"file://)" + dir.path("ws/inside.vemo") +
                                          R"(","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":5}}})"));
  EXPECT_EQ(run.result(6), "null");
  // The walk passes the pipe by instead of waiting on it, and the link to a file
  // elsewhere is no part of the workspace.
  EXPECT_EQ(run.result(7), canonical_json(R"([{"name":"inner","kind":12,"location":{"uri":"file://)" +
                                          dir.path("ws/inside.vemo") +
                                          R"(","range":{"start":{"line":0,"character":0},"end":{"line":0,"character":5}}}}])"));
}

// The server ends by itself once the process the editor named at initialize is gone,
// though its input stays open.
TEST(LspRobustness, EndsWhenTheEditorProcessEnds) {
  const pid_t editor = ::fork();
  if (editor == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(editor, 0);
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t server = ::fork();
  if (server == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::execl(VEMO_BINARY, VEMO_BINARY, "lsp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(server, 0);
  ::close(in[0]);
  ::close(out[1]);
  const std::string init =
      frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":)" + std::to_string(editor) + "}}");
  ASSERT_EQ(::write(in[1], init.data(), init.size()), static_cast<ssize_t>(init.size()));
  char buffer[4096];
  ASSERT_GT(::read(out[0], buffer, sizeof buffer), 0);  // the initialize answer: it is serving
  ::kill(editor, SIGKILL);
  ::waitpid(editor, nullptr, 0);
  int status = -1;
  pid_t done = 0;
  for (int i = 0; i < 100 && done == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = ::waitpid(server, &status, WNOHANG);
  }
  if (done == 0) {
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
  }
  ::close(in[1]);
  ::close(out[0]);
  ASSERT_EQ(done, server) << "the server outlived its editor";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vemo::test
