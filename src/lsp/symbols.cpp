/*
 * Answers the document symbol and workspace symbol requests. The first reads the stored text of
 * one open document, the second collects definitions below the workspace root and filters them by
 * the query. Both build their entries with symbol_kind and definition_range, and answer a default
 * JsonValue when there is no text or no root to work from.
 */
#include "lsp/symbols.h"

#include "lsp/handlers.h"
#include "lsp/params.h"
#include "lsp/source_text.h"
#include "lsp/uris.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace vemo::lsp {

int symbol_kind(DefinitionKind kind) {
  switch (kind) {
    case DefinitionKind::Function: return 12;
    case DefinitionKind::Type: return 5;
    case DefinitionKind::Constant: return 14;
    case DefinitionKind::Variable: return 13;
  }
  return 13;
}

JsonValue definition_range(const Definition& d, std::string_view name) {
  const uint32_t line = d.line ? d.line - 1 : 0;
  const uint32_t start = d.col ? d.col - 1 : 0;
  return range_json(line, start, line, start + static_cast<uint32_t>(utf8_length(name)));
}

Expected<JsonValue> handle_document_symbol(const ServerState& state, const JsonValue& params) {
  auto uri = document_uri(params);
  if (!uri) return error_text(std::move(uri).error());
  const auto text = state.document_text(*uri);
  if (!text) return JsonValue();
  JsonValue::Array out;
  auto defs = document_symbols(*text);
  // A failure to extract symbols answers an empty list, not a failed request.
  if (!defs.ok()) return JsonValue::array({});
  for (const Definition& d : defs.value()) {
    JsonValue range = definition_range(d, d.name);
    // The protocol wants selectionRange to lie inside range; giving the same one twice satisfies
    // that.
    out.push_back(JsonValue::object({{"name", JsonValue::string(d.name)},
                                     {"detail", JsonValue::string(d.detail)},
                                     {"kind", JsonValue::integer(symbol_kind(d.kind))},
                                     {"range", range},
                                     {"selectionRange", range}}));
  }
  return JsonValue::array(std::move(out));
}

Expected<JsonValue> handle_workspace_symbol(const ServerState& state, const JsonValue& params) {
  auto query = string_member(params, "query", "params");
  if (!query) return error_text(std::move(query).error());
  const auto root = state.workspace_root();
  if (!root) return JsonValue();
  const std::string needle = to_lower_text(*query);
  std::vector<WorkspaceSymbol> found;
  collect_workspace_symbols(*root, 0, found);
  JsonValue::Array out;
  for (const WorkspaceSymbol& s : found) {
    // An empty query keeps every definition. Otherwise both sides are lowercased and a substring
    // is enough, so `Rea` finds `spread`.
    if (!needle.empty() && to_lower_text(s.definition.name).find(needle) == std::string::npos) continue;
    auto uri = path_to_file_uri(s.path);
    // A path that is not absolute has no file URI, so its symbol is left out rather than sent
    // without a location.
    if (!uri) continue;
    out.push_back(JsonValue::object(
        {{"name", JsonValue::string(s.definition.name)},
         {"kind", JsonValue::integer(symbol_kind(s.definition.kind))},
         {"location", JsonValue::object({{"uri", JsonValue::string(*uri)},
                                         {"range", definition_range(s.definition, s.definition.name)}})}}));
  }
  return JsonValue::array(std::move(out));
}

}  // namespace vemo::lsp
