/*
 * Gathers the text of a documentation page from vemo source. extract_file_docs lexes the source
 * for its doc comments, parses the same tokens into statements and joins the two by line number.
 * collect_module_docs adds the disk: it reads a file, extracts it, then calls itself for the files
 * it re-exports from and merges in their exported items, with one `visited` set shared by the
 * whole recursion. doc_comment_to_markdown stands apart and works on finished doc text alone.
 */
#include "doc/doc_extract.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <utility>

#include "formatter/format_context.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/files.h"
#include "support/utf8.h"

namespace vemo::doc {
namespace {

// Source lines cut at "\n" (a "\r" before it belongs to the line ending); a final line
// break starts no extra line. Index 0 is unused so that lines count from 1.
std::vector<std::string_view> source_lines(std::string_view text) {
  // "a\r\nb\n" gives {"", "a", "b"}. The views point into `text`, which must outlive them.
  std::vector<std::string_view> lines{std::string_view()};
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string signature_of(const StmtKind::Fn& fn) {
  std::string out = fn.async_ ? "async " : "";
  out += fn.name + "(";
  for (size_t i = 0; i < fn.params.size(); ++i) {
    if (i) out += ", ";
    out += fn.params[i].name;
    if (fn.params[i].default_) {
      // A default is printed as the formatter prints it, with no source to read literals from.
      FormatContext empty;
      out += " = " + format_expr(empty, *fn.params[i].default_).str();
    }
  }
  return out + ")";
}

// The item a top-level statement declares, with an empty doc; none for the rest.
std::optional<DocItem> declared_item(const Stmt& stmt) {
  DocItem item;
  item.line = stmt.span.line;
  item.exported = stmt.exported;
  if (const auto* let = std::get_if<StmtKind::Let>(&stmt.kind)) {
    item.name = item.signature = let->name;
  } else if (const auto* c = std::get_if<StmtKind::Const>(&stmt.kind)) {
    item.name = item.signature = c->name;
  } else if (const auto* as = std::get_if<StmtKind::Assign>(&stmt.kind)) {
    const auto* target = std::get_if<AssignTarget::Name>(&as->target);
    if (!target) return std::nullopt;
    item.name = item.signature = target->name;
  } else if (const auto* fn = std::get_if<StmtKind::Fn>(&stmt.kind)) {
    item.kind = DocKind::Function;
    item.name = fn->name;
    item.signature = signature_of(*fn);
  } else if (const auto* type = std::get_if<StmtKind::TypeDef>(&stmt.kind)) {
    item.kind = DocKind::Type;
    item.name = type->name;
    item.signature = "type " + type->name + " = ";
    for (size_t i = 0; i < type->variants.size(); ++i) item.signature += (i ? " | " : "") + type->variants[i].first;
  } else {
    return std::nullopt;
  }
  return item;
}

// The line of the declaration itself: attributes (`@tool("...")`, `@untrusted`) open the
// statement on lines of their own, and a doc block above them is not the declaration's.
uint32_t declaration_line(const std::vector<Token>& tokens, const Stmt& stmt) {
  const std::pair start(stmt.span.line, stmt.span.col);
  auto first = std::lower_bound(tokens.begin(), tokens.end(), start,
                                [](const Token& t, const auto& at) { return std::pair(t.line, t.col) < at; });
  for (size_t i = static_cast<size_t>(first - tokens.begin()); i < tokens.size();) {
    const TokenTag tag = tokens[i].kind.tag;
    if (tag == TokenTag::Export || tag == TokenTag::Newline) {
      ++i;
      continue;
    }
    if (tag != TokenTag::At) return tokens[i].line;
    i += 2;  // "@" and the attribute's name, then its parenthesised argument if any
    if (i >= tokens.size() || tokens[i].kind.tag != TokenTag::LParen) continue;
    // Counting depth finds the parenthesis that closes the argument even when it holds others, as
    // in `@requires((a + b) > 0)`. The loop starts on the opening one, so `depth` is at least 1
    // before the first decrement.
    for (size_t depth = 0; i < tokens.size(); ++i) {
      if (tokens[i].kind.tag == TokenTag::LParen) ++depth;
      if (tokens[i].kind.tag == TokenTag::RParen && --depth == 0) break;
    }
    ++i;
  }
  return stmt.span.line;
}

bool is_vemo_file_name(const std::filesystem::path& name) { return name.extension() == ".vemo"; }

// Resolves links and `..` so that two spellings of one file share a key. Where that fails, as for
// a file that does not exist, the path as given serves as the key.
std::string visit_key(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  return ec ? path.string() : canonical.string();
}

// The file a re-export names: beside the current file, with the extension vemo.
std::filesystem::path reexport_target(const std::string& current, std::string_view written) {
  if (written.starts_with("./")) written.remove_prefix(2);
  std::filesystem::path dir = std::filesystem::path(current).parent_path();
  if (dir.empty()) dir = ".";
  std::filesystem::path target = dir / std::filesystem::path(written);
  if (!is_vemo_file_name(target.filename())) target.replace_extension("vemo");
  return target;
}

}  // namespace

std::string join_doc_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  // Only empty lines at the ends go; those between paragraphs stay. {"", "a", "", "b", ""} gives
  // "a\n\nb", and nothing but empty lines gives an empty string.
  const size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const size_t last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1);
}

// The first item of a name wins, so a file's own declarations, already in the list when re-exports
// are merged, take precedence over re-exported ones.
void push_doc_item(std::vector<DocItem>& items, DocItem item) {
  for (const DocItem& have : items)
    if (have.name == item.name) return;
  items.push_back(std::move(item));
}

// Peels the prefix off, handles the rest and puts the prefix back: `async fetch(url)` with fetch
// renamed to get becomes `async get(url)`. A signature that does not begin with the old name comes
// back unchanged.
std::string signature_text(std::string_view signature, std::string_view old_name, std::string_view new_name) {
  if (signature.starts_with("async ")) return "async " + signature_text(signature.substr(6), old_name, new_name);
  if (signature.starts_with("type ")) return "type " + signature_text(signature.substr(5), old_name, new_name);
  if (signature.starts_with(old_name)) return std::string(new_name) + std::string(signature.substr(old_name.size()));
  return std::string(signature);
}

Expected<ModuleDocs> extract_file_docs(std::string_view source, std::string title) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens.ok()) return error_text(tokens.error());
  std::map<uint32_t, std::string> doc_comments;  // by line; a comment runs to its line's end
  for (const Comment& c : lexer.comments) {
    if (!c.doc) continue;
    std::string_view text = c.text;
    // One space at most is dropped; deeper indentation must survive because it marks the code of
    // an `example:` section.
    if (text.starts_with(' ')) text.remove_prefix(1);
    doc_comments.emplace(c.line, std::string(text));
  }
  auto program = parse_program(*tokens);
  if (!program.ok()) return error_text(program.error());

  const std::vector<std::string_view> lines = source_lines(source);
  auto blank = [&](uint32_t n) { return n < lines.size() && trim_whitespace(lines[n]).empty(); };

  ModuleDocs docs;
  docs.title = std::move(title);
  std::set<uint32_t> used;
  for (const Stmt& stmt : *program) {
    if (const auto* re = std::get_if<StmtKind::ReExport>(&stmt.kind)) {
      DocReexport r{re->source, std::nullopt};
      if (const auto* named = std::get_if<ImportItems::Named>(&re->names)) r.names = named->items;
      docs.reexports.push_back(std::move(r));
      continue;
    }
    if (const auto* ei = std::get_if<StmtKind::ExportImport>(&stmt.kind)) {
      docs.reexports.push_back({ei->path, std::nullopt});
      continue;
    }
    std::optional<DocItem> item = declared_item(stmt);
    if (!item) continue;
    std::vector<std::string> taken;
    for (uint32_t n = declaration_line(*tokens, stmt); n-- > 1 && !blank(n);) {
      if (auto doc = doc_comments.find(n); doc != doc_comments.end()) {
        taken.push_back(doc->second);
        used.insert(n);
        continue;
      }
      // A line holding only a plain `#` comment is passed over without adding text, so it may
      // stand inside a doc block.
      const std::string_view line = n < lines.size() ? lines[n] : std::string_view();
      const size_t first = line.find_first_not_of(" \t\r\f\v");
      if (first == std::string_view::npos || line[first] != '#') break;
    }
    std::reverse(taken.begin(), taken.end());
    item->doc = join_doc_lines(taken);
    // An exported item is listed even without doc text; a private one needs some.
    if (item->exported || !item->doc.empty()) docs.items.push_back(std::move(*item));
  }

  std::vector<std::string> module_lines;
  // The map yields lines in ascending order, so the loop can stop at the first statement. Whatever
  // no declaration claimed above it is the module text; with no statements at all, every doc
  // comment counts.
  for (const auto& [line, text] : doc_comments) {
    if (used.count(line)) continue;
    if (!program->empty() && line >= program->front().span.line) break;
    module_lines.push_back(text);
  }
  docs.module_doc = join_doc_lines(module_lines);
  return docs;
}

Expected<ModuleDocs> collect_module_docs(const std::string& path, const std::string& title,
                                         std::set<std::string>& visited) {
  auto text = read_text_file(path);
  if (!text.ok()) return error_text("can't read " + path + ": " + text.error());
  auto docs = extract_file_docs(*text, title);
  if (!docs.ok()) return docs;

  for (const DocReexport& re : docs->reexports) {
    const std::filesystem::path target = reexport_target(path, re.path);
    // The key goes in before descending, so files that re-export each other do not recurse
    // forever.
    if (!visited.insert(visit_key(target)).second) continue;
    auto child = collect_module_docs(target.string(), title, visited);
    if (!child.ok()) return error_text(std::move(child).error());
    for (DocItem& item : child->items) {
      if (!item.exported) continue;
      if (!re.names) {
        push_doc_item(docs->items, std::move(item));
        continue;
      }
      // Compared with the name the child's docs give the item, which may already be an alias from
      // a deeper re-export.
      auto listed = std::find_if(re.names->begin(), re.names->end(),
                                 [&](const ImportItem& named) { return named.first == item.name; });
      if (listed == re.names->end()) continue;
      if (listed->second) {
        // The signature is rewritten first because signature_text still needs the old name.
        item.signature = signature_text(item.signature, item.name, *listed->second);
        item.name = *listed->second;
      }
      push_doc_item(docs->items, std::move(item));
    }
  }
  return docs;
}

std::string doc_comment_to_markdown(std::string_view doc) {
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < doc.size();) {
    size_t end = doc.find('\n', start);
    if (end == std::string_view::npos) end = doc.size();
    std::string_view line = doc.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  auto is_blank = [](std::string_view line) { return trim_whitespace(line).empty(); };
  auto leading = [](std::string_view line) {
    size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
    return n;
  };

  std::string out;
  for (size_t i = 0; i < lines.size();) {
    if (trim_whitespace(lines[i]) != "example:") {
      out += lines[i];
      out += '\n';
      ++i;
      continue;
    }
    ++i;
    while (i < lines.size() && is_blank(lines[i])) ++i;
    std::vector<std::string_view> example;
    // The code runs as long as lines start with a space or tab. A completely empty line ends it,
    // while one made only of spaces stays in.
    while (i < lines.size() && !lines[i].empty() && (lines[i][0] == ' ' || lines[i][0] == '\t'))
      example.push_back(lines[i++]);
    if (example.empty()) continue;
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += "```vemo\n";
    // Blank lines have no say in the common indentation. Lines indented by 4 and 6 give 4, so the
    // second keeps 2 spaces; with blank lines alone the start value falls back to 0.
    size_t common = std::string_view::npos;
    for (std::string_view line : example)
      if (!is_blank(line)) common = std::min(common, leading(line));
    if (common == std::string_view::npos) common = 0;
    for (std::string_view line : example) {
      // In well-formed text a non-blank line has only spaces and tabs before the cut, so the cut
      // can split a character only in a blank line, which is then printed empty, as is one shorter
      // than the cut.
      const bool cut_inside_char = common < line.size() && is_utf8_continuation(line[common]);
      if (line.size() >= common && !cut_inside_char) out += line.substr(common);
      out += '\n';
    }
    out += "```\n";
  }
  return out;
}

}  // namespace vemo::doc
