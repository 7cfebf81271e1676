/*
 * Runs the JSON-RPC conversation of the language server. The loop takes frames from the reader one
 * at a time and passes each body to the server object, which checks the message envelope and sends
 * it on as a request or a notification. A phase variable decides what is accepted: initialize
 * opens the session, shutdown closes it to further requests, and exit ends the loop. Replies and
 * notifications share one output connection, whose first failed write also ends the loop.
 */
#include "lsp/server.h"

#include <string>

#include "lsp/framing.h"
#include "lsp/handlers.h"
#include "lsp/server_state.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "support/utf8.h"

namespace vemo::lsp {
namespace {

// The first four codes are defined by JSON-RPC, the last by the Language Server Protocol. Clients
// act on the numbers, so they must not change.
constexpr int64_t kParseError = -32700;
constexpr int64_t kInvalidRequest = -32600;
constexpr int64_t kMethodNotFound = -32601;
constexpr int64_t kInvalidParams = -32602;
constexpr int64_t kServerNotInitialized = -32002;

// The output side, which handlers see only as a Client. It writes to the descriptor but does not
// close it.
class Connection final : public Client {
 public:
  explicit Connection(int fd) : fd_(fd) {}

  void notify(std::string_view method, JsonValue params) override {
    send(JsonValue::object({{"jsonrpc", JsonValue::string("2.0")},
                            {"method", JsonValue::string(std::string(method))},
                            {"params", std::move(params)}}));
  }
  void reply(const JsonValue& id, JsonValue result) {
    send(JsonValue::object({{"jsonrpc", JsonValue::string("2.0")}, {"id", id}, {"result", std::move(result)}}));
  }
  void fail(const JsonValue& id, int64_t code, std::string message) {
    send(JsonValue::object(
        {{"jsonrpc", JsonValue::string("2.0")},
         {"id", id},
         {"error", JsonValue::object({{"code", JsonValue::integer(code)}, {"message", JsonValue::string(std::move(message))}})}}));
  }
  bool broken() const { return broken_; }

 private:
  void send(const JsonValue& message) {
    // A failed write may have left part of a frame behind, and anything sent after it would be
    // read as the rest of that frame. The flag is never reset.
    if (broken_) return;
    if (write_all(fd_, frame_body(json_tree_text(message))) != 0) broken_ = true;
  }

  int fd_;
  bool broken_ = false;
};

// Moves forward only: Waiting until initialize succeeds, Running until shutdown, then ShutDown.
// Exited can be reached from any of them.
enum class Phase { Waiting, Running, ShutDown, Exited };

class Server {
 public:
  explicit Server(int out_fd) : out_(out_fd) {}

  void handle_body(const std::string& body);
  // No id can be read from a broken frame, so the error carries a null id.
  void handle_broken(const std::string& why) { out_.fail(JsonValue(), kParseError, "Parse error: " + why); }
  bool done() const { return phase_ == Phase::Exited || out_.broken(); }

 private:
  void request(const JsonValue& id, const std::string& method, const JsonValue& params);
  void notification(const std::string& method, const JsonValue& params);

  Connection out_;
  ServerState state_;
  Phase phase_ = Phase::Waiting;
};

// Accepts integers and strings. Null and other JSON types are refused, since a reply could not be
// matched to its request by them.
bool valid_id(const JsonValue& id) {
  return std::holds_alternative<int64_t>(id.v) || std::holds_alternative<uint64_t>(id.v) || id.as_string();
}

// Checks run from the outside in: JSON, encoding, object, version, method, id, params. Each
// failure sends at most one error and returns, so request() and notification() can rely on a
// string method and an object for params.
void Server::handle_body(const std::string& body) {
  auto parsed = parse_json_tree(body);
  if (!parsed.ok()) {
    out_.fail(JsonValue(), kParseError, "Parse error: " + parsed.error());
    return;
  }
  // JSON travels as UTF-8: a body with other bytes in its strings is no message, and its
  // text would reach the documents and every answer.
  if (!utf8_valid(body)) {
    out_.fail(JsonValue(), kParseError, "Parse error: " + std::string(kNotUtf8Text));
    return;
  }
  const JsonValue& message = parsed.value();
  if (!message.as_object()) {
    out_.fail(JsonValue(), kInvalidRequest, "Invalid request: a message must be a JSON object");
    return;
  }
  const JsonValue* id = message.find("id");
  const JsonValue* method = message.find("method");
  const JsonValue* version = message.find("jsonrpc");
  const bool has_id = id != nullptr;
  // Errors found before the id itself is checked still carry it when it is usable, and null
  // otherwise.
  const JsonValue reply_id = has_id && valid_id(*id) ? *id : JsonValue();
  if (!version || !version->as_string() || *version->as_string() != "2.0") {
    out_.fail(reply_id, kInvalidRequest, "Invalid request: jsonrpc must be \"2.0\"");
    return;
  }
  if (!method) {
    // A response to a request of ours: the server sends none, so there is nothing to match.
    if (message.find("result") || message.find("error")) return;
    out_.fail(reply_id, kInvalidRequest, "Invalid request: the message has no method");
    return;
  }
  if (!method->as_string()) {
    out_.fail(reply_id, kInvalidRequest, "Invalid request: method must be a string");
    return;
  }
  // An id of null is present and so is refused here. It does not turn the message into a
  // notification; only a missing id does that.
  if (has_id && !valid_id(*id)) {
    out_.fail(JsonValue(), kInvalidRequest, "Invalid request: id must be a number or a string");
    return;
  }
  static const JsonValue kNoParams = JsonValue::object();
  const JsonValue* params = message.find("params");
  if (params && !params->is_null() && !params->as_object() && !params->as_array()) {
    if (has_id) out_.fail(*id, kInvalidParams, "Invalid params: params must be an object or an array");
    return;
  }
  // Absent, null and array params become an empty object, as the handlers look members up by name.
  // A hover request with [] thus fails with "params.textDocument must be an object". The object is
  // static, so the pointer to it stays valid.
  if (!params || !params->as_object()) params = &kNoParams;
  if (has_id)
    request(*id, *method->as_string(), *params);
  else
    notification(*method->as_string(), *params);
}

void Server::request(const JsonValue& id, const std::string& method, const JsonValue& params) {
  // This test comes before the method is looked up, so before initialize even an unknown method or
  // a shutdown gets "not initialized".
  if (phase_ == Phase::Waiting && method != "initialize") {
    out_.fail(id, kServerNotInitialized, "Server not initialized");
    return;
  }
  if (phase_ == Phase::ShutDown) {
    out_.fail(id, kInvalidRequest, "Invalid request: the server is shutting down");
    return;
  }
  // Starts as a null result, which is what shutdown answers with.
  Expected<JsonValue> result = JsonValue();
  if (method == "initialize") {
    if (phase_ != Phase::Waiting) {
      out_.fail(id, kInvalidRequest, "Invalid request: the server is already initialized");
      return;
    }
    result = handle_initialize(state_, params);
    // After refused parameters the phase stays Waiting, so the client can send initialize again.
    if (result.ok()) phase_ = Phase::Running;
  } else if (method == "shutdown") {
    phase_ = Phase::ShutDown;
  } else if (method == "textDocument/completion") {
    result = handle_completion(state_, params);
  } else if (method == "textDocument/hover") {
    result = handle_hover(state_, params);
  } else if (method == "textDocument/definition") {
    result = handle_definition(state_, params);
  } else if (method == "textDocument/documentSymbol") {
    result = handle_document_symbol(state_, params);
  } else if (method == "workspace/symbol") {
    result = handle_workspace_symbol(state_, params);
  } else {
    out_.fail(id, kMethodNotFound, "Method not found");
    return;
  }
  // Handlers fail only over the shape of their parameters, which is why one error code serves for
  // all of them.
  if (result.ok())
    out_.reply(id, std::move(result).value());
  else
    out_.fail(id, kInvalidParams, "Invalid params: " + result.error());
}

void Server::notification(const std::string& method, const JsonValue& params) {
  // Tested before the phase, so a client can end the server even if it never initialized it.
  if (method == "exit") {
    phase_ = Phase::Exited;
    return;
  }
  // Before initialize and after shutdown only exit counts.
  if (phase_ != Phase::Running) return;
  // A notification has no answer, so parameters of the wrong shape are dropped.
  if (method == "initialized") {
    handle_initialized(out_);
  } else if (method == "textDocument/didOpen") {
    (void)handle_did_open(state_, out_, params);
  } else if (method == "textDocument/didChange") {
    (void)handle_did_change(state_, out_, params);
  } else if (method == "textDocument/didClose") {
    (void)handle_did_close(state_, out_, params);
  }
}

}  // namespace

void serve(int in_fd, int out_fd) {
  Server server(out_fd);
  FrameReader reader(in_fd);
  // done() is tested before each read. After exit or a failed write the loop therefore stops at
  // once and does not block waiting for input that may not come. A broken frame is answered and
  // reading goes on.
  while (!server.done()) {
    Frame frame = reader.next();
    if (frame.kind == Frame::Kind::End) break;
    if (frame.kind == Frame::Kind::Broken)
      server.handle_broken(frame.text);
    else
      server.handle_body(frame.text);
  }
}

}  // namespace vemo::lsp
