/*
 * Runs the analysis passes over one script and gathers their findings in a single list, sorted at
 * the end. The import pass has to come before the usage pass, which reads the types it collects,
 * and before the member pass, which reads its module table.
 */
#include "analysis/analyze.h"

#include "analysis/imports.h"
#include "analysis/usage.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace vemo {

Expected<std::vector<Finding>> analyze_file(std::string_view source, const std::optional<std::string>& base_dir,
                                            const std::optional<std::string>& file_dir) {
  std::vector<Stmt> stmts;
  {
    Lexer lexer(source);
    auto tokens = tokenize(lexer);
    if (!tokens.ok()) return error_text(std::move(tokens).error());
    auto parsed = parse_program(tokens.value());
    if (!parsed.ok()) return error_text(std::move(parsed).error());
    stmts = std::move(parsed).value();
  }
  return analyze_program(stmts, base_dir, file_dir);
}

std::vector<Finding> analyze_program(const std::vector<Stmt>& stmts, const std::optional<std::string>& base_dir,
                                     const std::optional<std::string>& file_dir) {
  std::vector<Finding> findings;
  check_unreachable(stmts, findings);
  // The types imports bring are read in any case: a file uses them as its own.
  ImportedTypes imported;
  ModuleTable modules;
  if (base_dir) {
    modules = check_imports(stmts, *base_dir, findings, &imported);
  } else if (file_dir) {
    imported = read_imported_types(stmts, *file_dir);
  }
  // The base directory wins when both are given; with neither, the table of imported types is
  // empty here.
  check_unused(stmts, findings, base_dir ? base_dir : file_dir, &imported);
  // The table is filled only under a base directory, so without one no member access is checked.
  if (!modules.empty())
    for (const Stmt& stmt : stmts) check_members_and_arity(stmt, modules, findings);
  sort_findings(findings);
  return findings;
}

}  // namespace vemo
