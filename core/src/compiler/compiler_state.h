// What the compiling files share: the `Compiler` state of one `compile_program` call and
// the routines each file offers the others. Internal to the compiler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/fn_context.h"
#include "parser/ast.h"
#include "support/expected.h"
#include "bytecode/chunk.h"
#include "bytecode/program.h"

namespace vemo {

// Nothing, or the compile error that ends compilation.
using CompileStatus = std::optional<std::string>;

#define VEMO_COMPILE_TRY(expr)            \
  do {                                    \
    if (auto compile_error_ = (expr))     \
      return std::move(*compile_error_);  \
  } while (0)

// The top-level variables kept in slots of the main frame instead of named globals:
// every one in a program that defines no function, else those that no function or
// lambda names (code elsewhere reaches a global by its name, never a slot).
struct TopLevelSlots {
  bool all = false;
  std::shared_ptr<const std::vector<std::string>> names;  // sorted; null for none

  bool contains(const std::string& name) const {
    return all || (names && std::binary_search(names->begin(), names->end(), name));
  }
};

struct Compiler {
  // Innermost last; a deque, so a context stays put while nested ones come and go.
  std::deque<FnContext> contexts;
  std::vector<std::optional<CompiledFunction>> functions;  // empty: a reserved slot not yet filled
  std::unordered_map<std::string, uint64_t> fn_slots;
  std::unordered_map<std::string, size_t> fn_slot_params;  // the parameter count of each slot's function
  std::unordered_set<std::string> global_names;
  std::unordered_set<std::string> written_names;
  // Names a function or lambda may assign, or assign a field or element of: only their
  // code runs in the middle of a statement, while the arguments of a call run. Found
  // when first asked (`written_by_function`), from the program and the known globals.
  std::optional<std::unordered_set<std::string>> written_by_functions;
  const std::vector<Stmt>* program = nullptr;
  const std::unordered_set<std::string>* known_globals = nullptr;
  std::unordered_set<std::string> variant_names;
  std::unordered_map<std::string, FieldNamesRef> variant_fields;
  // Code the tree-walker would run (a module's, an async or attributed function's and
  // what is nested in them) looks a bare name in a pattern up when its match runs. Such
  // code settles at compile time only what cannot change by then: the variants in
  // `settled_variants` (the builtins, and what a top-level `type` above declares) and
  // the fields in `settled_fields` (of those declared once). A name a `type` of the
  // program declares elsewhere (`later_variants`) is asked of the running program, and
  // the arm compiles once for each answer.
  bool variants_at_run_time = false;
  std::unordered_set<std::string> settled_variants;
  std::unordered_map<std::string, FieldNamesRef> settled_fields;
  std::unordered_set<std::string> later_variants;
  std::unordered_set<std::string> declared_again;  // variants that two `type`s declare
  // Variants an import may bring (see `compile_program`): in any code, a bare name among
  // them that nothing settles is asked of the running program.
  const std::unordered_set<std::string>* imported_variants = nullptr;
  size_t arm_copies = 1;  // copies made of the code being compiled by the arms around it
  // The natives that calls by name may cache, null when none may; a name the program
  // binds anywhere is never one of them.
  const std::unordered_set<std::string_view>* cached_natives = nullptr;
  std::unordered_set<std::string> bound_names;
  TopLevelSlots top_slots;
  SourceFileRef file;  // given to every chunk
  PackageContextRef package;  // given to every chunk
};

inline FnContext& ctx(Compiler& c) { return c.contexts.back(); }
bool written_by_function(Compiler& c, const std::string& name);
// Whether a call of the global `name` may go through a cache of the builtin.
inline bool cached_builtin(const Compiler& c, std::string_view name) {
  return c.cached_natives && c.cached_natives->contains(name) && !c.bound_names.contains(std::string(name));
}
// A module's code, which has a file: its re-exports pass exports on. In the program's own
// file `export ... from` is nothing and `export import` an `import`.
inline bool compiling_module(const Compiler& c) { return c.file != nullptr; }
// The main function's context alone, at its top scope.
inline bool top_level_position(const Compiler& c) {
  return c.contexts.size() == 1 && c.contexts.back().scope_depth == 0;
}
// Where a `let` of `name` binds a named global instead of a local slot.
inline bool global_binding(const Compiler& c, const std::string& name) {
  return top_level_position(c) && !c.top_slots.contains(name);
}

inline void set_position(Chunk& chunk, Span span) { chunk.current_position = Position{span.line, span.col}; }
uint64_t add_name_constant(Chunk& chunk, std::string_view name);
void emit_load_null(Chunk& chunk);
// The value on top becomes local `name` of the innermost frame, in a cell when a closure
// there may reach it; returns its slot.
size_t declare_local_value(Compiler& c, Chunk& chunk, std::string name, bool mutable_);

// --- statements (compile_stmt.cpp) ------------------------------------------------
CompileStatus compile_statements(Compiler& c, Chunk& chunk, const std::vector<Stmt>& stmts);
// True when the statement left one value on the stack.
Expected<bool> compile_statement(Compiler& c, Chunk& chunk, const Stmt& stmt);
CompileStatus compile_expr_for_effect(Compiler& c, Chunk& chunk, const Expr& expr);
// The conditional forward jump of a test, fused with a just-emitted comparison when it
// can be; the index to patch.
size_t emit_jump_if_false(Compiler& c, Chunk& chunk);

struct UpvalueRef {
  uint64_t index = 0;
  bool mutable_ = false;
};
// A variable of an enclosing function, reached through the upvalue chain.
Expected<std::optional<UpvalueRef>> resolve_upvalue(Compiler& c, std::string_view name);
CompileStatus compile_to_temp(Compiler& c, Chunk& chunk, const Expr& expr);

// --- expressions (compile_expr.cpp) -------------------------------------------------
CompileStatus compile_expr(Compiler& c, Chunk& chunk, const Expr& expr);
// A name that is neither a local of the innermost function nor captured.
Expected<bool> is_global_name(Compiler& c, std::string_view name);

// --- assignment (compile_assign.cpp) ----------------------------------------------------
CompileStatus compile_let_destructure(Compiler& c, Chunk& chunk, const StmtKind::LetDestructure& stmt);
CompileStatus compile_assign(Compiler& c, Chunk& chunk, const StmtKind::Assign& stmt);

// --- functions (compile_fn.cpp) -------------------------------------------------------------
// The function's index in the table (the reserved slot when `reuse`). `attrs` are a
// `fn` statement's attributes (null for none): its contracts are checked around the body.
Expected<uint64_t> compile_function(Compiler& c, bool reuse, uint64_t slot, std::string name,
                                    const std::vector<Param>& params, const Expr& body,
                                    const std::vector<FnAttr>* attrs, bool is_async);
CompileStatus compile_fn_statement(Compiler& c, Chunk& chunk, const StmtKind::Fn& fn);
CompileStatus compile_lambda(Compiler& c, Chunk& chunk, const ExprKind::Lambda& lambda);
Expected<std::vector<AstCapture>> collect_ast_captures(Compiler& c);
// Leaves the try constructs above `depth`: their handlers, caught errors and finally
// blocks, as `return`, `break` and `continue` must.
CompileStatus emit_try_exits(Compiler& c, Chunk& chunk, size_t depth);
void emit_call_by_name(Compiler& c, Chunk& chunk, std::string_view name, uint64_t name_constant, uint64_t argc);

// --- loops and templates (compile_loops.cpp) ----------------------------------------------
CompileStatus compile_while(Compiler& c, Chunk& chunk, const ExprKind::While& node);
CompileStatus compile_loop(Compiler& c, Chunk& chunk, const ExprKind::Loop& node);
CompileStatus compile_for(Compiler& c, Chunk& chunk, const ExprKind::For& node);
CompileStatus compile_range_for(Compiler& c, Chunk& chunk, const std::string& var, const Expr& start,
                                const Expr& end, bool inclusive, uint8_t call_form, const Expr& body);
CompileStatus compile_template(Compiler& c, Chunk& chunk, const ExprKind::TemplateString& node);

// --- matching and try (compile_pattern.cpp, compile_try.cpp) ----------------------------
// `variants`: of the names asked of the running program, those it answered are variants.
Pattern compile_pattern(const Compiler& c, const Pattern& pattern, const std::vector<std::string>& variants = {});
std::vector<std::string> pattern_binding_names(const Pattern& pattern);
VariantMap pattern_variant_map(const Pattern& pattern,
                               const std::unordered_map<std::string, FieldNamesRef>& variant_fields);
// How a top-level `type` changes what code compiled after it may take as settled.
void settle_variants(Compiler& c, const TypeDecl& decl);
CompileStatus compile_match(Compiler& c, Chunk& chunk, const ExprKind::Match& node);
CompileStatus compile_try(Compiler& c, Chunk& chunk, const ExprKind::TryCatch& node);

}  // namespace vemo
