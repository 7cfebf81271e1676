// A whole editor session with `vemo lsp` through the real binary: the messages are
// framed into its standard input, which then ends, and every framed message it wrote is
// read back, each as the compact text of its JSON tree (members in name order), so one
// expected text holds exactly one answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_tree.h"
#include "unit/cli/run_binary.h"

namespace vemo::test {

// The compact text of a JSON text; a test's own typo fails loudly.
inline std::string canonical_json(std::string_view text) {
  auto tree = parse_json_tree(text);
  if (!tree.ok()) {
    ADD_FAILURE() << "bad JSON in the test: " << tree.error() << "\n" << text;
    return {};
  }
  return json_tree_text(tree.value());
}

inline std::string frame(std::string_view body) {
  return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

struct LspRun {
  std::vector<std::string> messages;  // canonical texts, in the order written
  std::string err;
  int status = -1;
  std::string rest;  // bytes after the last whole frame

  // The answer to request `id`.
  std::string answer(int id) const {
    const std::string key = "\"id\":" + std::to_string(id) + ",";
    for (const std::string& m : messages)
      if (m.find(key) != std::string::npos && m.find("\"method\"") == std::string::npos) return m;
    return "no answer to " + std::to_string(id);
  }
  // The "result" member of the answer to `id`, as canonical text.
  std::string result(int id) const {
    auto tree = parse_json_tree(answer(id));
    if (!tree.ok()) return answer(id);
    const JsonValue* r = tree.value().find("result");
    return r ? json_tree_text(*r) : "no result in " + answer(id);
  }
  std::vector<std::string> notifications(std::string_view method) const {
    std::vector<std::string> out;
    const std::string key = "\"method\":\"" + std::string(method) + "\"";
    for (const std::string& m : messages)
      if (m.find(key) != std::string::npos) out.push_back(m);
    return out;
  }
};

inline LspRun parse_lsp_output(const BinaryRun& run) {
  LspRun out;
  out.err = run.err;
  out.status = run.status;
  std::string_view s = run.out;
  for (;;) {
    constexpr std::string_view kHead = "Content-Length: ";
    if (s.substr(0, kHead.size()) != kHead) break;
    const size_t end = s.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    const size_t length = std::stoul(std::string(s.substr(kHead.size(), end - kHead.size())));
    if (s.size() < end + 4 + length) break;
    out.messages.push_back(canonical_json(s.substr(end + 4, length)));
    s.remove_prefix(end + 4 + length);
  }
  out.rest = std::string(s);
  return out;
}

class LspSession {
 public:
  // initialize with these parameters (a JSON object text), then initialized.
  explicit LspSession(std::string_view init_params = R"({"capabilities":{}})") {
    request(1, "initialize", init_params);
    notify("initialized", "{}");
  }
  LspSession& request(int id, std::string_view method, std::string_view params) {
    input_ += frame(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + std::string(method) +
                    R"(","params":)" + std::string(params) + "}");
    return *this;
  }
  LspSession& notify(std::string_view method, std::string_view params) {
    input_ += frame(R"({"jsonrpc":"2.0","method":")" + std::string(method) + R"(","params":)" + std::string(params) +
                    "}");
    return *this;
  }
  LspSession& open(std::string_view uri, std::string_view text, int version = 1) {
    std::string escaped;
    escaped.push_back('"');
    for (char c : text) {
      if (c == '"' || c == '\\') escaped.push_back('\\');
      if (c == '\n') {
        escaped += "\\n";
        continue;
      }
      if (c == '\r') {
        escaped += "\\r";
        continue;
      }
      escaped.push_back(c);
    }
    escaped.push_back('"');
    return notify("textDocument/didOpen", R"({"textDocument":{"uri":")" + std::string(uri) +
                                              R"(","languageId":"vemo","version":)" + std::to_string(version) +
                                              R"(,"text":)" + escaped + "}}");
  }
  LspSession& raw(std::string_view bytes) {
    input_ += bytes;
    return *this;
  }
  const std::string& input() const { return input_; }

  LspRun run(const std::string& dir = ::testing::TempDir()) const {
    return parse_lsp_output(run_vemo_in(dir, {"lsp"}, {}, input_));
  }

 private:
  std::string input_;
};

// A position request's parameters.
inline std::string at(std::string_view uri, int line, int character) {
  return R"({"textDocument":{"uri":)" + json_tree_text(JsonValue::string(std::string(uri))) +
         R"(},"position":{"line":)" + std::to_string(line) + R"(,"character":)" + std::to_string(character) + "}}";
}

}  // namespace vemo::test
