/*
 * Lists top-level names from source text and finds names that occur only once, without running a
 * script. One path lexes and parses a string, then turns its statements into definitions. The
 * directory walk sends the text of the scripts it reads through that same path and pairs each
 * result with its file's path. The search for unreferenced names is separate: it scans raw text
 * and needs no parse.
 */
#include "analysis/symbols.h"

#include <filesystem>
#include <unordered_set>
#include <variant>

#include "lexer/lexer.h"
#include "parser/parser.h"
#include "parser/visit.h"
#include "support/files.h"

namespace vemo {
namespace fs = std::filesystem;

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

// Letters here are ASCII only, so a byte of a multi-byte character counts as a word boundary.
bool is_word_char(char c) {
  return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

Expected<std::vector<Definition>> document_symbols(std::string_view source) {
  Lexer lexer(source);
  auto tokens = tokenize(lexer);
  if (!tokens.ok()) return error_text(std::move(tokens).error());
  auto parsed = parse_program(tokens.value());
  if (!parsed.ok()) return error_text(std::move(parsed).error());
  std::vector<Definition> out;
  std::unordered_set<std::string> seen;
  for (const Stmt& stmt : parsed.value()) {
    auto add = [&](const std::string& name, std::string detail, DefinitionKind kind) {
      // The first statement to name something wins: after `let x = 1`, a later `x = 2` adds
      // nothing. The position is the statement's, so all names of one destructuring share a line
      // and column.
      if (seen.insert(name).second) out.push_back({name, std::move(detail), stmt.span.line, stmt.span.col, kind});
    };
    std::visit(Overloaded{
                   [&](const StmtKind::Fn& n) {
                     std::vector<std::string> params;
                     for (const Param& p : n.params) params.push_back(p.name);
                     add(n.name, "fn " + n.name + "(" + joined(params) + ")", DefinitionKind::Function);
                   },
                   [&](const StmtKind::TypeDef& n) { add(n.name, "type " + n.name, DefinitionKind::Type); },
                   [&](const StmtKind::Const& n) { add(n.name, "const " + n.name, DefinitionKind::Constant); },
                   [&](const StmtKind::Let& n) { add(n.name, "let " + n.name, DefinitionKind::Variable); },
                   [&](const StmtKind::LetDestructure& n) {
                     const std::string detail = (n.mutable_ ? "mut (" : "let (") + joined(n.names) + ")";
                     for (const std::string& name : n.names) add(name, detail, DefinitionKind::Variable);
                   },
                   [&](const StmtKind::Assign& n) {
                     if (const auto* t = std::get_if<AssignTarget::Name>(&n.target))
                       add(t->name, t->name, DefinitionKind::Variable);
                   },
                   [](const auto&) {},
               },
               static_cast<const StmtKind::variant&>(stmt.kind));
  }
  return out;
}

void collect_workspace_symbols(const std::string& dir, uint32_t depth, std::vector<WorkspaceSymbol>& out) {
  // A first call with depth 0 reads `dir` itself and up to eight levels of folders below it.
  if (depth > 8) return;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path path = fs::path(dir) / it->path().filename();
    const std::string name = path.filename().string();
    std::error_code status_ec;
    const fs::file_status status = fs::symlink_status(path, status_ec);
    if (status_ec) continue;
    if (fs::is_directory(status)) {
      if (name.empty() || name[0] == '.' || name == "vendor" || name == "target") continue;
      collect_workspace_symbols(path.string(), depth + 1, out);
      continue;
    }
    // A link is passed over like a pipe or a device: what it leads to is listed where it
    // lies, or is no part of the workspace.
    if (!fs::is_regular_file(status)) continue;
    const size_t dot = name.rfind('.');
    // The last dot decides: `a.b.vemo` is taken, `a.vemo.txt` is not, and neither is a file named
    // just `.vemo`.
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "vemo") continue;
    auto text = read_regular_file(path.string());
    if (!text.ok()) continue;
    auto defs = document_symbols(text.value());
    if (!defs.ok()) continue;
    for (Definition& d : defs.value()) out.push_back({path.string(), std::move(d)});
  }
}

size_t whole_word_count(std::string_view text, std::string_view name, size_t enough) {
  size_t count = 0;
  // Each hit is checked for a word character on either side: in `x + xs`, the name `x` is found
  // twice but counted once. The scan stops as soon as `enough` is reached, so the result is a
  // capped count.
  for (size_t at = text.find(name); at != std::string_view::npos && count < enough; at = text.find(name, at + 1)) {
    const bool before_ok = at == 0 || !is_word_char(text[at - 1]);
    const size_t end = at + name.size();
    const bool after_ok = end >= text.size() || !is_word_char(text[end]);
    if (before_ok && after_ok) ++count;
  }
  return count;
}

bool UnreferencedNames::next_unreferenced_name(std::string& out) {
  while (at_ < names_.size()) {
    const std::string& name = names_[at_++];
    // Two hits already prove a second mention, so the scan need go no further: `let a = 1; let b =
    // a` yields `b` but not `a`. The index has moved on by now, so the next call resumes after
    // this name.
    if (name.empty() || whole_word_count(source_, name, 2) < 2) {
      out = name;
      return true;
    }
  }
  return false;
}

}  // namespace vemo
