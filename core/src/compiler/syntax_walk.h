// Questions the compiler's pre-pass asks of the syntax tree, all answered by the one
// walk of parser/visit.h: the direct child expressions of a node, and whole-subtree
// questions about names, closures and program features.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vemo {

struct Expr;
struct Stmt;
struct Param;
struct FnAttr;
namespace ast_expr {
struct Lambda;
}
namespace ast_stmt {
struct Fn;
}

// The compiler's own locals ("%match", "%coll", ...) begin with a character no identifier
// can have, so that a script's own `__name` is never one of them.
inline bool is_hidden_name(std::string_view name) { return !name.empty() && name[0] == '%'; }

// Direct child expressions in the walk's order; a block's statements, a template's parts,
// patterns (with their guards) and type annotations are not children, a sql block's
// holes are.
std::vector<const Expr*> stmt_children(const Stmt& stmt);
std::vector<const Expr*> expr_children(const Expr& expr);

// Adds the variant names of every type definition in the statement or nested in it:
// defining the type binds each of them as a global.
void collect_variant_names(const Stmt& stmt, std::unordered_set<std::string>& names);

// Whether an `async` function or one with attributes must run on the tree-walker because
// its compiled form would answer differently: an attributed `ai` body (its postconditions
// ask the model again, `map` runs it in parallel); a `return` or a stray `break` or
// `continue` in a contract; an import or a stray `break` or `continue` anywhere in it (the
// compiler refuses them, the tree-walker fails only if they run); a postcondition naming
// what the body declares; a closure naming what is declared after it in a block around
// it; a `type` anywhere in it (its variants are names of the scope it runs in, where
// compiled code declares them for the whole program); matches whose versions for the
// `LaterVariants` would be more than `kMaxArmCopies` copies. Such a function captures
// every visible local, as a tree-walker function does. Plain functions always compile.
bool stays_on_tree_walker(const std::vector<Param>& params, const std::vector<FnAttr>& attrs, const Expr& body);
// The same for a lambda (only an async one can stay) and a `fn` statement (only an async
// or attributed one can), or any of them while an `UncheckedCode` lives.
bool lambda_stays_on_tree_walker(const ast_expr::Lambda& lambda);
bool fn_stays_on_tree_walker(const ast_stmt::Fn& fn);

// The most copies compiled code makes of any part of a match: an arm of tree-walker
// code compiles once for each set of answers to its bare names that only the running
// program can tell apart (2^k for k of them), and everything in it as often.
constexpr size_t kMaxArmCopies = 64;

// While it lives, on this thread, `names` are the variants that the program being
// compiled declares where its tree-walker code may find them declared or not when a
// match runs.
class LaterVariants {
 public:
  explicit LaterVariants(const std::unordered_set<std::string>& names);
  ~LaterVariants();
  LaterVariants(const LaterVariants&) = delete;
  LaterVariants& operator=(const LaterVariants&) = delete;

 private:
  const std::unordered_set<std::string>* previous_;
};

// While it lives, on this thread, plain functions and lambdas stay on the tree-walker on
// the same grounds: the code compiled is a module's, which no analysis checked before it
// ran, so nothing refused what the compiled form would answer differently.
class UncheckedCode {
 public:
  UncheckedCode();
  ~UncheckedCode();
  UncheckedCode(const UncheckedCode&) = delete;
  UncheckedCode& operator=(const UncheckedCode&) = delete;

 private:
  bool previous_;
};

// The locals of a frame that closures in its own code may reach, which must live in
// cells. `roots` is that code (a function's parameter defaults, contracts and body, the
// main program's top-level expressions), `params` its parameters. Errs towards more: a
// name the frame binds that a lambda names (its own parameters aside) is reached wherever
// it is bound; a function left to the tree-walker, a nested `fn` statement or a hidden
// `__` name reaches all.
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
  bool attributes = false;  // a `fn` with contracts or a tool description
  bool import = false;  // `import` or `export import`
  bool reexport = false;  // `export * from` or `export { ... } from`
  bool ai = false;
  bool py = false;
};
void scan_program_features(const Stmt& stmt, ProgramFeatures& features);

// Every name a `fn` statement or lambda among `stmts` (or nested in them) reads or
// assigns, its own parameters and locals included.
std::unordered_set<std::string> names_in_closures(const std::vector<Stmt>& stmts);
// Every name such a `fn` statement or lambda assigns, or assigns a field or element of.
std::unordered_set<std::string> names_assigned_in_closures(const std::vector<Stmt>& stmts);

}  // namespace vemo
