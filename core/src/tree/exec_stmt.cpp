// Statement execution: bindings, declarations, exports and the control-flow signals.
#include <mutex>
#include <shared_mutex>
#include <variant>

#include "parser/visit.h"
#include "runtime/destructure.h"
#include "tree/eval_kinds.h"
#include "modules/import.h"
#include "modules/module_loader.h"
#include "runtime/native_registry.h"
#include "runtime/type_decl.h"
#include "parser/ast.h"

namespace vemo {
namespace {

// Runs the statements of a block in order against the evaluator's current scope. `exec_statement`
// hands each one to `exec_one`, which picks a helper by the kind of statement. A value lets the
// block go on, while any signal (error, return, break or continue) ends it at once and goes to the
// caller. The helpers that define names finish evaluating before they take the scope's lock,
// because evaluation can lock the same scope, as a `match` does to look up variants.
void define_in(Evaluator& ev, const std::string& name, Value v, bool is_mutable) {
  std::unique_lock lock(ev.scope->lock);
  if (is_mutable) {
    define_mutable(*ev.scope, name, std::move(v));
  } else {
    define_immutable(*ev.scope, name, std::move(v));
  }
}

[[gnu::noinline]] Outcome exec_let_destructure(Evaluator& ev, const StmtKind::LetDestructure& s) {
  VEMO_TRY(v, eval_expr_result(ev, *s.value));
  // The number of names goes along with the value, and a failure returns before any name is
  // defined.
  auto items = destructure_list(std::move(v), s.names.size());
  if (!items) return error_outcome(std::move(items).error());
  // One lock covers all the names, so a reader that takes it never sees only some of them bound.
  std::unique_lock lock(ev.scope->lock);
  for (size_t i = 0; i < s.names.size(); ++i) {
    if (s.mutable_) {
      define_mutable(*ev.scope, s.names[i], std::move(items.value()[i]));
    } else {
      define_immutable(*ev.scope, s.names[i], std::move(items.value()[i]));
    }
  }
  return Value::null();
}

// The exported names collect in a list kept in the scope itself. Reading, extending and storing it
// happen under one lock, so two exports cannot overwrite each other: ["a"] followed by an export
// of `b` gives ["a", "b"]. A name exported twice is listed twice.
[[gnu::noinline]] void record_exports(Evaluator& ev, const Stmt& stmt) {
  std::vector<std::string> names = defined_names(stmt);
  std::unique_lock lock(ev.scope->lock);
  std::vector<Value> list;
  if (auto existing = get_variable(*ev.scope, "__exports__"); existing && existing->is_list()) {
    list = existing->as_list();
  }
  for (auto& n : names) list.push_back(Value::string(std::move(n)));
  define_mutable(*ev.scope, "__exports__", Value::list(std::move(list)));
}

// Success yields null rather than the bound value, and a signal from the expression leaves the
// name undefined.
[[gnu::noinline]] Outcome exec_let(Evaluator& ev, const std::string& name, const Expr& value, bool is_mutable) {
  Outcome o = eval_expr_result(ev, value);
  if (o.is_value()) {
    define_in(ev, name, o.take_value(), is_mutable);
    return Value::null();
  }
  return o;
}

[[gnu::noinline]] Outcome exec_fn(Evaluator& ev, const StmtKind::Fn& s) {
  // The binding is immutable, and the function value is complete before `define_in` takes the
  // lock.
  define_in(ev, s.name, make_function_value(ev, s.params, &s.attrs, *s.body, s.async_, &s.name), false);
  return Value::null();
}

[[gnu::noinline]] Outcome exec_type(Evaluator& ev, const StmtKind::TypeDef& s) {
  TypeDecl decl = make_type_decl(s);
  std::unique_lock lock(ev.scope->lock);
  declare_type(*ev.scope, decl);
  return Value::null();
}

// `return` and `break` with their optional value.
[[gnu::noinline]] Outcome exec_jump(Evaluator& ev, const ExprPtr& value, bool is_return) {
  if (!value) return is_return ? Signal::ret(Value::null()) : Signal::brk(Value::null());
  Outcome o = eval_expr_result(ev, *value);
  // A signal from the operand replaces the jump: if the operand of `return` fails, the error goes
  // out and no return happens.
  if (!o.is_value()) return o;
  return is_return ? Signal::ret(o.take_value()) : Signal::brk(o.take_value());
}

// The importing code's own: its scope, its directory and its file.
ImportSite import_site(const Evaluator& ev) { return ImportSite{ev.scope, ev.module_dir, ev.file}; }

[[gnu::noinline]] Outcome exec_import_stmt(Evaluator& ev, const StmtKind::Import& s, const Span& span) {
  Outcome o = exec_import(import_site(ev), s.path, s.items, s.alias);
  if (!o.is_value() && o.signal().is_error()) {
    // A reference into `o`, so the changes made through it are in the outcome returned below.
    EvalError& err = o.signal().err();
    place_import(err.cause, Position{span.line, span.col}, ev.file);
    // An import of the main file that failed itself (a missing file or export, a module
    // that does not parse) is placed at the import; a module's own failure is shown
    // among the calls of its error, and an import inside a module at that module's.
    if (!err.cause && !ev.file) stamp_error(ev, o.signal(), span);
  }
  return o;
}

[[gnu::noinline]] Outcome exec_reexport_stmt(Evaluator& ev, const StmtKind::ReExport& s) {
  // `named` is null for every form of `names` other than an explicit list, and the null is passed
  // on.
  const auto* named = std::get_if<ImportItems::Named>(&s.names);
  return exec_reexport(import_site(ev), s.source, named ? &named->items : nullptr);
}

// A statement's own failure (a store, a destructuring) is placed at the statement, as the
// machine places it; what its expressions raise is placed already.
Outcome placed_at(Evaluator& ev, Outcome o, const Span& span) {
  // Return, break and continue signals pass through here as well as errors. With nested statements
  // the innermost one stamps first, and its position stays.
  if (!o.is_value()) [[unlikely]] stamp_error(ev, o.signal(), span);
  return o;
}

Outcome exec_one(Evaluator& ev, const Stmt& stmt) {
  const StmtKind& k = stmt.kind;
  // The case numbers are the positions of the alternatives in `StmtKind`. Reordering them makes
  // `std::get` throw on a mismatch, and a new one without a case would fall through to null and do
  // nothing.
  switch (k.index()) {
    case 0: {
      const auto& s = std::get<StmtKind::Let>(k);
      return placed_at(ev, exec_let(ev, s.name, *s.value, s.mutable_), stmt.span);
    }
    case 1: {
      const auto& s = std::get<StmtKind::Const>(k);
      return placed_at(ev, exec_let(ev, s.name, *s.value, false), stmt.span);
    }
    case 2: return placed_at(ev, exec_let_destructure(ev, std::get<StmtKind::LetDestructure>(k)), stmt.span);
    case 3: return exec_fn(ev, std::get<StmtKind::Fn>(k));
    case 4: return placed_at(ev, exec_type(ev, std::get<StmtKind::TypeDef>(k)), stmt.span);
    case 5: return exec_import_stmt(ev, std::get<StmtKind::Import>(k), stmt.span);
    case 6: return exec_reexport_stmt(ev, std::get<StmtKind::ReExport>(k));
    case 7: return exec_export_import(import_site(ev), std::get<StmtKind::ExportImport>(k).path);
    case 8: {
      const auto& s = std::get<StmtKind::Assign>(k);
      return placed_at(ev, exec_assign(ev, s.target, *s.value), stmt.span);
    }
    case 9: return eval_expr_result(ev, *std::get<StmtKind::Expr>(k).expr);
    case 10: return exec_jump(ev, std::get<StmtKind::Return>(k).value, true);
    case 11: return exec_jump(ev, std::get<StmtKind::Break>(k).value, false);
    case 12: return Signal::cont();
  }
  return Value::null();
}

}  // namespace

Outcome exec_statement(Evaluator& ev, const std::vector<Stmt>& stmts) {
  // An empty block yields this null. Otherwise the last statement decides: `5` followed by a `let`
  // gives null, not 5.
  Value last;
  for (const Stmt& stmt : stmts) {
    Outcome o = exec_one(ev, stmt);
    if (!o.is_value()) return o;
    last = o.take_value();
    // Reached only after the statement succeeded, so a failed one exports nothing.
    if (stmt.exported) record_exports(ev, stmt);
  }
  return last;
}

}  // namespace vemo
