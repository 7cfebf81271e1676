/*
 * Summarises a source, runs the codemods over its text and summarises the outcome the same way,
 * then compares the two. Each codemod takes the text the one before it left, so the table's order
 * counts. The first check that fails ends the run and names the problem.
 */
#include "migrate_check.h"

#include <optional>
#include <utility>
#include <vector>

#include "formatter/codemods.h"
#include "formatter/tree_shape.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "parser/visit.h"

namespace vemo::fuzz {
namespace {

struct Reading {
  std::optional<std::string> shape;  // none when the text does not parse
  std::string error;
  std::vector<std::string> comments;
  std::size_t old_lambdas = 0;
};

// A text that fails to lex or parse returns early with `error` set and `shape` empty, so callers
// test `shape` before they trust the other fields.
Reading read(std::string_view text) {
  Reading r;
  Lexer lexer(text);
  auto tokens = tokenize(lexer);
  if (!tokens) {
    r.error = tokens.error();
    return r;
  }
  auto program = parse_program(*tokens);
  if (!program) {
    r.error = program.error();
    return r;
  }
  r.shape = tree_shape(*program);
  // Kept unsorted and with the text as lexed: two different comments that swap places, or "#x"
  // turned into "# x", count as a change.
  for (const Comment& c : lexer.comments) r.comments.push_back((c.doc ? "##" : "#") + c.text);
  // The walk enters the holes of strings, templates and sql blocks too.
  for (const Stmt& stmt : *program) {
    walk_syntax(SyntaxNode(&stmt), Overloaded{
                                       [&](const Expr& e) {
                                         const auto* lambda = std::get_if<ExprKind::Lambda>(&e.kind);
                                         if (lambda && lambda->legacy_pipe) ++r.old_lambdas;
                                       },
                                       [](const auto&) {},
                                   });
  }
  return r;
}

// `migrated` is null when a codemod failed, as there is no finished text to show.
MigrateCheck broken(const std::string& problem, std::string_view source, const std::string* migrated) {
  std::string detail = problem + "\n--- source:\n" + std::string(source) + "--- end\n";
  if (migrated) detail += "--- migrated:\n" + *migrated + "--- end\n";
  return MigrateCheck{MigrateCheck::Verdict::Broken, std::move(detail)};
}

}  // namespace

MigrateCheck check_migration(std::string_view source) {
  const Reading before = read(source);
  if (!before.shape) return MigrateCheck{MigrateCheck::Verdict::Unreadable, before.error};
  std::string text(source);
  for (const Codemod& codemod : codemod_table()) {
    if (codemod.one_time) continue;
    CodemodResult step = codemod.apply(text);
    // On failure `step.text` is the reason, not a program, so it must not reach `text`.
    if (step.state == CodemodResult::State::Failed) return broken(std::string(codemod.name) + " fails: " + step.text, source, nullptr);
    if (step.state == CodemodResult::State::Changed) text = std::move(step.text);
  }
  const Reading after = read(text);
  if (!after.shape) return broken("the migrated text does not parse: " + after.error, source, &text);
  if (*after.shape != *before.shape) return broken("the migrated text reads as another program", source, &text);
  if (after.comments != before.comments) return broken("the migrated text does not keep the comments", source, &text);
  // The shape treats both lambda forms as one, so only this count notices a bar lambda left
  // behind.
  if (after.old_lambdas > 0)
    return broken(std::to_string(after.old_lambdas) + " lambda(s) keep the old form", source, &text);
  return MigrateCheck{};
}

}  // namespace vemo::fuzz
