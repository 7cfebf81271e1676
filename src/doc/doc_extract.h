// The material of one documentation page: a file's own doc text and one entry per
// documented top-level declaration, with the items of the local files it re-exports from
// merged in. Doc text comes from `##` comments; plain `#` comments never count.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "parser/ast.h"
#include "support/expected.h"

namespace vemo::doc {

enum class DocKind : uint8_t { Function = 0, Type = 1, Value = 2 };

struct DocItem {
  std::string name;       // for an item re-exported under an alias, the alias
  std::string signature;  // "add(a, b = 1)", "async fetch(url)", "type Shape = Circle | Square", "limit"
  std::string doc;        // empty when undocumented
  uint32_t line = 0;
  bool exported = false;  // always set for items merged from re-exported files
  DocKind kind = DocKind::Value;
};

struct DocReexport {
  std::string path;                        // as written in the statement
  std::optional<std::vector<ImportItem>> names;  // none for `export *` and `export import`
};

struct ModuleDocs {
  std::string title;
  std::string module_doc;
  std::vector<DocItem> items;  // in page order
  std::vector<DocReexport> reexports;
};

// One file's text on its own: no file is read. The error is the lexer's or the parser's
// message unchanged.
Expected<ModuleDocs> extract_file_docs(std::string_view source, std::string title);

// The file at `path` with the exported items of the files it re-exports from. `visited`
// holds the visit keys of the files already read for this page, so a cycle or a file
// re-exported twice is read once.
Expected<ModuleDocs> collect_module_docs(const std::string& path, const std::string& title,
                                         std::set<std::string>& visited);

// The signature with its declared name `old_name` replaced by `new_name`, past a leading
// "async " or "type ".
std::string signature_text(std::string_view signature, std::string_view old_name, std::string_view new_name);

// Joined with "\n", without line breaks at the very start and end.
std::string join_doc_lines(const std::vector<std::string>& lines);

// Appends the item unless one of the same name is already there.
void push_doc_item(std::vector<DocItem>& items, DocItem item);

// Doc text as markdown: every line kept, each `example:` section turned into a fenced
// vemo code block without its common indentation.
std::string doc_comment_to_markdown(std::string_view doc);

}  // namespace vemo::doc
