/*
 * Answers questions about the syntax tree that the compiler needs settled before it emits code.
 * One group finds which locals closures may reach, so that those can live in cells. Another
 * decides whether a function must stay on the tree-walker, by looking for constructs that rule out
 * compiling it or would copy match arms too often. The rest gathers names and program features.
 * The answers come from `walk_syntax` visitors, some with a second visitor that undoes on leaving
 * a node what was counted on entering it. Two thread-local settings, installed by scoped objects,
 * influence the tree-walker decision, and through it the closure analysis.
 */
#include "compiler/syntax_walk.h"

#include <unordered_map>
#include <utility>
#include <variant>

#include "parser/ast.h"
#include "parser/visit.h"

namespace vemo {
namespace {

// The expressions among a node's children; a sql block's holes count as its own.
std::vector<const Expr*> child_exprs(SyntaxNode node) {
  // Only direct children are gathered, so a caller that wants the whole subtree has to recurse.
  std::vector<SyntaxNode> children;
  append_children(node, children);
  std::vector<const Expr*> out;
  for (const SyntaxNode& child : children) {
    if (auto* e = std::get_if<const Expr*>(&child)) out.push_back(*e);
    if (auto* part = std::get_if<const SqlPart*>(&child))
      if (auto* hole = std::get_if<SqlPart::Param>(*part)) out.push_back(hole->expr.get());
  }
  return out;
}

}  // namespace

std::vector<const Expr*> stmt_children(const Stmt& stmt) { return child_exprs(&stmt); }

std::vector<const Expr*> expr_children(const Expr& expr) { return child_exprs(&expr); }

// Adds to `names` without clearing it, so one set can gather variants over many statements. Type
// definitions nested inside the statement are found too.
void collect_variant_names(const Stmt& stmt, std::unordered_set<std::string>& names) {
  walk_syntax(&stmt, Overloaded{
                         [&](const Stmt& s) {
                           if (auto* t = std::get_if<StmtKind::TypeDef>(&s.kind))
                             for (const auto& variant : t->variants) names.insert(variant.first);
                         },
                         [](const auto&) {},
                     });
}

namespace {

bool is_loop(const Expr& e) {
  return std::holds_alternative<ExprKind::For>(e.kind) || std::holds_alternative<ExprKind::While>(e.kind) ||
         std::holds_alternative<ExprKind::Loop>(e.kind);
}

// Whether a `break` or `continue` under `root` is outside every loop of the function it
// is written in; with `returns`, whether a `return` of `root`'s own function is there.
bool has_stray_exit(SyntaxNode root, bool returns) {
  // Each closure gets its own counter because a loop around it does not make its `break` legal.
  // Inside one loop the stack is {1}; entering a lambda there makes it {1, 0}, so a `break`
  // directly in the lambda sees 0 and counts as stray.
  std::vector<size_t> loops{0};  // open loops, per function entered
  bool found = false;
  walk_syntax(root,
              Overloaded{
                  [&](const Expr& e) {
                    if (std::holds_alternative<ExprKind::Lambda>(e.kind)) loops.push_back(0);
                    if (is_loop(e)) ++loops.back();
                    return Walk::Descend;
                  },
                  [&](const Stmt& s) {
                    if (std::holds_alternative<StmtKind::Fn>(s.kind)) loops.push_back(0);
                    const bool exits = std::holds_alternative<StmtKind::Break>(s.kind) ||
                                       std::holds_alternative<StmtKind::Continue>(s.kind);
                    // A stack of size 1 means no closure has been entered, so a `return` belonging
                    // to a nested lambda or `fn` is ignored.
                    const bool leaves =
                        returns && loops.size() == 1 && std::holds_alternative<StmtKind::Return>(s.kind);
                    if ((exits && loops.back() == 0) || leaves) {
                      found = true;
                      return Walk::Stop;
                    }
                    return Walk::Descend;
                  },
                  [](const auto&) { return Walk::Descend; },
              },
              Overloaded{
                  [&](const Expr& e) {
                    // Mirrors the entry step exactly; a missed pop or decrement would charge later
                    // siblings to the wrong function or loop.
                    if (std::holds_alternative<ExprKind::Lambda>(e.kind)) loops.pop_back();
                    if (is_loop(e)) --loops.back();
                  },
                  [&](const Stmt& s) {
                    if (std::holds_alternative<StmtKind::Fn>(s.kind)) loops.pop_back();
                  },
                  [](const auto&) {},
              });
  return found;
}

// The names a statement declares in the scope it runs in.
void add_declared_names(const Stmt& s, std::unordered_set<std::string>& names) {
  if (auto* x = std::get_if<StmtKind::Let>(&s.kind)) names.insert(x->name);
  if (auto* x = std::get_if<StmtKind::Const>(&s.kind)) names.insert(x->name);
  if (auto* x = std::get_if<StmtKind::LetDestructure>(&s.kind)) names.insert(x->names.begin(), x->names.end());
  if (auto* x = std::get_if<StmtKind::Fn>(&s.kind)) names.insert(x->name);
  // A type definition declares its variants beside its own name, so a closure that uses a later
  // variant counts as a forward reference too.
  if (auto* x = std::get_if<StmtKind::TypeDef>(&s.kind)) {
    names.insert(x->name);
    for (const auto& variant : x->variants) names.insert(variant.first);
  }
}

std::unordered_set<std::string> identifiers_under(SyntaxNode root) {
  std::unordered_set<std::string> names;
  walk_syntax(root, Overloaded{
                        [&](const Expr& e) {
                          if (auto* id = std::get_if<ExprKind::Identifier>(&e.kind)) names.insert(id->name);
                        },
                        [](const auto&) {},
                    });
  return names;
}

// The names that closures under `root` read or assign, their fields and elements
// included (only assign, with `assigned_only`).
std::unordered_set<std::string> names_in_closures(SyntaxNode root, bool assigned_only = false) {
  std::unordered_set<std::string> names;
  // The number of closures open around the current node. Names are gathered only while it is above
  // zero, and nested closures keep it there until the outermost one is left.
  size_t depth = 0;
  auto is_closure = [](SyntaxNode n) {
    if (auto* e = std::get_if<const Expr*>(&n)) return std::holds_alternative<ExprKind::Lambda>((*e)->kind);
    if (auto* s = std::get_if<const Stmt*>(&n)) return std::holds_alternative<StmtKind::Fn>((*s)->kind);
    return false;
  };
  walk_syntax(root,
              Overloaded{
                  [&](const Expr& e) {
                    if (is_closure(&e)) ++depth;
                    if (auto* id = std::get_if<ExprKind::Identifier>(&e.kind); id && depth > 0 && !assigned_only)
                      names.insert(id->name);
                  },
                  [&](const Stmt& s) {
                    // Raised before the test below, so the `fn` statement itself is already
                    // treated as inside a closure.
                    if (is_closure(&s)) ++depth;
                    if (depth == 0) return;
                    each_assigned_name(s, [&](const std::string& name) { names.insert(name); });
                    // Storing to a field or element counts as assigning the variable at the root
                    // of the path.
                    if (const std::string* root = assigned_path_root(s)) names.insert(*root);
                  },
                  [](const auto&) {},
              },
              Overloaded{
                  [&](const Expr& e) { depth -= is_closure(&e) ? 1 : 0; },
                  [&](const Stmt& s) { depth -= is_closure(&s) ? 1 : 0; },
                  [](const auto&) {},
              });
  return names;
}

// A closure in a statement of `stmts` names what that statement (other than a `fn`
// naming itself) or a later one declares: the tree-walker finds the later binding when
// the closure runs, compiled code resolves the name where the closure is written.
bool names_a_later_declaration(const std::vector<Stmt>& stmts) {
  // Holds the last statement index that declares each name. A name declared at 0 and again at 2
  // maps to 2, so a closure in statement 1 that uses it is reported even though an earlier binding
  // exists.
  std::unordered_map<std::string, size_t> last;
  for (size_t i = 0; i < stmts.size(); ++i) {
    std::unordered_set<std::string> declared;
    add_declared_names(stmts[i], declared);
    for (const std::string& name : declared) last[name] = i;
  }
  for (size_t i = 0; i < stmts.size(); ++i) {
    auto* fn = std::get_if<StmtKind::Fn>(&stmts[i].kind);
    for (const std::string& name : names_in_closures(&stmts[i])) {
      auto at = last.find(name);
      // Names this list does not declare, or last declares before the closure, resolve the same
      // way in both engines. The closure's own parameters are not subtracted, so a parameter
      // spelled like a later declaration also gives true; that errs towards the tree-walker.
      if (at == last.end() || at->second < i) continue;
      // Only a `fn` statement may name itself. A `let` whose lambda uses the name being declared
      // still counts as a forward reference.
      if (at->second == i && fn && fn->name == name) continue;
      return true;
    }
  }
  return false;
}

// Each block is judged by its own statement list. A closure in an inner block that uses a name
// declared later in an outer one is caught at the outer block, because the names of a statement
// are gathered through its whole subtree.
bool has_forward_closure_reference(const Expr& body) {
  bool found = false;
  walk_syntax(&body, Overloaded{
                         [&](const Expr& e) {
                           auto* block = std::get_if<ExprKind::Block>(&e.kind);
                           if (block && names_a_later_declaration(block->stmts)) {
                             found = true;
                             return Walk::Stop;
                           }
                           return Walk::Descend;
                         },
                         [](const auto&) { return Walk::Descend; },
                     });
  return found;
}

// The walk returns false when a visitor stopped it, so the negation means that an import was
// found.
bool has_import(const Expr& body) {
  return !walk_syntax(&body, Overloaded{
                                 [](const Stmt& s) {
                                   return std::holds_alternative<StmtKind::Import>(s.kind) ||
                                                  std::holds_alternative<StmtKind::ExportImport>(s.kind)
                                              ? Walk::Stop
                                              : Walk::Descend;
                                 },
                                 [](const auto&) { return Walk::Descend; },
                             });
}

// The names a lambda may reach outside itself: every name read or written inside it, its
// own parameters left out (they hide the frame's names all through the lambda). False
// when something inside captures every visible local by itself.
bool add_reached_names(const Expr& lambda, const std::vector<Param>& params, std::unordered_set<std::string>& names) {
  // Only this lambda's parameters are left out. Names bound further inside, such as an inner
  // lambda's parameters, still go into the set, which may put a frame local in a cell without need
  // but cannot miss one.
  std::unordered_set<std::string> own;
  for (const Param& p : params) own.insert(p.name);
  auto reach = [&](const std::string& name) {
    if (!own.contains(name)) names.insert(name);
  };
  return walk_syntax(&lambda, Overloaded{
                                  [&](const Expr& e) {
                                    if (auto* id = std::get_if<ExprKind::Identifier>(&e.kind)) reach(id->name);
                                    auto* inner = std::get_if<ExprKind::Lambda>(&e.kind);
                                    // Stopping makes the walk return false, which tells the caller
                                    // to treat every local as reached.
                                    return inner && lambda_stays_on_tree_walker(*inner) ? Walk::Stop : Walk::Descend;
                                  },
                                  [&](const Stmt& s) {
                                    each_assigned_name(s, reach);
                                    auto* fn = std::get_if<StmtKind::Fn>(&s.kind);
                                    return fn && fn_stays_on_tree_walker(*fn) ? Walk::Stop : Walk::Descend;
                                  },
                                  [](const auto&) { return Walk::Descend; },
                              });
}

// Every name the frame's own code binds, closures' insides left out; false at a closure
// that takes every visible local or a nested `fn` (its name lives in a cell).
bool add_frame_names(const Expr& root, std::unordered_set<std::string>& bound, std::unordered_set<std::string>& reached) {
  bool whole = false;
  walk_syntax(&root, Overloaded{
                         [&](const Expr& e) {
                           if (auto* l = std::get_if<ExprKind::Lambda>(&e.kind)) {
                             if (lambda_stays_on_tree_walker(*l) || !add_reached_names(e, l->params, reached)) {
                               whole = true;
                               return Walk::Stop;
                             }
                             // Skipping the inside keeps the lambda's own bindings out of `bound`;
                             // what it uses has already gone into `reached`.
                             return Walk::Skip;
                           }
                           if (auto* f = std::get_if<ExprKind::For>(&e.kind)) bound.insert(f->vars.begin(), f->vars.end());
                           if (auto* t = std::get_if<ExprKind::TryCatch>(&e.kind); t && t->catch_var)
                             bound.insert(*t->catch_var);
                           return Walk::Descend;
                         },
                         [&](const Stmt& s) {
                           if (std::holds_alternative<StmtKind::Fn>(s.kind)) {
                             whole = true;
                             return Walk::Stop;
                           }
                           if (auto* x = std::get_if<StmtKind::Let>(&s.kind)) bound.insert(x->name);
                           if (auto* x = std::get_if<StmtKind::Const>(&s.kind)) bound.insert(x->name);
                           if (auto* x = std::get_if<StmtKind::LetDestructure>(&s.kind))
                             bound.insert(x->names.begin(), x->names.end());
                           // Assigned names count as bound too, alongside those from declarations.
                           each_assigned_name(s, [&](const std::string& name) { bound.insert(name); });
                           return Walk::Descend;
                         },
                         [&](const Pattern& p) {
                           // A bare name in a pattern is taken as a binding even though it might
                           // name a variant. A surplus name matters only if a closure reaches it
                           // as well.
                           if (auto* id = std::get_if<Pattern::Identifier>(&p)) bound.insert(id->name);
                           if (auto* st = std::get_if<Pattern::Struct>(&p))
                             for (const auto& field : st->fields) bound.insert(field.first);
                           if (auto* d = std::get_if<Pattern::Destructure>(&p))
                             for (const auto& field : d->fields) bound.insert(field.first);
                           return Walk::Descend;
                         },
                         [&](const TemplatePart& part) {
                           if (auto* f = std::get_if<TemplatePart::For>(&part)) bound.insert(f->var);
                           return Walk::Descend;
                         },
                         [](const auto&) { return Walk::Descend; },
                     });
  return !whole;
}

}  // namespace

// Returns the names that the frame binds and a closure reaches. With bound names {a, b} and
// reached names {b, c}, only b is returned. The sets are intersected after all roots are walked,
// since a closure in one root may use a name bound in another. If any root gives up, `all` is set
// and `names` stays empty, so callers must test `all` first. Null roots are skipped.
ReachedLocals locals_reached_by_closures(const std::vector<const Expr*>& roots, const std::vector<std::string>& params) {
  std::unordered_set<std::string> bound(params.begin(), params.end());
  std::unordered_set<std::string> reached;
  ReachedLocals out;
  for (const Expr* root : roots) {
    if (root && !add_frame_names(*root, bound, reached)) {
      out.all = true;
      return out;
    }
  }
  for (const std::string& name : reached) {
    if (bound.contains(name)) out.names.insert(name);
  }
  return out;
}

namespace {

bool has_type_statement(const Expr& root) {
  return !walk_syntax(&root, Overloaded{
                                 [](const Stmt& s) {
                                   return std::holds_alternative<StmtKind::TypeDef>(s.kind) ? Walk::Stop
                                                                                           : Walk::Descend;
                                 },
                                 [](const auto&) { return Walk::Descend; },
                             });
}

// The distinct bare names of an arm's pattern among `later`.
size_t later_names_in(const Pattern& pattern, const std::unordered_set<std::string>& later) {
  // Being a set, this counts a name once however often the pattern repeats it. The views point
  // into the syntax tree and are not kept after the call.
  std::unordered_set<std::string_view> names;
  walk_syntax(&pattern, Overloaded{
                            [&](const Pattern& p) {
                              auto* id = std::get_if<Pattern::Identifier>(&p);
                              if (id && later.contains(id->name)) names.insert(id->name);
                            },
                            [](const auto&) { return Walk::Skip; },
                        });
  return names.size();
}

// The most copies that compiling `root` makes of any part of it (at most one past
// `kMaxArmCopies`), counting every bare name among `later` as asked at run time.
size_t arm_copies(const Expr& root, const std::unordered_set<std::string>& later) {
  // Counts are capped here, so deep nesting cannot overflow the product.
  constexpr size_t kOver = kMaxArmCopies + 1;
  std::unordered_map<const void*, size_t> arm_parts;  // an arm's pattern and body: its versions
  // The top is the number of copies made of the node being visited. An arm with two later names
  // has 4 versions; an arm with three inside its body has 8, so that inner body is copied 32
  // times.
  std::vector<size_t> copies{1};
  size_t most = 1;
  auto enter = [&](const void* node) {
    // Parts are looked up by address, so this must be given the very node that was registered when
    // its `match` was entered.
    auto part = arm_parts.find(node);
    if (part == arm_parts.end()) return;
    copies.push_back(std::min(kOver, copies.back() * part->second));
    most = std::max(most, copies.back());
  };
  auto leave = [&](const void* node) {
    // Entries are never erased from `arm_parts`, so this test agrees with the one made on entry
    // and each push gets its pop.
    if (arm_parts.contains(node)) copies.pop_back();
  };
  walk_syntax(&root,
              Overloaded{
                  [&](const Expr& e) {
                    enter(&e);
                    if (auto* m = std::get_if<ExprKind::Match>(&e.kind)) {
                      for (const MatchArm& arm : m->arms) {
                        const size_t k = later_names_in(arm.pattern, later);
                        if (k == 0) continue;
                        // Each later name doubles the versions, for it may prove to be a variant
                        // or a plain binding at run time. The bound on k keeps the shift within
                        // range.
                        const size_t versions = k < 16 ? size_t{1} << k : kOver;
                        // Registered before the walk descends into the arms, so the pattern and
                        // body are recognised when reached. A guard is not registered and keeps
                        // the surrounding count.
                        arm_parts[&arm.pattern] = versions;
                        arm_parts[arm.body.get()] = versions;
                      }
                    }
                    return most > kMaxArmCopies ? Walk::Stop : Walk::Descend;
                  },
                  [&](const Pattern& p) { enter(&p); },
                  [](const auto&) {},
              },
              Overloaded{
                  [&](const Expr& e) { leave(&e); },
                  [&](const Pattern& p) { leave(&p); },
                  [](const auto&) {},
              });
  return most;
}

// Points at a set owned by whoever created the current `LaterVariants`, so that set must outlive
// the object. Null means none is installed on this thread.
thread_local const std::unordered_set<std::string>* t_later_variants = nullptr;

}  // namespace

// The former pointer is saved and put back by the destructor, so these objects may nest but must
// be destroyed in reverse order of creation.
LaterVariants::LaterVariants(const std::unordered_set<std::string>& names)
    : previous_(std::exchange(t_later_variants, &names)) {}
LaterVariants::~LaterVariants() { t_later_variants = previous_; }

// True when any one check finds a reason not to compile the function. Parameter defaults and
// contract conditions are examined for type statements and arm copies along with the body, as they
// are compiled with it. These checks look inside nested closures too, so a construct there can
// keep the outer function on the tree-walker.
bool stays_on_tree_walker(const std::vector<Param>& params, const std::vector<FnAttr>& attrs, const Expr& body) {
  if (!attrs.empty() && std::holds_alternative<ExprKind::Ai>(body.kind)) return true;
  std::vector<const Expr*> roots{&body};
  for (const Param& p : params)
    if (p.default_) roots.push_back(p.default_.get());
  for (const FnAttr& attr : attrs) {
    if (auto* r = std::get_if<FnAttr::Requires>(&attr)) roots.push_back(r->expr.get());
    if (auto* e = std::get_if<FnAttr::Ensures>(&attr)) roots.push_back(e->expr.get());
  }
  for (const Expr* root : roots) {
    if (has_type_statement(*root)) return true;
    if (t_later_variants && !t_later_variants->empty() && arm_copies(*root, *t_later_variants) > kMaxArmCopies)
      return true;
  }
  std::unordered_set<std::string> ensured;
  for (const FnAttr& attr : attrs) {
    const Expr* contract = nullptr;
    if (auto* r = std::get_if<FnAttr::Requires>(&attr)) contract = r->expr.get();
    if (auto* e = std::get_if<FnAttr::Ensures>(&attr)) {
      contract = e->expr.get();
      ensured.merge(identifiers_under(contract));
    }
    // A contract may not contain its own `return`, hence `true` here; the body is checked with
    // `false` below because returning from it is normal.
    if (contract && has_stray_exit(contract, true)) return true;
  }
  // A name used in an `ensures` condition and also declared anywhere in the body, nested functions
  // included, is enough to refuse. Names that only `requires` mentions are not considered.
  if (!ensured.empty()) {
    std::unordered_set<std::string> declared;
    walk_syntax(&body, Overloaded{
                           [&](const Stmt& s) { add_declared_names(s, declared); },
                           [](const auto&) {},
                       });
    for (const std::string& name : ensured)
      if (declared.contains(name)) return true;
  }
  return has_import(body) || has_stray_exit(&body, false) || has_forward_closure_reference(body);
}

namespace {
// While set, even plain lambdas and functions are examined in full by the two checks below.
thread_local bool t_unchecked_code = false;
}  // namespace

UncheckedCode::UncheckedCode() : previous_(std::exchange(t_unchecked_code, true)) {}
UncheckedCode::~UncheckedCode() { t_unchecked_code = previous_; }

// A lambda that is not async gets false without any walk unless unchecked code is being handled.
// It has no attributes to pass, so the contract checks drop out.
bool lambda_stays_on_tree_walker(const ExprKind::Lambda& lambda) {
  return (lambda.async_ || t_unchecked_code) && stays_on_tree_walker(lambda.params, {}, *lambda.body);
}

// Attributes alone are also reason to run the full check, since contracts are among them.
bool fn_stays_on_tree_walker(const StmtKind::Fn& fn) {
  return (fn.async_ || !fn.attrs.empty() || t_unchecked_code) && stays_on_tree_walker(fn.params, fn.attrs, *fn.body);
}

// Flags are only ever set, so one `features` object can be passed through all statements of a
// program in turn. A function with attributes, at whatever depth, sets both `function` and
// `attributes`.
void scan_program_features(const Stmt& stmt, ProgramFeatures& features) {
  walk_syntax(&stmt, Overloaded{
                         [&](const Stmt& s) {
                           if (s.exported) features.exported = true;
                           if (auto* fn = std::get_if<StmtKind::Fn>(&s.kind)) {
                             features.function = true;
                             if (!fn->attrs.empty()) features.attributes = true;
                           }
                           if (std::holds_alternative<StmtKind::Import>(s.kind) ||
                               std::holds_alternative<StmtKind::ExportImport>(s.kind))
                             features.import = true;
                           if (std::holds_alternative<StmtKind::ReExport>(s.kind)) features.reexport = true;
                         },
                         [&](const Expr& e) {
                           if (std::holds_alternative<ExprKind::PyCall>(e.kind)) features.py = true;
                           if (std::holds_alternative<ExprKind::Ai>(e.kind)) features.ai = true;
                           if (std::holds_alternative<ExprKind::Lambda>(e.kind)) features.function = true;
                         },
                         [](const auto&) {},
                     });
}

// Unlike `locals_reached_by_closures`, this does not filter by what a frame binds, so parameters
// and globals used in closures appear as well.
std::unordered_set<std::string> names_in_closures(const std::vector<Stmt>& stmts) {
  std::unordered_set<std::string> names;
  for (const Stmt& s : stmts) names.merge(names_in_closures(&s));
  return names;
}

// Leaves out names that closures merely read, keeping those whose value, field or element they
// store to.
std::unordered_set<std::string> names_assigned_in_closures(const std::vector<Stmt>& stmts) {
  std::unordered_set<std::string> names;
  for (const Stmt& s : stmts) names.merge(names_in_closures(&s, true));
  return names;
}

}  // namespace vemo
