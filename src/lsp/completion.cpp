/*
 * Answers completion requests from the stored text of a document. The word before the cursor picks
 * one of two answers: the members of a standard module when it reads as a module name and a dot,
 * otherwise keywords, types, builtins, modules and the document's own definitions. The lists are
 * not narrowed by what has been typed so far.
 */
#include "analysis/symbols.h"
#include "lexer/identifier.h"
#include "lsp/handlers.h"
#include "lsp/name_tables.h"
#include "lsp/params.h"
#include "lsp/source_text.h"
#include "support/utf8.h"

namespace vemo::lsp {
namespace {

JsonValue completion_item(std::string_view label, int kind, std::string_view detail) {
  return JsonValue::object({{"label", JsonValue::string(std::string(label))},
                            {"kind", JsonValue::integer(kind)},
                            {"detail", JsonValue::string(std::string(detail))}});
}

// The numbers match those used for the fixed lists in handle_completion: functions share 3 with
// builtins, types share 7 with type names. The return after the switch covers a value outside the
// enum and treats it as a variable.
int definition_item_kind(DefinitionKind kind) {
  switch (kind) {
    case DefinitionKind::Function: return 3;
    case DefinitionKind::Type: return 7;
    case DefinitionKind::Constant: return 21;
    case DefinitionKind::Variable: return 6;
  }
  return 6;
}

// The dot belongs to the word so that member_module can see the module name and the member prefix
// together.
bool is_word_char(char32_t c) { return c == U'.' || is_identifier_char(c); }

// The word that ends at the cursor: letters, digits, "_" and ".".
std::u32string word_before(std::string_view text, uint32_t line, uint32_t character) {
  const std::string_view content = line_at(text, line);
  // utf8_skip turns the cursor's character position into a byte offset, so the cut does not split
  // a multi-byte character. With the cursor at the end of "x = mod.na", the word is "mod.na".
  std::u32string prefix = decode_utf8(content.substr(0, utf8_skip(content, 0, character)));
  size_t start = prefix.size();
  while (start > 0 && is_word_char(prefix[start - 1])) --start;
  return prefix.substr(start);
}

// The module whose members complete the word: exactly one dot, a module's name before it.
std::string member_module(const std::u32string& word) {
  // For a standard module `mod`, both "mod." and "mod.na" give "mod", so members are offered as
  // soon as the dot is typed. "mod" and "mod.a.b" give an empty string, which means the general
  // lists.
  const size_t dot = word.find(U'.');
  if (dot == std::u32string::npos || word.find(U'.', dot + 1) != std::u32string::npos) return {};
  std::string module = encode_utf8(word.substr(0, dot));
  return is_std_module_name(module) ? module : std::string();
}

}  // namespace

Expected<JsonValue> handle_completion(const ServerState& state, const JsonValue& params) {
  auto at = text_position(params);
  if (!at) return error_text(std::move(at).error());
  const auto text = state.document_text(at->uri);
  // A document with no stored text gets a null result rather than an error.
  if (!text) return JsonValue();
  JsonValue::Array items;
  if (const std::string module = member_module(word_before(*text, at->line, at->character)); !module.empty()) {
    for (std::string_view member : LSP_MODULE_MEMBERS(module)) items.push_back(completion_item(member, 5, "member"));
    return JsonValue::array(std::move(items));
  }
  for (std::string_view w : LSP_KEYWORDS) items.push_back(completion_item(w, 14, "keyword"));
  for (std::string_view w : LSP_TYPE_NAMES) items.push_back(completion_item(w, 7, "type"));
  for (std::string_view w : LSP_BUILTINS) items.push_back(completion_item(w, 3, "builtin"));
  for (std::string_view w : LSP_STD_MODULES) items.push_back(completion_item(w, 9, "std module"));
  // Text that yields no symbols because of an error, as is common in the middle of typing, still
  // gets the fixed lists above.
  if (auto defs = document_symbols(*text); defs.ok())
    for (const Definition& d : defs.value()) items.push_back(completion_item(d.name, definition_item_kind(d.kind), d.detail));
  return JsonValue::array(std::move(items));
}

}  // namespace vemo::lsp
