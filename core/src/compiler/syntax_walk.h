// Questions about the syntax tree that the compiler's pre-pass and the static analysis
// share, all answered by the one walk of parser/visit.h: the direct child expressions
// of a node, and whole-subtree questions about names, closures and program features.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vemo {

struct Expr;
struct Stmt;

// The compiler's own locals ("__match", "__coll", ...) are named with two underscores.
inline bool is_hidden_name(std::string_view name) { return name.size() >= 2 && name[0] == '_' && name[1] == '_'; }

// Direct child expressions in the walk's order; a block's statements, a template's parts,
// patterns (with their guards) and type annotations are not children, a sql block's
// holes are.
std::vector<const Expr*> stmt_children(const Stmt& stmt);
std::vector<const Expr*> expr_children(const Expr& expr);

// Adds every name that the statement or anything nested in it writes: the names of a
// destructuring `let` and the targets of plain-name and destructuring assignments.
void collect_written_names(const Stmt& stmt, std::unordered_set<std::string>& names);

// Adds the variant names of every type definition in the statement or nested in it:
// defining the type binds each of them as a global.
void collect_variant_names(const Stmt& stmt, std::unordered_set<std::string>& names);

// The locals of a frame that closures in its own code may reach, which must live in
// cells. `roots` is that code (a function's parameter defaults and body, the main
// program's top-level expressions), `params` its parameters. Errs towards more: a name
// the frame binds that a lambda names (its own parameters aside) is reached wherever it
// is bound; an `async` lambda, a nested `fn` statement or a hidden `__` name reaches all.
struct ReachedLocals {
  bool all = false;
  std::unordered_set<std::string> names;

  bool contains(const std::string& name) const { return all || names.contains(name); }
  bool contains_any(const std::vector<std::string>& some) const {
    for (const std::string& name : some)
      if (contains(name)) return true;
    return false;
  }
  bool any() const { return all || !names.empty(); }
};
ReachedLocals locals_reached_by_closures(const std::vector<const Expr*>& roots, const std::vector<std::string>& params);

struct ProgramFeatures {
  bool exported = false;
  bool function = false;  // a `fn` statement or a lambda
  bool import = false;
  bool ai = false;
  bool py = false;
};
void scan_program_features(const Stmt& stmt, ProgramFeatures& features);

}  // namespace vemo
