// Program compilation: the pre-pass that settles how names compile, then the code.
#include "compiler/compiler.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "compiler/compiler_state.h"
#include "compiler/syntax_walk.h"
#include "parser/import_names.h"
#include "parser/visit.h"
#include "runtime/builtins/registry.h"
#include "bytecode/verifier.h"

namespace vemo {
namespace {

// What the pre-pass knows of the builtins, from the registry's own tables; the same
// for every compilation.
struct BuiltinFacts {
  std::unordered_set<std::string_view> natives;
  std::unordered_map<std::string, FieldNamesRef> variant_fields;
  std::unordered_set<std::string> variant_names;
};

const BuiltinFacts& builtin_facts() {
  static const BuiltinFacts facts = [] {
    BuiltinFacts f;
    f.natives.insert(builtin_native_names().begin(), builtin_native_names().end());
    for (const BuiltinTypedef& type : builtin_typedefs()) {
      for (const BuiltinVariant& v : type.variants) {
        f.variant_names.emplace(v.name);
        f.variant_fields.emplace(std::string(v.name), std::make_shared<const std::vector<std::string>>(v.fields));
      }
    }
    return f;
  }();
  return facts;
}


// What tree-walker code may take as settled before any `type` of the program runs: the
// builtins' variants, and the fields of those the program does not declare again; a
// session's earlier types are declared too. Every other variant the program declares
// is asked of the running program until a top-level `type` above settles it. A session
// cannot know what its later entries declare, so there every bare name of a pattern is
// asked.
void settle_known_variants(Compiler& c, const std::vector<Stmt>& stmts, const BuiltinFacts& builtins,
                           const std::unordered_set<std::string>& known_types, bool session) {
  std::unordered_set<std::string> declared, bare;
  bool tree_walker_code = c.variants_at_run_time;
  for (const Stmt& s : stmts) {
    walk_syntax(&s, Overloaded{
                        [&](const Stmt& t) {
                          if (auto* fn = std::get_if<StmtKind::Fn>(&t.kind); fn && (fn->async_ || !fn->attrs.empty()))
                            tree_walker_code = true;
                          auto* def = std::get_if<StmtKind::TypeDef>(&t.kind);
                          if (!def) return;
                          for (const auto& variant : def->variants)
                            if (!declared.insert(variant.first).second) c.declared_again.insert(variant.first);
                        },
                        [&](const Expr& e) {
                          if (auto* lambda = std::get_if<ExprKind::Lambda>(&e.kind); lambda && lambda->async_)
                            tree_walker_code = true;
                        },
                        [&](const Pattern& p) {
                          if (auto* id = std::get_if<Pattern::Identifier>(&p); id && session) bare.insert(id->name);
                        },
                        [](const auto&) {},
                    });
  }
  // Only such code reads what follows: a program without it copies nothing.
  if (!tree_walker_code) return;
  c.settled_variants = builtins.variant_names;
  c.settled_variants.insert(known_types.begin(), known_types.end());
  for (const auto& [name, fields] : builtins.variant_fields)
    if (!declared.contains(name)) c.settled_fields.emplace(name, fields);
  for (const std::string& name : declared)
    if (!c.settled_variants.contains(name)) c.later_variants.insert(name);
  for (const std::string& name : bare)
    if (!c.settled_variants.contains(name)) c.later_variants.insert(name);
}

// The names an import or re-exporting import binds when it runs.
void add_imported_names(const Stmt& stmt, std::unordered_set<std::string>& names) {
  if (auto* s = std::get_if<StmtKind::Import>(&stmt.kind)) {
    if (s->items.empty()) {
      names.insert(s->alias ? *s->alias : import_binding_name(s->path));
    } else {
      for (const auto& [name, alias] : s->items) names.insert(alias ? *alias : name);
    }
  }
  if (auto* s = std::get_if<StmtKind::ExportImport>(&stmt.kind)) names.insert(import_binding_name(s->path));
}

// The names a top-level statement binds as globals: by `let`, `const`, `fn`, an import,
// destructuring or an assignment.
void add_bound_names(const Stmt& stmt, std::unordered_set<std::string>& names) {
  if (auto* s = std::get_if<StmtKind::Let>(&stmt.kind)) names.insert(s->name);
  if (auto* s = std::get_if<StmtKind::Const>(&stmt.kind)) names.insert(s->name);
  if (auto* s = std::get_if<StmtKind::Fn>(&stmt.kind)) names.insert(s->name);
  if (auto* s = std::get_if<StmtKind::LetDestructure>(&stmt.kind)) names.insert(s->names.begin(), s->names.end());
  if (auto* s = std::get_if<StmtKind::Assign>(&stmt.kind)) {
    if (auto* n = std::get_if<AssignTarget::Name>(&s->target)) names.insert(n->name);
    if (auto* d = std::get_if<AssignTarget::Destructure>(&s->target)) names.insert(d->names.begin(), d->names.end());
  }
  add_imported_names(stmt, names);
}

#ifdef VEMO_DEBUG_CHECKS
// Every chunk the compiler makes keeps the stack accounting of the opcode table.
std::optional<std::string> check_compiled_code(const Chunk& main, const FunctionTable& table) {
  auto check = [&](const Chunk& chunk, uint64_t params) -> std::optional<std::string> {
    auto problem = verify_chunk(chunk, table.size());
    if (!problem) problem = verify_stack_heights(chunk, params);
    if (!problem) return std::nullopt;
    return "compiler internal error: malformed chunk" + (chunk.name.empty() ? "" : " of '" + chunk.name + "'") +
           ": " + *problem;
  };
  if (auto problem = check(main, 0)) return problem;
  for (const CompiledFunction& f : table)
    if (auto problem = check(*f.chunk, f.param_count)) return problem;
  return std::nullopt;
}
#endif

// Reserved slots, global and written names, the main frame's kind.
void pre_pass(Compiler& c, const std::vector<Stmt>& stmts, const std::unordered_set<std::string>& known_globals,
              ReachedLocals& main_cells) {
  for (const Stmt& s : stmts) {
    auto* fn = std::get_if<StmtKind::Fn>(&s.kind);
    // A call of an async function starts a task, which a call through its slot would not.
    if (fn && !fn->async_ && !fn_stays_on_tree_walker(*fn) && !c.fn_slots.contains(fn->name)) {
      c.fn_slots.emplace(fn->name, c.fn_slots.size());
      c.fn_slot_params.emplace(fn->name, fn->params.size());
    }
  }
  // Every name the program binds at top level is that global at every call and write.
  for (const Stmt& s : stmts) add_bound_names(s, c.global_names);
  c.global_names.insert(known_globals.begin(), known_globals.end());

  // A binding made when a statement runs may replace a function, a variant's constructor
  // or a builtin of the same name: such names are never taken as settled. A session's
  // earlier snippets bound its known globals the same way.
  for (const Stmt& s : stmts) collect_written_names(s, c.written_names);
  c.written_names.insert(known_globals.begin(), known_globals.end());
  std::unordered_set<std::string> fn_seen;
  for (const Stmt& s : stmts) {
    if (auto* x = std::get_if<StmtKind::Let>(&s.kind)) c.written_names.insert(x->name);
    if (auto* x = std::get_if<StmtKind::Const>(&s.kind)) c.written_names.insert(x->name);
    add_imported_names(s, c.written_names);
    if (auto* x = std::get_if<StmtKind::Fn>(&s.kind)) {
      if (fn_seen.contains(x->name)) c.written_names.insert(x->name);
      fn_seen.insert(x->name);
    }
  }

  // Defining a type binds its variants: a function of the same name is rebound then.
  std::unordered_set<std::string> variants;
  for (const Stmt& s : stmts) collect_variant_names(s, variants);
  for (const std::string& v : variants)
    if (c.fn_slots.contains(v)) c.written_names.insert(v);

  // The top-level statements' own names are globals; only what is nested in them can
  // be a local of the main frame.
  std::vector<const Expr*> roots;
  for (const Stmt& s : stmts) {
    if (std::holds_alternative<StmtKind::Fn>(s.kind)) continue;
    for (const Expr* child : stmt_children(s)) roots.push_back(child);
  }
  main_cells = locals_reached_by_closures(roots, {});
}

// The top-level variables of a program with functions that can live in slots: those no
// function or lambda names, that no `fn`, type or variant shares a name with. The names
// one destructuring binds go together.
std::unordered_set<std::string> top_level_slot_names(const Compiler& c, const std::vector<Stmt>& stmts) {
  std::unordered_set<std::string> kept_global = names_in_closures(stmts);
  for (const Stmt& s : stmts) {
    collect_variant_names(s, kept_global);
    if (auto* x = std::get_if<StmtKind::Fn>(&s.kind)) kept_global.insert(x->name);
    if (auto* x = std::get_if<StmtKind::TypeDef>(&s.kind)) kept_global.insert(x->name);
  }
  kept_global.insert(c.variant_names.begin(), c.variant_names.end());

  std::unordered_set<std::string> slots;
  std::vector<const std::vector<std::string>*> destructured;
  for (const Stmt& s : stmts) {
    if (auto* x = std::get_if<StmtKind::Let>(&s.kind)) slots.insert(x->name);
    if (auto* x = std::get_if<StmtKind::Const>(&s.kind)) slots.insert(x->name);
    if (auto* x = std::get_if<StmtKind::Assign>(&s.kind))
      if (auto* n = std::get_if<AssignTarget::Name>(&x->target)) slots.insert(n->name);
    if (auto* x = std::get_if<StmtKind::LetDestructure>(&s.kind)) {
      slots.insert(x->names.begin(), x->names.end());
      destructured.push_back(&x->names);
    }
  }
  for (const std::string& name : kept_global) slots.erase(name);
  for (bool changed = true; changed;) {
    changed = false;
    for (const std::vector<std::string>* names : destructured) {
      bool together = true;
      for (const std::string& name : *names) together = together && slots.contains(name);
      if (together) continue;
      for (const std::string& name : *names) changed = slots.erase(name) > 0 || changed;
    }
  }
  return slots;
}

}  // namespace

Expected<Program> compile_program(const std::vector<Stmt>& stmts, const std::unordered_set<std::string>& known_globals,
                                  const std::unordered_set<std::string>& known_types, bool allow_top_level_locals,
                                  SourceFileRef file, PackageContextRef package,
                                  const std::unordered_set<std::string>& imported_variants) {
  Compiler c;
  c.program = &stmts;
  c.known_globals = &known_globals;
  c.imported_variants = &imported_variants;
  std::optional<UncheckedCode> unchecked;
  if (file) unchecked.emplace();
  // A module's code is all the tree-walker's.
  c.variants_at_run_time = file != nullptr;
  const BuiltinFacts& builtins = builtin_facts();
  settle_known_variants(c, stmts, builtins, known_types, !allow_top_level_locals && !file);
  // Tree-walker code asks the running program about imported variants as about later ones.
  std::unordered_set<std::string> asked_later = c.later_variants;
  for (const std::string& name : imported_variants)
    if (!c.settled_variants.contains(name)) asked_later.insert(name);
  LaterVariants later(asked_later);
  c.file = std::move(file);
  c.package = std::move(package);
  ReachedLocals main_cells;
  pre_pass(c, stmts, known_globals, main_cells);

  c.variant_names = builtins.variant_names;
  c.variant_fields = builtins.variant_fields;
  c.variant_names.insert(known_types.begin(), known_types.end());

  c.functions.resize(c.fn_slots.size());
  const bool main_celled = main_cells.any();
  c.contexts.push_back(new_fn_context(std::move(main_cells), 0));

  // Builtins the program never rebinds are called through a per-instruction cache. A
  // session's snippets are left without it: their code outlives the snippet, and a
  // later snippet may rebind any builtin.
  std::unordered_set<std::string>& bound = c.bound_names;
  bound = c.written_names;
  bool std_imports_only = true;
  for (const Stmt& s : stmts) {
    add_bound_names(s, bound);
    // A type definition anywhere binds its variants as globals when it runs.
    collect_variant_names(s, bound);
    if (auto* imp = std::get_if<StmtKind::Import>(&s.kind);
        imp && !imports_std_module(imp->path))
      std_imports_only = false;
    // A module's `export import` asks the standard library first; the program's is an import.
    if (auto* imp = std::get_if<StmtKind::ExportImport>(&s.kind);
        imp && !(compiling_module(c) ? is_std_module_path(imp->path) : imports_std_module(imp->path)))
      std_imports_only = false;
  }
  if (std_imports_only && known_globals.empty() && allow_top_level_locals) c.cached_natives = &builtins.natives;

  if (allow_top_level_locals) {
    ProgramFeatures features;
    for (const Stmt& s : stmts) scan_program_features(s, features);
    const bool imports = features.import || (features.reexport && compiling_module(c));
    if (!features.exported && !imports && !features.ai && !features.py) {
      if (!features.function) {
        c.top_slots.all = true;
      } else if (!features.attributes) {
        std::unordered_set<std::string> slots = top_level_slot_names(c, stmts);
        if (!slots.empty()) {
          std::vector<std::string> sorted(slots.begin(), slots.end());
          std::sort(sorted.begin(), sorted.end());
          c.top_slots.names = std::make_shared<const std::vector<std::string>>(std::move(sorted));
        }
      }
    }
  }

  Chunk main;
  main.file = c.file;
  main.package = c.package;
  // Like every frame with cells, the main frame then starts by boxing its (zero)
  // parameters: the machine reads that as the sign of a frame whose cells closures may hold.
  if (main_celled) emit(main, Op::BoxLocals, 0);
  if (auto err = compile_statements(c, main, stmts)) return error_text(std::move(*err));
  emit(main, Op::ReturnValue);
  main.declared_names.assign(ctx(c).declared.begin(), ctx(c).declared.end());

  auto table = std::make_shared<FunctionTable>();
  table->reserve(c.functions.size());
  for (auto& entry : c.functions) {
    if (!entry) return error_text("compiler internal error: every reserved fn slot is filled during compilation");
    table->push_back(std::move(*entry));
  }
#ifdef VEMO_DEBUG_CHECKS
  if (auto problem = check_compiled_code(main, *table)) return error_text(std::move(*problem));
#endif
  return Program{std::make_shared<const Chunk>(std::move(main)), std::move(table)};
}

bool written_by_function(Compiler& c, const std::string& name) {
  if (!c.written_by_functions) {
    c.written_by_functions = names_assigned_in_closures(*c.program);
    // A session's earlier snippets may hold functions that assign its globals.
    c.written_by_functions->insert(c.known_globals->begin(), c.known_globals->end());
  }
  return c.written_by_functions->contains(name);
}

uint64_t add_name_constant(Chunk& chunk, std::string_view name) { return add_constant(chunk, Value::string(name)); }

void emit_load_null(Chunk& chunk) { emit(chunk, Op::LoadConst, add_constant(chunk, Value())); }

size_t declare_local_value(Compiler& c, Chunk& chunk, std::string name, bool mutable_) {
  const bool celled = ctx(c).cells.contains(name);
  if (celled) emit(chunk, Op::MakeCell);
  declare_local(ctx(c), std::move(name), mutable_, celled);
  return ctx(c).locals.size() - 1;
}

}  // namespace vemo
