// The methods the server answers itself. A request handler returns its result, or an
// error text when its parameters have the wrong shape (answered as invalid parameters);
// what it finds or does not find is never an error, only a null result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lsp/server_state.h"
#include "support/expected.h"
#include "support/json_tree.h"

namespace vemo::lsp {

// Messages from the server to the editor.
class Client {
 public:
  virtual ~Client() = default;
  virtual void notify(std::string_view method, JsonValue params) = 0;
};

Expected<JsonValue> handle_initialize(ServerState& state, const JsonValue& params);
void handle_initialized(Client& client);

Expected<bool> handle_did_open(ServerState& state, Client& client, const JsonValue& params);
Expected<bool> handle_did_change(ServerState& state, Client& client, const JsonValue& params);
Expected<bool> handle_did_close(ServerState& state, Client& client, const JsonValue& params);
void publish_document_diagnostics(ServerState& state, Client& client, const std::string& uri, std::string text,
                                  std::optional<int64_t> version);
// The diagnostics of a text as the editor gets them; `path` is the document's file, from
// whose directory its file imports are named.
JsonValue document_diagnostics(std::string_view text, const std::optional<std::string>& path = std::nullopt);

Expected<JsonValue> handle_completion(const ServerState& state, const JsonValue& params);
Expected<JsonValue> handle_hover(const ServerState& state, const JsonValue& params);
Expected<JsonValue> handle_definition(const ServerState& state, const JsonValue& params);
Expected<JsonValue> handle_document_symbol(const ServerState& state, const JsonValue& params);
Expected<JsonValue> handle_workspace_symbol(const ServerState& state, const JsonValue& params);

}  // namespace vemo::lsp
