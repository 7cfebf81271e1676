// What a broken or hostile client gets from `vemo lsp`: JSON-RPC errors for bad frames
// and bodies, no reads outside the workspace, and a lifetime of their own making.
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
      // JSON is UTF-8: other bytes in a string make no message, a notification's included.
      {frame("{\"jsonrpc\":\"2.0\",\"method\":\"textDocument/didOpen\",\"params\":{\"textDocument\":"
             "{\"uri\":\"file:///w/b.vemo\",\"text\":\"let b = \\\"\xff\\\"\"}}}"),
       error_answer("null", -32700, "Parse error: stream did not contain valid UTF-8")},
      {frame("{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"workspace/symbol\",\"params\":{\"query\":\"\xed\xa0\x80\"}}"),
       error_answer("null", -32700, "Parse error: stream did not contain valid UTF-8")},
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
       error_answer("3", -32602, "Invalid params: textDocument.uri is not a URI: relative URL without a base")},
      // What the URL Standard refuses is refused, not answered with null.
      {frame(R"({"jsonrpc":"2.0","id":3,"method":"textDocument/hover","params":{"textDocument":{"uri":"file://a b/x.vemo"},"position":{"line":0,"character":0}}})"),
       error_answer("3", -32602, "Invalid params: textDocument.uri is not a URI: invalid domain character")},
      {frame(R"({"jsonrpc":"2.0","id":3,"method":"textDocument/documentSymbol","params":{"textDocument":{"uri":"https://:8/x.vemo"}}})"),
       error_answer("3", -32602, "Invalid params: textDocument.uri is not a URI: empty host")},
      {frame(R"({"jsonrpc":"2.0","id":3,"method":"textDocument/completion","params":{"textDocument":{"uri":"file://[::1/x.vemo"},"position":{"line":0,"character":0}}})"),
       error_answer("3", -32602, "Invalid params: textDocument.uri is not a URI: invalid IPv6 address")},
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

// The process the editor names at initialize is not watched: a server whose editor has
// ended, or lives where this process cannot see it, serves until its input ends or exit.
TEST(LspLifecycle, ServesOnWhateverProcessTheEditorNames) {
  const pid_t editor = ::fork();
  if (editor == 0) ::_exit(0);
  ASSERT_GT(editor, 0);
  ::waitpid(editor, nullptr, 0);  // gone, and its id not yet handed out again
  // The server's ends of the pipes, and what is left to undo however the test ends: a
  // server that has gone fails the writes instead of ending the test.
  struct Peer {
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    pid_t pid = -1;
    int status = -1;
    struct sigaction before {};
    Peer() {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      ::sigaction(SIGPIPE, &ignore, &before);
    }
    ~Peer() {
      for (int fd : {in[0], in[1], out[0], out[1]})
        if (fd >= 0) ::close(fd);
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      ::sigaction(SIGPIPE, &before, nullptr);
    }
    bool send(const std::string& bytes) const {
      return ::write(in[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // True once `want` whole messages have come; false when the output ends first.
    bool read_messages(std::string& got, size_t want) const {
      while (parse_lsp_output(BinaryRun{got, "", 0}).messages.size() < want) {
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) return false;
        got.append(buffer, static_cast<size_t>(n));
      }
      return true;
    }
    // Whether the server has ended, reaping it when it has.
    bool ended(int options) {
      if (pid <= 0 || ::waitpid(pid, &status, options) != pid) return false;
      pid = -1;
      return true;
    }
  } peer;
  ASSERT_EQ(::pipe(peer.in), 0);
  ASSERT_EQ(::pipe(peer.out), 0);
  peer.pid = ::fork();
  if (peer.pid == 0) {
    ::dup2(peer.in[0], 0);
    ::dup2(peer.out[1], 1);
    ::close(peer.in[1]);
    ::close(peer.out[0]);
    ::execl(VEMO_BINARY, VEMO_BINARY, "lsp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(peer.pid, 0);
  ::close(peer.in[0]);
  ::close(peer.out[1]);
  peer.in[0] = peer.out[1] = -1;
  std::string got;
  ASSERT_TRUE(peer.send(frame(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"processId":)" +
                              std::to_string(editor) + "}}")));
  ASSERT_TRUE(peer.read_messages(got, 1));
  // Longer than any watch would wait before it looked again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_FALSE(peer.ended(WNOHANG)) << "the server ended with its input still open";
  ASSERT_TRUE(peer.send(frame(R"({"jsonrpc":"2.0","id":2,"method":"shutdown"})")));
  ASSERT_TRUE(peer.read_messages(got, 2)) << got;
  EXPECT_EQ(parse_lsp_output(BinaryRun{got, "", 0}).result(2), "null");
  ASSERT_TRUE(peer.send(frame(R"({"jsonrpc":"2.0","method":"exit"})")));
  ASSERT_TRUE(peer.ended(0));
  EXPECT_TRUE(WIFEXITED(peer.status) && WEXITSTATUS(peer.status) == 0);
}

}  // namespace
}  // namespace vemo::test
