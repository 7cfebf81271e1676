/*
 * Answers the opening handshake: it picks the workspace folder from the client's parameters,
 * stores it as a path in the server state and returns the list of features the server offers. The
 * parameters are checked in full before the state is touched, so a refused initialize leaves the
 * root as it was. Go-to-definition later uses that root as the limit for the imported files it
 * reads.
 */
#include "lsp/handlers.h"
#include "lsp/params.h"
#include "lsp/uris.h"

namespace vemo::lsp {
namespace {

// The folder the editor opened: the first workspace folder, else rootUri. rootPath, the
// protocol's older form, is not read. Every URI given must be one, as for documents.
Expected<std::optional<std::string>> chosen_root_uri(const JsonValue& params) {
  std::optional<std::string> chosen;
  if (const JsonValue* folders = params.find("workspaceFolders"); folders && !folders->is_null()) {
    const auto* list = folders->as_array();
    if (!list) return error_text("params.workspaceFolders must be an array or null");
    for (size_t i = 0; i < list->size(); ++i) {
      const std::string where = "workspaceFolders[" + std::to_string(i) + "]";
      auto uri = string_member((*list)[i], "uri", where);
      if (!uri) return error_text(std::move(uri).error());
      auto read = read_uri(*uri);
      if (!read) return error_text(where + ".uri is not a URI: " + read.error());
      // Later URIs are still checked but no longer chosen. With folders A and B and a rootUri C,
      // the result is A, and a malformed B or C still fails the request. An empty array leaves the
      // choice to rootUri.
      if (!chosen) chosen = std::move(read).value();
    }
  }
  if (const JsonValue* root = params.find("rootUri"); root && !root->is_null()) {
    const std::string* uri = root->as_string();
    if (!uri) return error_text("params.rootUri must be a string or null");
    auto read = read_uri(*uri);
    if (!read) return error_text("params.rootUri is not a URI: " + read.error());
    if (!chosen) chosen = std::move(read).value();
  }
  return chosen;
}

JsonValue initialize_result() {
  // Sync kind 1 means that the client sends the full text on each change, so no edits by range
  // need to be applied. A feature listed here needs its branch in the server's request dispatch.
  JsonValue capabilities = JsonValue::object({
      {"textDocumentSync", JsonValue::integer(1)},
      {"completionProvider",
       JsonValue::object({{"triggerCharacters", JsonValue::array({JsonValue::string(".")})}})},
      {"hoverProvider", JsonValue::boolean(true)},
      {"definitionProvider", JsonValue::boolean(true)},
      {"documentSymbolProvider", JsonValue::boolean(true)},
      {"workspaceSymbolProvider", JsonValue::boolean(true)},
  });
  JsonValue server_info =
      JsonValue::object({{"name", JsonValue::string("vemo-lsp")}, {"version", JsonValue::string(VEMO_VERSION)}});
  return JsonValue::object({{"capabilities", std::move(capabilities)}, {"serverInfo", std::move(server_info)}});
}

}  // namespace

Expected<JsonValue> handle_initialize(ServerState& state, const JsonValue& params) {
  auto uri = chosen_root_uri(params);
  if (!uri) return error_text(std::move(uri).error());
  std::optional<std::string> root;
  // Without a chosen URI the root is stored as empty, and definition lookup falls back to the
  // document's own directory.
  if (*uri) root = uri_to_path(**uri);
  state.set_workspace_root(std::move(root));
  return initialize_result();
}

void handle_initialized(Client& client) {
  // Message type 3 is the protocol's level for information.
  client.notify("window/logMessage",
                JsonValue::object({{"type", JsonValue::integer(3)}, {"message", JsonValue::string("vemo lsp ready")}}));
}

}  // namespace vemo::lsp
