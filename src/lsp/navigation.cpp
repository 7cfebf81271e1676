/*
 * Answers hover and go-to-definition for the identifier under the cursor. Both handlers read the
 * position, fetch the open document's text and find the identifier; a miss at any later step is a
 * null result, while badly shaped parameters are an error. Hover looks in the document and then in
 * the fixed name tables. Definition first tries a qualified name through the document's imports,
 * reading the other file from disk within the workspace, and then falls back to the document
 * itself.
 */
#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "analysis/imports.h"
#include "analysis/symbols.h"
#include "lexer/lexer.h"
#include "lsp/handlers.h"
#include "lsp/name_tables.h"
#include "lsp/params.h"
#include "lsp/source_text.h"
#include "lsp/symbols.h"
#include "lsp/uris.h"
#include "support/files.h"
#include "support/utf8.h"

namespace vemo::lsp {
namespace {

// A source file larger than this is no script an editor would jump into.
constexpr off_t kMaxImportedFileBytes = off_t{16} << 20;

// The first symbol with the name wins when there are several. A text whose symbols cannot be
// listed gives the same empty result as a missing name, so hover can still go on to the builtin
// tables.
std::optional<Definition> find_definition(std::string_view text, std::string_view name) {
  auto defs = document_symbols(text);
  if (!defs.ok()) return std::nullopt;
  for (Definition& d : defs.value())
    if (d.name == name) return std::move(d);
  return std::nullopt;
}

// Resolves symbolic links and `..` parts, and fails for a path that does not exist. PATH_MAX is
// the buffer size that realpath requires.
std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/src/a" gives "/src". For "/a" the slash is at 0 and the cut would leave an empty string,
  // hence the separate case.
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An import may name any path on the machine; only a regular file inside the workspace
// (the document's own directory when the editor named none) is read, so a document
// cannot make the server read devices, pipes or files elsewhere.
std::optional<std::string> read_imported_file(const std::string& path, const std::string& base) {
  const auto real = real_path(path);
  const auto real_base = real_path(base);
  if (!real || !real_base) return std::nullopt;
  // The closing slash makes the comparison stop at a whole directory name: base "/work/app" must
  // not admit "/work/app2/x". For the root, adding a slash would give "//", which matches no
  // resolved path.
  const std::string prefix = *real_base == "/" ? "/" : *real_base + "/";
  // Both sides are resolved by now, so a link inside the workspace that points outside it is
  // refused.
  if (real->compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  struct stat st {};
  if (::stat(real->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxImportedFileBytes) return std::nullopt;
  auto bytes = read_regular_file(*real);
  if (!bytes.ok() || !utf8_valid(bytes.value())) return std::nullopt;
  return std::move(bytes).value();
}

// The qualifier of the identifier token at the range's start, when it is written
// `qualifier.name` on one line.
std::optional<std::string> qualifier_of(std::string_view text, const IdentifierAt& ident) {
  Lexer lexer(text);
  auto tokens = tokenize(lexer);
  if (!tokens.ok()) return std::nullopt;
  const auto& list = tokens.value();
  for (size_t i = 0; i < list.size(); ++i) {
    const Token& t = list[i];
    if (t.kind.tag != TokenTag::Ident || t.kind.text != ident.name || t.line != ident.line + 1 ||
        t.col != ident.start + 1)
      continue;
    // In `a.b.c` with the cursor on `c`, the qualifier is `b`, the nearest name before the dot.
    if (i >= 2 && list[i - 1].kind.tag == TokenTag::Dot && list[i - 2].kind.tag == TokenTag::Ident)
      return list[i - 2].kind.text;
    return std::nullopt;
  }
  return std::nullopt;
}

// Goes from qualifier to import to file to symbol. A failure at any step gives an empty result,
// which sends handle_definition back to the current document.
std::optional<JsonValue> imported_definition(const ServerState& state, const std::string& text,
                                             const std::string& document_path, const IdentifierAt& ident) {
  const auto qualifier = qualifier_of(text, ident);
  if (!qualifier) return std::nullopt;
  const auto file = resolve_import_file(text, document_path, *qualifier);
  if (!file) return std::nullopt;
  const std::string base = state.workspace_root().value_or(directory_of(document_path));
  const auto source = read_imported_file(*file, base);
  if (!source) return std::nullopt;
  const auto def = find_definition(*source, ident.name);
  if (!def) return std::nullopt;
  const auto uri = path_to_file_uri(*file);
  if (!uri) return std::nullopt;
  return JsonValue::object({{"uri", JsonValue::string(*uri)}, {"range", definition_range(*def, ident.name)}});
}

}  // namespace

Expected<JsonValue> handle_hover(const ServerState& state, const JsonValue& params) {
  auto at = text_position(params);
  if (!at) return error_text(std::move(at).error());
  const auto text = state.document_text(at->uri);
  if (!text) return JsonValue();
  const auto ident = token_at_position(*text, at->line, at->character);
  if (!ident) return JsonValue();
  std::string value;
  // A definition in the document comes before the tables, so a script that defines its own `len`
  // sees that one.
  if (const auto def = find_definition(*text, ident->name)) {
    value = "```vemo\n" + def->detail + "\n```";
  } else if (is_builtin_name(ident->name)) {
    value = "`" + ident->name + "` - builtin function";
  } else if (is_std_module_name(ident->name)) {
    value = "`" + ident->name + "` - std module";
  } else {
    return JsonValue();
  }
  return JsonValue::object(
      {{"contents", JsonValue::object({{"kind", JsonValue::string("markdown")}, {"value", JsonValue::string(value)}})},
       {"range", range_json(ident->line, ident->start, ident->line, ident->end)}});
}

Expected<JsonValue> handle_definition(const ServerState& state, const JsonValue& params) {
  auto at = text_position(params);
  if (!at) return error_text(std::move(at).error());
  const auto text = state.document_text(at->uri);
  if (!text) return JsonValue();
  const auto ident = token_at_position(*text, at->line, at->character);
  if (!ident) return JsonValue();
  // The import is tried first: for `util.load` the `load` in the imported file is meant, even if
  // this document defines a `load` too.
  if (const auto path = document_path(at->uri))
    if (auto found = imported_definition(state, *text, *path, *ident)) return std::move(*found);
  const auto def = find_definition(*text, ident->name);
  if (!def) return JsonValue();
  return JsonValue::object({{"uri", JsonValue::string(at->uri)}, {"range", definition_range(*def, ident->name)}});
}

}  // namespace vemo::lsp
