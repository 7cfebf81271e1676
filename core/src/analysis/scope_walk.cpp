// The scope walk: one pass in source order over the whole file, keeping a stack of
// declared names, with the name checks and, at call, pipeline, struct, match and `ai`
// nodes, the call, field-type, exhaustiveness, credential and prompt checks.
#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>
#include <variant>

#include "analysis/walk_state.h"
#include "runtime/environment.h"
#include "runtime/typecheck.h"
#include "runtime/value.h"
#include "parser/visit.h"

namespace vemo {

// Builds the text pop_scope puts in an unused-name finding. A module import is described by its
// path alone, a named import by name and path. Form None gives an empty string, as such an entry
// is declared only so that lookups find it.
std::string ScopeEntry::message() const {
  const std::string n(name);
  switch (form) {
    case UnusedForm::Variable: return "'" + n + "' is assigned but never used";
    case UnusedForm::Function: return "function '" + n + "' is defined but never used";
    case UnusedForm::Param: return "parameter '" + n + "' is never used";
    case UnusedForm::NamedImport: return "imported '" + n + "' from '" + std::string(path) + "' is never used";
    case UnusedForm::ModuleImport: return "import '" + std::string(path) + "' is never used";
    case UnusedForm::None: break;
  }
  return {};
}

// Chooses the lint code and form that decide what happens if the name is still unused when its
// scope closes. The path is not set here, so an entry for an import needs its path filled in by
// the caller before message() is called.
ScopeEntry unused_entry(UnusedForm form, std::string_view name, uint32_t line) {
  ScopeEntry entry;
  entry.name = name;
  entry.line = line;
  switch (form) {
    case UnusedForm::Function: entry.code = lint::kUnusedFunction; break;
    case UnusedForm::Param: entry.code = lint::kUnusedParam; break;
    case UnusedForm::NamedImport:
    case UnusedForm::ModuleImport: entry.code = lint::kUnusedImport; break;
    default: entry.code = lint::kUnusedVariable; break;
  }
  // A leading underscore silences the unused report, but not for imports: `_tmp` declared as
  // Variable becomes None, while an imported `_tmp` keeps its form. The empty() test has to come
  // before name[0].
  const bool imported = form == UnusedForm::NamedImport || form == UnusedForm::ModuleImport;
  entry.form = (!imported && !name.empty() && name[0] == '_') ? UnusedForm::None : form;
  return entry;
}

// Covers builtins and names registered through add_known, but not the scope stack. Callers that
// care about local bindings must ask is_declared_locally first.
bool WalkState::is_known_name(std::string_view name) const {
  return builtins->contains(name) || file_names.count(name) > 0;
}

// False as soon as the name is in top_level_names, even if a builtin has it too, because the
// file's own definition then takes the builtin's place.
bool WalkState::is_unshadowed_builtin(std::string_view name) const {
  return top_level_names.count(name) == 0 && builtins->contains(name);
}

// The set answers lookups and the vector keeps first-seen order. Pushing only when the insert
// succeeded leaves each name in the vector once, and check_undefined_name relies on that order to
// break ties the same way on every run.
void WalkState::add_known(std::string_view name) {
  if (file_names.insert(name).second) file_names_in_order.push_back(name);
}

void WalkState::report(std::string_view code, std::string message, uint32_t line) {
  findings->push_back(Finding{std::move(message), code, line});
}

namespace {

// The name under which an `ensures` condition reads the function's return value; walk_fn declares
// it just for that condition.
const std::string_view kResultName = "result";

// ---- scopes ----

bool is_declared_locally(const WalkState& s, std::string_view name) {
  // Looks at the whole stack, bottom scope included. declare_in_scope keeps known names out of the
  // bottom scope, so a top-level definition in top_level_defs does not count as local here.
  for (const Scope& scope : s.scopes)
    if (scope.count(name)) return true;
  return false;
}

// Searches from the innermost scope outwards and then the top-level definitions, so a shadowing
// declaration hides the flags of the outer one. Returns null for builtins and undeclared names.
// The pointer leads into a scope and must not be kept past the pop of that scope.
ScopeEntry* find_entry(WalkState& s, std::string_view name) {
  for (auto it = s.scopes.rbegin(); it != s.scopes.rend(); ++it) {
    auto found = it->find(name);
    if (found != it->end()) return &found->second;
  }
  auto top = s.top_level_defs.find(name);
  return top == s.top_level_defs.end() ? nullptr : &top->second;
}

// With one scope on the stack the walk is at the top level, where a known name already has its
// record and a second entry would split its usage over two places. Elsewhere a redeclaration
// replaces the entry, so its used and untrusted flags start afresh.
void declare_in_scope(WalkState& s, std::string_view name, const ScopeEntry& entry) {
  if (s.scopes.size() == 1 && s.is_known_name(name)) return;
  s.scopes.back().insert_or_assign(name, entry);
}

// For names that must resolve and shadow like others but whose lack of use is not worth a finding,
// such as pattern bindings, loop variables and lambda parameters.
void declare_silent(WalkState& s, std::string_view name, uint32_t line) {
  declare_in_scope(s, name, unused_entry(UnusedForm::None, name, line));
}


// The name must be declared first, since the mark goes on the entry find_entry returns and is
// dropped if there is none. The counter lets refers_to_untrusted return at once in files that have
// no marks.
void mark_untrusted(WalkState& s, std::string_view name) {
  if (ScopeEntry* entry = find_entry(s, name)) {
    entry->untrusted = true;
    ++s.untrusted_marks;
  }
}

void push_scope(WalkState& s) { s.scopes.emplace_back(); }

// Closing a scope is the moment its names can be judged, because no later statement can reach
// them. The messages are built before pop_back destroys the entries, then sorted, so the order of
// findings does not depend on how the scope stores its names.
void pop_scope(WalkState& s) {
  std::vector<Finding> unused;
  for (const auto& [name, entry] : s.scopes.back())
    if (!entry.used && entry.has_message()) unused.push_back(Finding{entry.message(), entry.code, entry.line});
  s.scopes.pop_back();
  std::sort(unused.begin(), unused.end(), finding_less);
  for (Finding& f : unused) s.findings->push_back(std::move(f));
}

// ---- name checks ----

void check_shadows_builtin(WalkState& s, std::string_view name, uint32_t line, std::string_view kind) {
  // A leading underscore opts out. Otherwise the shadowing matters only if the file calls the
  // name: a parameter called `len` is left alone unless called_names holds `len`.
  if (name.empty() || name[0] == '_') return;
  if (!s.is_unshadowed_builtin(name) || !s.called_names.count(name)) return;
  const std::string n(name);
  s.report(lint::kShadowsBuiltin,
           std::string(kind) + " '" + n + "' shadows the builtin of the same name - '" + n +
               "' calls here hit the local; reach the builtin as `core." + n + "`",
           line);
}

// Reports the name with the closest candidate as a suggestion, if one is close enough. Candidates
// are tried in a fixed order: scopes from the outermost in, then builtins, then the file's names.
void check_undefined_name(WalkState& s, std::string_view name, uint32_t line) {
  // Longer names tolerate more typos: 5 bytes allow a distance of 1, 6 bytes allow 2, 9 bytes
  // allow 3. The max keeps names under 3 bytes from getting a threshold of 0, which no differing
  // candidate could meet.
  const size_t threshold = std::max<size_t>(1, name.size() / 3);
  std::optional<std::string_view> best;
  size_t best_distance = 0;
  auto consider = [&](std::string_view candidate) {
    if (candidate == name) return;
    // Names starting with `__` are internal, like the `__type__` ones that a type definition
    // declares in walk_stmt, and would only confuse as a suggestion.
    if (candidate.size() >= 2 && candidate.substr(0, 2) == "__") return;
    // The distance is at least the difference in length (counted in bytes here, which
    // only ever overstates it for multi-byte characters, so keep those).
    const size_t gap = candidate.size() > name.size() ? candidate.size() - name.size() : name.size() - candidate.size();
    // A UTF-8 character takes at most 4 bytes, so a byte gap above four times the threshold means
    // more characters of difference than allowed. For a 4-byte name the threshold is 1, so a
    // candidate of 9 bytes is dropped without computing a distance.
    if (gap > threshold * 4) return;
    const size_t d = edit_distance(name, candidate);
    // The strict comparison keeps the first of several equally close candidates, which is why the
    // order of the calls to consider matters.
    if (d <= threshold && (!best || d < best_distance)) {
      best = candidate;
      best_distance = d;
    }
  };
  for (const Scope& scope : s.scopes) {
    // Within one scope the order only breaks ties; byte order keeps it reproducible.
    std::vector<std::string_view> names;
    for (const auto& entry : scope) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    for (std::string_view n : names) consider(n);
  }
  for (const BuiltinBinding& b : s.builtins->bindings) consider(b.name);
  for (std::string_view n : s.file_names_in_order) consider(n);
  std::string message = "'" + std::string(name) + "' is not defined";
  if (best) message += " - did you mean '" + std::string(*best) + "'?";
  s.report(lint::kUndefinedVariable, std::move(message), line);
}

// Settles an identifier by the nearest match: a local binding, a top-level definition, then any
// other known name. Only what passes all three is reported as undefined. The first two also mark
// the name as used, which is what keeps it out of the unused findings.
void resolve_name(WalkState& s, std::string_view name, uint32_t line) {
  if (is_declared_locally(s, name)) {
    mark_used(s, name);
    return;
  }
  auto top = s.top_level_defs.find(name);
  if (top != s.top_level_defs.end()) {
    mark_used(s, name);
    // Order is judged only in straight-line top-level code. A function body runs when called,
    // perhaps after the definition, and code in a branch may not run at all, so both are left out.
    if (s.function_depth == 0 && s.branch_depth == 0) {
      auto first = s.first_def_lines.find(name);
      if (first != s.first_def_lines.end() && first->second >= line)
        s.report(lint::kUseBeforeDefinition,
                 "'" + std::string(name) + "' is used before it is defined (defined on line " +
                     std::to_string(first->second) + ")",
                 line);
    }
    return;
  }
  if (s.is_known_name(name)) return;
  check_undefined_name(s, name, line);
}

// ---- credential and prompt checks ----

std::optional<std::string_view> credential_env_name(const Expr& e) {
  // Recognises just the shape `os.env("NAME")` with a string literal as first argument. A computed
  // name, another object or another method gives nullopt, meaning there is nothing to judge.
  const auto* call = std::get_if<ExprKind::Call>(&e.kind);
  if (!call || call->args.empty()) return std::nullopt;
  const auto* access = std::get_if<ExprKind::FieldAccess>(&call->callee->kind);
  if (!access || access->field != "env") return std::nullopt;
  const auto* object = std::get_if<ExprKind::Identifier>(&access->object->kind);
  if (!object || object->name != "os") return std::nullopt;
  const auto* lit = std::get_if<ExprKind::Literal>(&call->args[0]->kind);
  if (!lit) return std::nullopt;
  const auto* text = std::get_if<Literal::String>(&lit->value);
  if (!text) return std::nullopt;
  std::string upper = text->value;
  // The comparison ignores case, so `db_password` matches PASSWORD. The cast to unsigned char is
  // needed because toupper is undefined for negative values, which bytes of non-ASCII text can
  // have where char is signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Most markers must end the name and include the underscore, so `API_TOKEN` matches but `MONKEY`
  // does not, though it ends in KEY. PASSWORD may stand anywhere, and the bare words match only as
  // the whole name.
  auto ends_with = [&](std::string_view suffix) {
    return upper.size() >= suffix.size() && upper.compare(upper.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  const bool credential = ends_with("_KEY") || ends_with("_TOKEN") || ends_with("_SECRET") || ends_with("_APIKEY") ||
                          upper.find("PASSWORD") != std::string::npos || upper == "SECRET" || upper == "APIKEY" ||
                          upper == "TOKEN";
  if (!credential) return std::nullopt;
  // The view points into the syntax tree's text, not into `upper`, which is destroyed on return.
  // It also keeps the spelling the user wrote for the message.
  return std::string_view(text->value);
}

// Works as a handshake between two visits. For `secret(os.env("DB_KEY"))` the outer call sets
// secret_wrapped; the walk then reaches the inner call, which finds the flag, clears it and
// reports nothing. Clearing it makes one wrapper excuse one read.
void check_credential(WalkState& s, const Expr& e, const ExprKind::Call& call) {
  if (auto name = credential_env_name(e)) {
    if (s.secret_wrapped) {
      s.secret_wrapped = false;
    } else {
      const std::string n(*name);
      s.report(lint::kUnwrappedCredential,
               "os.env(\"" + n + "\") reads a credential but is not wrapped - use secret(os.env(\"" + n +
                   "\")) so it can't leak into logs, prompts, or output",
               e.span.line);
    }
  }
  const auto* callee = std::get_if<ExprKind::Identifier>(&call.callee->kind);
  if (callee && callee->name == "secret" && call.args.size() == 1 && credential_env_name(*call.args[0]))
    s.secret_wrapped = true;
}

// Whether any identifier of the expression, outside its blocks, names an untrusted binding.
bool refers_to_untrusted(WalkState& s, const Expr& expr) {
  // The walk stops at the first identifier whose nearest binding carries the mark, and a stopped
  // walk is the positive answer. It goes into template and SQL parts, while statements, patterns
  // and other nodes are skipped.
  if (s.untrusted_marks == 0) return false;
  const bool finished = walk_syntax(
      &expr, Overloaded{
                 [&](const Expr& e) {
                   if (std::holds_alternative<ExprKind::Block>(e.kind)) return Walk::Skip;
                   if (const auto* id = std::get_if<ExprKind::Identifier>(&e.kind)) {
                     const ScopeEntry* entry = find_entry(s, id->name);
                     if (entry && entry->untrusted) return Walk::Stop;
                   }
                   return Walk::Descend;
                 },
                 [](const TemplatePart&) { return Walk::Descend; },
                 [](const SqlPart&) { return Walk::Descend; },
                 [](const auto&) { return Walk::Skip; },
             });
  return !finished;
}

void check_prompt_expr(WalkState& s, const Expr& expr) {
  if (refers_to_untrusted(s, expr))
    s.report(lint::kUntrustedInPrompt,
             "untrusted value rendered into prompt text unescaped - use a template with {input ...} so the model "
             "treats it as data, not instructions",
             expr.span.line);
}

// Only interpolated parts are checked, each on its own, so one prompt can give several findings.
// `{input ...}` parts pass, being the form the message recommends. The iterable of a `for` and the
// condition of an `if` are not rendered as text, so just their bodies are followed.
void check_prompt_template(WalkState& s, const std::vector<TemplatePart>& parts) {
  for (const TemplatePart& part : parts) {
    if (const auto* p = std::get_if<TemplatePart::Interp>(&part)) {
      check_prompt_expr(s, *p->expr);
    } else if (const auto* p = std::get_if<TemplatePart::For>(&part)) {
      check_prompt_template(s, p->body);
    } else if (const auto* p = std::get_if<TemplatePart::If>(&part)) {
      check_prompt_template(s, p->then_parts);
      check_prompt_template(s, p->else_parts);
    }
  }
}

// ---- call, struct and match checks ----

std::optional<Value> literal_to_value(const Expr& e) {
  // An empty result means the value can't be known from the syntax, and callers then skip the type
  // check. That holds for a non-literal, such as a Unary over a number, and for literal kinds
  // other than the four handled here.
  const auto* lit = std::get_if<ExprKind::Literal>(&e.kind);
  if (!lit) return std::nullopt;
  return std::visit(Overloaded{
                        [](const Literal::Integer& v) -> std::optional<Value> { return Value::integer(v.value); },
                        [](const Literal::Float& v) -> std::optional<Value> { return Value::floating(v.value); },
                        [](const Literal::String& v) -> std::optional<Value> { return Value::string(v.value); },
                        [](const Literal::Bool& v) -> std::optional<Value> { return Value::boolean(v.value); },
                        [](const auto&) -> std::optional<Value> { return std::nullopt; },
                    },
                    static_cast<const Literal::variant&>(lit->value));
}

// The values checked here are literals, never structs, so no declared type's variants
// are asked for.
constexpr const TypeRegistry* kLiteralsOnly = nullptr;

std::string arity_text(uint64_t n) { return std::to_string(n); }

// The literal arguments of a call of the constructor of `variant` against its fields.
void check_constructor_args(WalkState& s, std::string_view variant, const ExprKind::Call& call) {
  // Pairs arguments with declared fields by position and stops at the shorter list: 3 arguments
  // against 2 fields compare 2 pairs. A surplus is an arity matter and gets no type finding. A
  // name without declared fields is not a constructor known here.
  auto declared = s.declared_fields.find(variant);
  if (declared == s.declared_fields.end()) return;
  const auto& fields = *declared->second;
  for (size_t i = 0; i < call.args.size() && i < fields.size(); ++i) {
    auto value = literal_to_value(*call.args[i]);
    if (value && !types_compatible(*value, fields[i].second, kLiteralsOnly))
      s.report(lint::kFieldTypeMismatch, field_type_error_text(variant, fields[i].first, fields[i].second, *value),
               call.args[i]->span.line);
  }
}

void check_call(WalkState& s, const Expr& e, const ExprKind::Call& call) {
  // A constructor reached through the module whose import brought its type.
  if (const auto* member = std::get_if<ExprKind::FieldAccess>(&call.callee->kind)) {
    // For `shapes.Circle(1)` the fields apply only if imported_by ties `Circle` to `shapes` and no
    // local binding has taken the name `shapes`. Member calls end here in any case, since the
    // signatures below are looked up by plain name.
    const auto* module = std::get_if<ExprKind::Identifier>(&member->object->kind);
    auto by = s.imported_by.find(member->field);
    if (module && by != s.imported_by.end() && by->second == module->name && !is_declared_locally(s, module->name))
      check_constructor_args(s, member->field, call);
    return;
  }
  const auto* callee = std::get_if<ExprKind::Identifier>(&call.callee->kind);
  if (!callee) return;
  const std::string& n = callee->name;
  // Signatures are found by name alone. A local binding, or a name in written_names, may hold
  // something other than the function on record, so counting its arguments could give a false
  // finding.
  if (is_declared_locally(s, n) || s.written_names.count(n)) return;
  // Named arguments fill parameters too, so they count with the positional ones: `f(1, b: 2)`
  // gives 2.
  const uint64_t given = call.args.size() + call.named.size();
  auto signature = s.signatures.find(n);
  if (signature != s.signatures.end()) {
    // The signature holds the least and the greatest number of arguments. With 1 and 3, a call
    // with 4 is over and one with none is under, while 1 to 3 pass.
    const auto [min, max] = signature->second;
    if (given > max)
      s.report(lint::kArityMismatch,
               "'" + n + "' takes at most " + arity_text(max) + " argument(s), got " + arity_text(given), e.span.line);
    else if (given < min)
      s.report(lint::kArityMismatch,
               "'" + n + "' needs at least " + arity_text(min) + " argument(s), got " + arity_text(given), e.span.line);
  } else if (!s.bound_as_values.count(n)) {
    // Builtins are checked against an upper limit only. A builtin for which arity() gives nothing
    // accepts any count as far as this check goes, and names in bound_as_values are left out.
    auto arity = s.builtins->arity(n);
    if (arity && given > *arity)
      s.report(lint::kArityMismatch,
               "'" + n + "' takes at most " + arity_text(*arity) + " argument(s), got " + arity_text(given),
               e.span.line);
  }
  check_constructor_args(s, n, call);
}

// The counterpart of check_call for a call on the right of a pipeline. It handles just names with
// a recorded signature; builtins and member calls return early.
void check_pipeline_arity(WalkState& s, const Expr& e, const ExprKind::Call& call) {
  const auto* callee = std::get_if<ExprKind::Identifier>(&call.callee->kind);
  if (!callee) return;
  const std::string& n = callee->name;
  if (is_declared_locally(s, n) || s.written_names.count(n)) return;
  auto signature = s.signatures.find(n);
  if (signature == s.signatures.end()) return;
  const auto [min, max] = signature->second;
  // The piped value takes one parameter as well, hence the extra 1: a piped call written `f(1, 2)`
  // passes 3 arguments.
  const uint64_t passed = call.args.size() + call.named.size() + 1;
  if (passed > max || passed < min)
    s.report(lint::kArityMismatch,
             "'" + n + "' takes " + arity_text(min) + ".." + arity_text(max) + " argument(s), piped call passes " +
                 arity_text(passed),
             e.span.line);
}

// Fields of a literal may come in any order, so each is matched to its declaration by name. A
// literal without a type name, a value that is not a literal and a field the type does not declare
// give no finding here.
void check_struct_literal(WalkState& s, const ExprKind::Struct& literal) {
  if (literal.name.empty()) return;
  auto declared = s.declared_fields.find(literal.name);
  if (declared == s.declared_fields.end()) return;
  for (const auto& [field, value_expr] : literal.fields) {
    auto value = literal_to_value(*value_expr);
    if (!value) continue;
    for (const auto& [name, type] : *declared->second) {
      if (name != field) continue;
      if (!types_compatible(*value, type, kLiteralsOnly))
        s.report(lint::kFieldTypeMismatch, field_type_error_text(literal.name, field, type, *value),
                 value_expr->span.line);
      break;
    }
  }
}

bool is_variant_name(const WalkState& s, std::string_view name) { return s.variant_types.count(name) > 0; }

// Collects the variants the arms cover and reports the rest. It gives up without a finding as soon
// as an arm might match everything or can't be judged. With a type of variants Circle, Square and
// Dot, arms `Circle(r)` and `Square` leave `Dot` to be named.
void check_match_exhaustive(WalkState& s, const Expr& e, const ExprKind::Match& match) {
  if (s.variant_types.empty()) return;
  std::optional<std::string_view> subject;
  std::unordered_set<std::string_view> covered;
  for (const MatchArm& arm : match.arms) {
    std::string_view variant;
    // A guard's condition may be false, so the arm covers nothing for certain. Skipping it,
    // instead of giving up, lets the other arms still be judged.
    if (std::holds_alternative<Pattern::Guard>(arm.pattern)) continue;
    if (const auto* id = std::get_if<Pattern::Identifier>(&arm.pattern)) {
      // An identifier that names no variant binds whatever arrives, so the match is already
      // complete.
      if (!is_variant_name(s, id->name)) return;
      variant = id->name;
    } else if (const auto* en = std::get_if<Pattern::Enum>(&arm.pattern)) {
      for (const Pattern& arg : en->args) {
        if (std::holds_alternative<Pattern::Wildcard>(arg)) continue;
        const auto* bound = std::get_if<Pattern::Identifier>(&arg);
        // `Circle(r)` covers the variant in full because a wildcard or a fresh name takes any
        // payload. A literal or a nested variant, as in `Circle(0)`, covers only part of it, and
        // the check then gives up.
        if (!bound || is_variant_name(s, bound->name)) return;
      }
      variant = en->variant;
    } else {
      // Wildcards end the check because they match anything, and other patterns, such as lists or
      // structs, because they say nothing about variants.
      return;
    }
    auto owner = s.variant_types.find(variant);
    if (owner == s.variant_types.end()) return;
    const std::string_view type = owner->second;
    if (type == kBuiltinOwner) return;
    if (!subject) {
      // The first judged arm fixes the type for the whole match. Requiring its list of variants
      // here is what keeps the at() further down from throwing.
      if (!s.type_variants.count(type)) return;
      subject = type;
    } else if (*subject != type) {
      // Arms that name variants of different types leave no single set to complete.
      return;
    }
    covered.insert(variant);
  }
  // No arm settled a type: there were none, or all of them were guarded.
  if (!subject) return;
  std::string missing;
  for (std::string_view v : s.type_variants.at(*subject)) {
    if (covered.count(v)) continue;
    if (!missing.empty()) missing += ", ";
    missing += v;
  }
  if (!missing.empty())
    s.report(lint::kNonExhaustiveMatch, "match over " + std::string(*subject) + " does not cover: " + missing,
             e.span.line);
}

// Declares the names a pattern binds, recursing through nested patterns into the innermost scope,
// so the caller must have pushed one for the arm. An identifier that names a variant is compared,
// not bound. Wildcards and literals fall to the empty last case.
void declare_pattern_bindings(WalkState& s, const Pattern& pattern, uint32_t line) {
  std::visit(Overloaded{
                 [&](const Pattern::Guard& p) { declare_pattern_bindings(s, *p.pattern, line); },
                 [&](const Pattern::Identifier& p) {
                   if (!is_variant_name(s, p.name)) declare_silent(s, p.name, line);
                 },
                 [&](const Pattern::Struct& p) {
                   for (const auto& field : p.fields) declare_pattern_bindings(s, field.second, line);
                 },
                 [&](const Pattern::Destructure& p) {
                   for (const auto& field : p.fields) declare_pattern_bindings(s, field.second, line);
                 },
                 [&](const Pattern::Enum& p) {
                   for (const Pattern& arg : p.args) declare_pattern_bindings(s, arg, line);
                 },
                 [&](const Pattern::List& p) {
                   for (const Pattern& item : p.items) declare_pattern_bindings(s, item, line);
                 },
                 [](const auto&) {},
             },
             static_cast<const Pattern::variant&>(pattern));
}

// ---- the expression walk ----

void check_node(WalkState& s, const Expr* e);
// Expressions contain templates and templates contain expressions, so the two functions call each
// other and must be declared ahead.
void walk_template(WalkState& s, const std::vector<TemplatePart>& parts);

// Marks code that may not run, for as long as the object lives; resolve_name skips its
// use-before-definition check meanwhile. Create it after walking whatever runs unconditionally,
// such as a condition, since it lasts to the end of the enclosing block.
struct BranchRegion {
  WalkState& s;
  explicit BranchRegion(WalkState& state) : s(state) { ++s.branch_depth; }
  ~BranchRegion() { --s.branch_depth; }
};

// Walks the callee like any other expression, so calling a function counts as using it.
void walk_call_parts(WalkState& s, const ExprKind::Call& call) {
  check_node(s, call.callee.get());
  for (const ExprPtr& arg : call.args) check_node(s, arg.get());
  for (const auto& named : call.named) check_node(s, named.second.get());
}

void walk_binary(WalkState& s, const Expr& e) {
  // Operator chains nest leftwards as deep as they are long: walk their spine in a loop.
  std::vector<const Expr*> rights;
  // `a + b + c` is stored as `(a + b) + c`. The loop collects c, then b, and stops at a; walking a
  // first and then the list backwards gives source order a, b, c. A recursive descent would need a
  // stack frame for each operator of a long chain.
  const Expr* at = &e;
  while (const auto* b = std::get_if<ExprKind::Binary>(&at->kind)) {
    rights.push_back(b->right.get());
    at = b->left.get();
  }
  check_node(s, at);
  for (auto it = rights.rbegin(); it != rights.rend(); ++it) check_node(s, *it);
}

// Dispatches on the kind of expression. Null is accepted, so callers can pass optional children,
// such as a missing `else` or default value, without testing. There is no catch-all case, so a new
// expression kind will not compile until it is handled here.
void check_node(WalkState& s, const Expr* expr) {
  if (!expr) return;
  const Expr& e = *expr;
  const uint32_t line = e.span.line;
  std::visit(
      Overloaded{
          [](const ExprKind::Literal&) {},
          [&](const ExprKind::Identifier& n) { resolve_name(s, n.name, line); },
          [&](const ExprKind::List& n) {
            for (const ExprPtr& item : n.items) check_node(s, item.get());
          },
          [&](const ExprKind::InterpolatedString& n) {
            for (const ExprPtr& part : n.parts) check_node(s, part.get());
          },
          [&](const ExprKind::Struct& n) {
            check_struct_literal(s, n);
            for (const auto& field : n.fields) check_node(s, field.second.get());
          },
          [&](const ExprKind::Binary& n) {
            if (std::holds_alternative<ExprKind::Binary>(n.left->kind)) {
              walk_binary(s, e);
            } else {
              check_node(s, n.left.get());
              check_node(s, n.right.get());
            }
          },
          [&](const ExprKind::Index& n) {
            check_node(s, n.object.get());
            check_node(s, n.index.get());
          },
          [&](const ExprKind::Range& n) {
            check_node(s, n.start.get());
            check_node(s, n.end.get());
          },
          [&](const ExprKind::Unary& n) { check_node(s, n.expr.get()); },
          [&](const ExprKind::Await& n) { check_node(s, n.expr.get()); },
          [&](const ExprKind::FieldAccess& n) { check_node(s, n.object.get()); },
          [&](const ExprKind::Call& n) {
            // This must run before the parts are walked: it sets the flag that the inner `os.env`
            // call looks for when walk_call_parts reaches it.
            check_credential(s, e, n);
            check_call(s, e, n);
            walk_call_parts(s, n);
          },
          [&](const ExprKind::Pipeline& n) {
            check_node(s, n.left.get());
            // The call's parts are walked directly instead of through check_node, because
            // check_call would count the arguments without the piped value. A right side that is
            // not a call is an ordinary expression.
            if (const auto* call = std::get_if<ExprKind::Call>(&n.right->kind)) {
              check_pipeline_arity(s, e, *call);
              walk_call_parts(s, *call);
            } else {
              check_node(s, n.right.get());
            }
          },
          [&](const ExprKind::TemplateString& n) { walk_template(s, n.parts); },
          [&](const ExprKind::Lambda& n) {
            if (n.legacy_pipe)
              s.report(lint::kDeprecatedSyntax,
                       "the `|params| body` lambda form is deprecated - write it as `fn(params) body` (run `vemo "
                       "fmt` to migrate)",
                       line);
            // Raising the depth tells the checks below that this code runs later: use before
            // definition is not judged, and assignments to top-level names are reported.
            ++s.function_depth;
            push_scope(s);
            for (const Param& p : n.params) {
              check_shadows_builtin(s, p.name, line, "parameter");
              declare_silent(s, p.name, line);
            }
            // A second loop, so that a default may refer to any parameter, including one further
            // right.
            for (const Param& p : n.params) check_node(s, p.default_.get());
            check_node(s, n.body.get());
            pop_scope(s);
            --s.function_depth;
          },
          [&](const ExprKind::If& n) {
            check_node(s, n.condition.get());
            BranchRegion region(s);
            check_node(s, n.then_branch.get());
            check_node(s, n.else_branch.get());
          },
          [&](const ExprKind::Match& n) {
            // The matched value is evaluated whatever arm is chosen, so it is walked before the
            // branch region begins.
            check_node(s, n.expr.get());
            check_match_exhaustive(s, e, n);
            BranchRegion region(s);
            for (const MatchArm& arm : n.arms) {
              // Each arm gets its own scope, so bindings of one are unknown in the next. They are
              // declared before the guard's condition is walked, because the condition may read
              // them.
              push_scope(s);
              declare_pattern_bindings(s, arm.pattern, line);
              if (const auto* guard = std::get_if<Pattern::Guard>(&arm.pattern)) check_node(s, guard->condition.get());
              check_node(s, arm.body.get());
              pop_scope(s);
            }
          },
          [&](const ExprKind::Block& n) {
            push_scope(s);
            walk_scopes(s, n.stmts);
            pop_scope(s);
          },
          [&](const ExprKind::Slice& n) {
            check_node(s, n.object.get());
            check_node(s, n.start.get());
            check_node(s, n.end.get());
          },
          [&](const ExprKind::TryCatch& n) {
            // Since an error can cut the `try` short, everything here counts as a branch. The
            // catch variable lives in a scope of its own that closes before the `finally` block,
            // where the name is no longer bound.
            BranchRegion region(s);
            check_node(s, n.try_block.get());
            push_scope(s);
            if (n.catch_var) declare_silent(s, *n.catch_var, line);
            check_node(s, n.catch_block.get());
            pop_scope(s);
            check_node(s, n.finally_block.get());
          },
          [&](const ExprKind::For& n) {
            // The iterable is walked before the loop variables exist, so in `for x in x` the
            // second `x` means the outer one.
            check_node(s, n.iter.get());
            push_scope(s);
            for (const std::string& var : n.vars) declare_silent(s, var, line);
            {
              // The body may run zero times, so it counts as a branch. The inner braces end the
              // region before the scope is popped.
              BranchRegion region(s);
              check_node(s, n.body.get());
            }
            pop_scope(s);
          },
          [&](const ExprKind::While& n) {
            check_node(s, n.condition.get());
            BranchRegion region(s);
            check_node(s, n.body.get());
          },
          [&](const ExprKind::Loop& n) {
            BranchRegion region(s);
            check_node(s, n.body.get());
          },
          [&](const ExprKind::SqlBlock& n) {
            for (const SqlPart& part : n.parts)
              if (const auto* hole = std::get_if<SqlPart::Param>(&part)) check_node(s, hole->expr.get());
          },
          [&](const ExprKind::Ai& n) {
            // A template is judged part by part, so its `{input ...}` parts are excused; any other
            // prompt is judged as a whole. These calls look only for untrusted values, and the
            // prompt is walked again below for the name checks. The prompt itself must not be
            // null, unlike tools, session and images.
            if (const auto* t = std::get_if<ExprKind::TemplateString>(&n.prompt->kind))
              check_prompt_template(s, t->parts);
            else
              check_prompt_expr(s, *n.prompt);
            check_node(s, n.prompt.get());
            check_node(s, n.tools.get());
            check_node(s, n.session.get());
            check_node(s, n.images.get());
          },
          [&](const ExprKind::PyCall& n) {
            check_node(s, n.func.get());
            for (const ExprPtr& arg : n.args) check_node(s, arg.get());
          },
      },
      static_cast<const ExprKind::variant&>(e.kind));
}

// Applies the name checks to the expressions in a template, `{input ...}` parts included, as they
// read names like the rest. Whether a part may appear in a prompt is decided separately by
// check_prompt_template.
void walk_template(WalkState& s, const std::vector<TemplatePart>& parts) {
  for (const TemplatePart& part : parts) {
    std::visit(Overloaded{
                   [](const TemplatePart::Text&) {},
                   [&](const TemplatePart::Interp& p) { check_node(s, p.expr.get()); },
                   [&](const TemplatePart::Input& p) { check_node(s, p.expr.get()); },
                   [&](const TemplatePart::For& p) {
                     check_node(s, p.iter.get());
                     push_scope(s);
                     declare_silent(s, p.var, p.iter ? p.iter->span.line : 0);
                     walk_template(s, p.body);
                     // A plain pop is enough: the scope holds only the silent loop variable, so
                     // there is nothing for pop_scope to report. Blocks inside the body push
                     // scopes of their own.
                     s.scopes.pop_back();
                   },
                   [&](const TemplatePart::If& p) {
                     check_node(s, p.cond.get());
                     walk_template(s, p.then_parts);
                     walk_template(s, p.else_parts);
                   },
               },
               static_cast<const TemplatePart::variant&>(part));
  }
}

// ---- the statement walk ----

void implicit_global_write(WalkState& s, std::string_view name, std::string_view shown, uint32_t line) {
  // `name` is the binding reached and `shown` the target to write after `let`. They differ for a
  // destructuring: for `(a, b)` with only `a` at the top level, the message names `a` but suggests
  // `let (a, b) = ...`.
  s.report(lint::kImplicitGlobalWrite,
           "assignment reaches the top-level binding '" + std::string(name) + "' - shadow it locally (let " +
               std::string(shown) + " = ...) or write at the top level if intended",
           line);
}

void walk_fn(WalkState& s, const StmtKind::Fn& fn, uint32_t line) {
  // Declared in the surrounding scope before the body is walked, so a nested function can call
  // itself.
  declare_in_scope(s, fn.name, unused_entry(UnusedForm::Function, fn.name, line));
  check_shadows_builtin(s, fn.name, line, "function");
  ++s.function_depth;
  push_scope(s);
  // Parameters of a function with the Tool attribute are declared with form None, so an unused one
  // is not reported.
  const bool tool = std::any_of(fn.attrs.begin(), fn.attrs.end(),
                                [](const FnAttr& a) { return std::holds_alternative<FnAttr::Tool>(a); });
  // The parameters are declared before the defaults are walked: a default may read any
  // of them, as it runs once all are bound.
  for (const Param& p : fn.params) {
    check_shadows_builtin(s, p.name, line, "parameter");
    declare_in_scope(s, p.name, unused_entry(tool ? UnusedForm::None : UnusedForm::Param, p.name, line));
    // The entry must exist by now, because mark_untrusted sets a flag on it.
    if (p.untrusted) mark_untrusted(s, p.name);
  }
  for (const Param& p : fn.params) check_node(s, p.default_.get());
  // Conditions are walked inside the function's scope, so they can read the parameters and count
  // as using them. `result` gets a scope around its own `ensures` only, which keeps it out of the
  // body and out of `requires`.
  for (const FnAttr& attr : fn.attrs) {
    if (const auto* req = std::get_if<FnAttr::Requires>(&attr)) {
      check_node(s, req->expr.get());
    } else if (const auto* ens = std::get_if<FnAttr::Ensures>(&attr)) {
      push_scope(s);
      declare_silent(s, kResultName, line);
      check_node(s, ens->expr.get());
      s.scopes.pop_back();
    }
  }
  // A body that is itself a template string is checked as a prompt. This has to wait until the
  // parameters are declared and marked, or the lookup would find no untrusted entries.
  if (const auto* t = std::get_if<ExprKind::TemplateString>(&fn.body->kind)) check_prompt_template(s, t->parts);
  check_node(s, fn.body.get());
  pop_scope(s);
  --s.function_depth;
}

void walk_assign(WalkState& s, const StmtKind::Assign& assign, uint32_t line) {
  // The value is walked before the target is declared, so `x = x + 1` with an unknown `x` is
  // reported as undefined rather than finding the binding it is about to create.
  check_node(s, assign.value.get());
  std::visit(Overloaded{
                 [&](const AssignTarget::Name& t) {
                   // Writing to a local does not mark it as used, so a variable that is assigned
                   // again and again but not read is still reported.
                   if (is_declared_locally(s, t.name)) return;
                   if (s.is_unshadowed_builtin(t.name)) {
                     declare_in_scope(s, t.name, unused_entry(UnusedForm::Variable, t.name, line));
                   } else if (s.is_known_name(t.name)) {
                     // A known name here belongs to the file's top level. Writing it from
                     // top-level code is the ordinary case; from inside a function or lambda it
                     // changes state shared with the rest of the file.
                     if (s.function_depth > 0) implicit_global_write(s, t.name, t.name, line);
                   } else {
                     declare_in_scope(s, t.name, unused_entry(UnusedForm::Variable, t.name, line));
                   }
                 },
                 [&](const AssignTarget::Destructure& t) {
                   // Puts the whole target together once, for example `(a, b)`, so that each
                   // finding can show the full `let` to write.
                   std::string shown = "(";
                   for (size_t i = 0; i < t.names.size(); ++i) shown += (i ? ", " : "") + t.names[i];
                   shown += ")";
                   for (const std::string& name : t.names) {
                     if (is_declared_locally(s, name)) continue;
                     if (s.is_known_name(name)) {
                       if (s.function_depth > 0) implicit_global_write(s, name, shown, line);
                     } else {
                       declare_in_scope(s, name, unused_entry(UnusedForm::Variable, name, line));
                     }
                   }
                 },
                 [&](const AssignTarget::Field& t) { check_node(s, t.object.get()); },
                 [&](const AssignTarget::Index& t) {
                   // Storing through an index reads the object and the index first, so both are
                   // resolved and count as used.
                   check_node(s, t.object.get());
                   check_node(s, t.index.get());
                 },
             },
             static_cast<const AssignTarget::variant&>(assign.target));
}

void walk_stmt(WalkState& s, const Stmt& stmt) {
  const uint32_t line = stmt.span.line;
  std::visit(Overloaded{
                 [&](const StmtKind::Let& n) {
                   // Taken before the new name is declared: in `let x = x + 1` the right-hand `x`
                   // is the earlier binding, and the new entry would hide its mark. This is how
                   // the mark spreads from one binding to the next.
                   const bool untrusted = n.untrusted || refers_to_untrusted(s, *n.value);
                   check_node(s, n.value.get());
                   check_shadows_builtin(s, n.name, line, "binding");
                   declare_in_scope(s, n.name, unused_entry(UnusedForm::Variable, n.name, line));
                   if (untrusted) mark_untrusted(s, n.name);
                 },
                 [&](const StmtKind::Const& n) {
                   s.report(lint::kDeprecatedSyntax,
                            "`const` is deprecated - it is identical to `let` (both are immutable); use `let` (run "
                            "`vemo fmt` to migrate)",
                            line);
                   check_node(s, n.value.get());
                   check_shadows_builtin(s, n.name, line, "binding");
                   declare_in_scope(s, n.name, unused_entry(UnusedForm::Variable, n.name, line));
                 },
                 [&](const StmtKind::LetDestructure& n) {
                   // The value comes first, so the names on the left can't be found while it is
                   // walked.
                   check_node(s, n.value.get());
                   for (const std::string& name : n.names) {
                     check_shadows_builtin(s, name, line, "binding");
                     declare_in_scope(s, name, unused_entry(UnusedForm::Variable, name, line));
                   }
                 },
                 [&](const StmtKind::Fn& n) { walk_fn(s, n, line); },
                 [&](const StmtKind::Assign& n) { walk_assign(s, n, line); },
                 [&](const StmtKind::Expr& n) { check_node(s, n.expr.get()); },
                 [&](const StmtKind::Return& n) { check_node(s, n.value.get()); },
                 [&](const StmtKind::Break& n) { check_node(s, n.value.get()); },
                 // A type or an import inside a block binds its names there, as it does
                 // at run time; at the top level the usage pass has them already.
                 [&](const StmtKind::TypeDef& n) {
                   if (s.scopes.size() == 1) return;
                   // Scopes are keyed by string views, so a name assembled here needs owned_names
                   // to keep its characters alive. A type `Shape` with the variant `Circle`
                   // declares `__type__Shape`, `Circle`, `__variant_fields__Circle` and
                   // `__variant_field_types__Circle`.
                   declare_silent(s, s.owned_names.emplace_back("__type__" + n.name), line);
                   for (const auto& variant : n.variants) {
                     declare_silent(s, variant.first, line);
                     declare_silent(s, s.owned_names.emplace_back("__variant_fields__" + variant.first), line);
                     declare_silent(s, s.owned_names.emplace_back("__variant_field_types__" + variant.first), line);
                   }
                 },
                 [&](const StmtKind::Import& n) {
                   if (s.scopes.size() == 1) return;
                   // Without a list of items the import binds one name, the module's. Otherwise
                   // each item binds its alias if it has one, and only then its own name is not
                   // declared.
                   if (n.items.empty()) {
                     declare_silent(s, usage_binding(s, n.path, n.alias), line);
                     return;
                   }
                   for (const auto& [name, alias] : n.items) declare_silent(s, alias ? *alias : name, line);
                 },
                 [&](const StmtKind::ExportImport& n) {
                   if (s.scopes.size() == 1) return;
                   declare_silent(s, usage_binding(s, n.path, std::nullopt), line);
                 },
                 [](const auto&) {},
             },
             static_cast<const StmtKind::variant&>(stmt.kind));
  // An exported name may be used by other files, so it must not be reported as unused here. This
  // comes after the visit because mark_used needs the entry the statement declared.
  if (stmt.exported)
    for (const std::string& name : defined_names(stmt)) mark_used(s, name);
}

}  // namespace

// A name without an entry is no error; builtins, for example, have none. The import lookup runs
// whether or not an entry was found, as using an imported type's name has to count for the import
// statement that brought it.
void mark_used(WalkState& s, std::string_view name) {
  if (ScopeEntry* entry = find_entry(s, name)) entry->used = true;
  // A type or variant that an import brought uses the import.
  if (auto by = s.imported_by.find(name); by != s.imported_by.end())
    if (auto import = s.top_level_defs.find(by->second); import != s.top_level_defs.end()) import->second.used = true;
}

// Walks statements in order, since each one declares names for those after it. The stack must not
// be empty, as declarations go to its last scope, and a single scope is taken to mean the top
// level. Pushing and popping are left to the caller.
void walk_scopes(WalkState& state, const std::vector<Stmt>& stmts) {
  for (const Stmt& stmt : stmts) walk_stmt(state, stmt);
}

}  // namespace vemo
