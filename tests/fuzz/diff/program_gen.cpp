#include "program_gen.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "rng.h"

namespace vemo::fuzz {
namespace {

enum class Kind { Int, Float, Dec, Str, Bytes, Bool, Null, List, Map, Struct, Fn, Any };

// Values of these kinds can grow; a variable of one of them that may hold a grown value
// is never built into another value.
bool growable(Kind k) {
  return k == Kind::Str || k == Kind::Bytes || k == Kind::List || k == Kind::Map || k == Kind::Struct ||
         k == Kind::Any;
}

struct Field {
  std::string name;
  std::string ann;
  Kind kind;
};

struct Variant {
  std::string name;
  std::vector<Field> fields;
};

struct TypeDecl {
  std::string name;
  std::vector<Variant> variants;
};

struct FnDecl {
  std::string name;
  std::vector<std::string> params;
  std::vector<Kind> kinds;
  size_t required = 0;  // parameters after these have defaults
  Kind ret = Kind::Any;
  bool recursive = false;  // the first argument is the depth
  bool is_async = false;   // a call gives a task, awaited where it is made
  bool imported = false;   // another file's, called through its module
  bool movable = false;    // another form of the program takes it from a module (split_forms.h)
};

struct Var {
  std::string name;
  Kind kind = Kind::Any;
  Kind elem = Kind::Any;  // a list's elements, a map's values
  bool mut = false;
  bool small = true;  // built from literals and scalars only
  int type = -1;      // a struct's declaration and variant
  int variant = -1;
  int fn = -1;  // a closure's signature, an index into `lambdas_`
};

// Marks a reference to what another form of the program takes from a module.
const std::string kMovedRef = "\x01";

const char* const kFieldNames[] = {"x", "y", "name", "size", "tag", "items", "label", "n"};
const char* const kKeys[] = {"a", "b", "c", "key", "name", "n", "type", "item"};

class Generator {
 public:
  explicit Generator(uint64_t seed) : rng_(seed) {}

  // A module of the program: its functions exported, its top-level code run as it is
  // imported, and no uncaught error at its end (the importer would never run).
  std::string module_program() {
    exporting_ = true;
    module_ = true;
    return program();
  }

  // Imports the module `file` as `name`: its exported functions become callable here
  // through the module's name, those with struct arguments or results left out (the
  // module's types are its own).
  void import_module(const std::string& file, const std::string& name, const std::vector<FnDecl>& fns) {
    line("import \"./" + file + "\" as " + name);
    for (FnDecl f : fns) {
      if (f.ret == Kind::Struct || std::find(f.kinds.begin(), f.kinds.end(), Kind::Struct) != f.kinds.end()) continue;
      f.name = name + "." + f.name;
      f.imported = true;
      fns_.push_back(std::move(f));
    }
    fn_limit_ = static_cast<int>(fns_.size());
  }

  // Re-exports the functions of the module `file` under new names: the file's importer
  // reaches them through this module, which cannot call them itself.
  void reexport_module(const std::string& file, const std::vector<FnDecl>& fns) {
    std::string names;
    for (FnDecl f : fns) {
      if (f.imported) continue;
      names += (names.empty() ? "" : ", ") + f.name + " as re_" + f.name;
      f.name = "re_" + f.name;
      reexported_.push_back(std::move(f));
    }
    if (!names.empty()) line("export { " + names + " } from \"./" + file + "\"");
  }

  // What another form of the program moves into a module (split_forms.h): the lines of
  // the declarations, the names it imports, and whether the program allows it at all.
  const std::vector<std::pair<size_t, size_t>>& moved_lines() const { return moved_; }
  const std::vector<std::string>& moved_names() const { return moved_names_; }
  bool splittable() const { return splittable_ && !moved_.empty(); }

  // The functions declared so far, with their names as the file declares them.
  const std::vector<FnDecl>& functions() const { return fns_; }
  // Those of another file this one re-exports, with the names it exports them under.
  const std::vector<FnDecl>& reexported() const { return reexported_; }

  std::string program() {
    scopes_.emplace_back();
    // A program without functions keeps its top-level variables in slots of the main
    // frame on the machine.
    plain_ = rng_.chance(12);
    int types = rng_.below(3);
    for (int i = 0; i < types; ++i) type_decl();
    if (!plain_ && rng_.chance(40)) global_counter();
    if (!plain_ && rng_.chance(8)) shadow_builtin();
    // Types declared below the functions, and in a module now and then below some of its
    // top-level code too: a module's code, and async and attributed functions, match
    // their variants as the tree-walker does, looking a bare name up when the match runs.
    dynamic_ = module_;
    int later = plain_ ? 0 : rng_.below(3);
    for (int i = 0; i < later; ++i) type_decl(true);
    int fns = plain_ ? 0 : rng_.between(1, 5);
    for (int i = 0; i < fns; ++i) {
      if (rng_.chance(25)) recursive_fn();
      else fn_decl();
    }
    int statements = rng_.between(15, 45);
    int later_at = module_ && rng_.chance(50) ? rng_.below(statements) : 0;
    for (int i = 0; i < statements; ++i) {
      if (i == later_at) declare_later_types();
      top_statement();
    }
    // Some programs end on an error nobody catches, so that its report is compared too.
    if (rng_.chance(module_ ? 2 : 12)) line(uncaught_error());
    return out_;
  }

 private:
  Rng rng_;
  std::string out_;
  int indent_ = 0;
  int names_ = 0;
  std::vector<std::vector<Var>> scopes_;
  std::vector<TypeDecl> types_;
  // Types made before the functions and declared after them: their text and whether
  // each replaces a declaration of its name.
  std::vector<TypeDecl> later_types_;
  std::vector<std::pair<std::string, bool>> later_lines_;
  // Code the tree-walker runs: a module's, an async or attributed function's. Only there
  // may a pattern name a variant of `later_types_` (the main program's other code
  // settles a bare name when it is compiled, the tree-walker when the match runs).
  bool dynamic_ = false;
  std::vector<FnDecl> fns_;
  std::vector<FnDecl> reexported_;
  std::vector<FnDecl> lambdas_;
  // Context of the code being generated.
  int loops_ = 0;         // loops of the current function around this point
  bool in_fn_ = false;    // `return` is allowed
  bool in_lambda_ = false;
  bool in_try_ = false;   // an error raised here is caught nearby
  int fn_limit_ = 0;      // functions below this index may be called
  bool used_growable_ = false;
  std::string forbidden_;  // the variable being assigned
  // Variables that an enclosing loop runs over: grown inside it, each pass of an outer
  // loop would multiply their length instead of adding to it.
  std::vector<std::string> iterated_;
  bool plain_ = false;     // no functions or closures at all
  Kind ret_ = Kind::Any;   // what the function being generated returns
  bool exporting_ = false;  // top-level functions are exported
  bool module_ = false;
  // The declarations another form of the program takes from a module: every type, and
  // the functions declared before any that must stay (one that reads the program's
  // variables may be called by the next). Ranges of lines, end exclusive; the names the
  // module's importer selects. A program that rebinds a builtin or a constructor keeps
  // everything: the module would see the builtin.
  std::vector<std::pair<size_t, size_t>> moved_;
  std::vector<std::string> moved_names_;
  size_t lines_ = 0;
  bool may_move_fns_ = true;
  bool moving_ = false;  // generating a function that moves: it reads no variable of the program
  bool splittable_ = true;

  // The keyword that exports a top-level declaration of a module.
  std::string exported() const { return exporting_ ? "export " : ""; }

  // ---- output ----------------------------------------------------------------------

  void line(const std::string& text) {
    out_.append(static_cast<size_t>(indent_) * 2, ' ');
    out_ += text;
    out_ += '\n';
    // An expression may span lines of its own.
    lines_ += 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

  // A declaration emitted by `emit`, which another form moves with `names`.
  template <class Emit>
  void moved_declaration(const std::vector<std::string>& names, Emit emit) {
    const size_t first = lines_;
    emit();
    if (module_ || indent_ != 0) return;
    moved_.emplace_back(first, lines_);
    for (const std::string& n : names)
      if (std::find(moved_names_.begin(), moved_names_.end(), n) == moved_names_.end()) moved_names_.push_back(n);
  }

  // A name of what another form takes from a module, as the program refers to it: marked,
  // so that the whole-module form reaches it through the module.
  static std::string moved_ref(const std::string& name) { return kMovedRef + name; }
  std::string ref(const FnDecl& f) const { return f.movable ? moved_ref(f.name) : f.name; }

  std::string fresh(const char* stem) { return std::string(stem) + std::to_string(names_++); }

  // ---- scopes --------------------------------------------------------------------------

  void push_scope() { scopes_.emplace_back(); }
  void pop_scope() { scopes_.pop_back(); }
  void declare(Var v) {
    auto& scope = scopes_.back();
    std::erase_if(scope, [&](const Var& old) { return old.name == v.name; });
    scope.push_back(std::move(v));
  }

  Var* find_var(const std::string& name) {
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
      for (auto& v : *s)
        if (v.name == name) return &v;
    return nullptr;
  }

  // Every visible variable, the innermost binding of each name only.
  std::vector<Var*> visible() {
    std::vector<Var*> all;
    std::vector<std::string> seen;
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s)
      for (auto& v : *s) {
        if (std::find(seen.begin(), seen.end(), v.name) != seen.end()) continue;
        seen.push_back(v.name);
        all.push_back(&v);
      }
    return all;
  }

  // A variable of kind k (any kind for Any) that may be built into a new value.
  Var* pick_var(Kind k, bool inspect = false) {
    std::vector<Var*> fits;
    for (Var* v : visible()) {
      if (v->name == forbidden_ && growable(v->kind)) continue;
      if (k != Kind::Any && v->kind != k) continue;
      if (k == Kind::Any && v->kind == Kind::Fn) continue;
      if (!inspect && growable(v->kind) && !v->small) continue;
      // Closures may be called long after they were made: they read only what cannot grow.
      if (in_lambda_ && v->mut && growable(v->kind)) continue;
      fits.push_back(v);
    }
    if (fits.empty()) return nullptr;
    Var* v = fits[static_cast<size_t>(rng_.below(static_cast<int>(fits.size())))];
    if (growable(v->kind)) used_growable_ = true;
    return v;
  }

  Var* pick_mut(Kind k) {
    std::vector<Var*> fits;
    for (Var* v : visible())
      if (v->mut && (k == Kind::Any || v->kind == k) && v->kind != Kind::Fn) fits.push_back(v);
    if (fits.empty()) return nullptr;
    return fits[static_cast<size_t>(rng_.below(static_cast<int>(fits.size())))];
  }

  // ---- literals --------------------------------------------------------------------------

  std::string int_lit() {
    switch (rng_.below(12)) {
      case 0: return "9223372036854775807";
      case 1: return "(-9223372036854775807 - 1)";
      case 2: return "4611686018427387904";
      case 3: return "3037000500";
      case 4: return "0";
      case 5: return "(-" + std::to_string(rng_.between(1, 9)) + ")";
      case 6: return std::to_string(rng_.between(100, 100000));
      default: return std::to_string(rng_.between(0, 12));
    }
  }

  std::string float_lit() {
    static const std::vector<std::string> lits = {"0.5", "1.25", "3.0", "(-2.5)", "0.1", "0.2", "1000000.5",
                                                  "0.0", "(-0.0)", "2.0", "7.75", "123456789.125", "0.3"};
    return rng_.pick(lits);
  }

  std::string dec_lit() {
    static const std::vector<std::string> lits = {"2.50m", "0.1m", "100m", "(-3.125m)", "1m",   "0m",
                                                  "0.2m",  "7m",   "1.000m", "79228162514264337593543950335m",
                                                  "(-0.5m)", "3.14159m"};
    return rng_.pick(lits);
  }

  std::string str_lit() {
    static const std::vector<std::string> lits = {"\"\"",      "\"a\"",     "\"hi\"",   "\"héllo\"",  "\"x y\"",
                                                  "\"tab\\tend\"", "\"line\\nbreak\"", "\"42\"", "\"-7\"", "\"1.5\"",
                                                  "\"ab\"",    "\"Zed\"",   "\"naïve\"", "\"q\\\"uote\"", "\"{\""};
    const std::string& s = rng_.pick(lits);
    // A lone brace opens an interpolation; write it escaped.
    if (s == "\"{\"") return "\"\\{\"";
    return s;
  }

  std::string bytes_lit() {
    static const std::vector<std::string> lits = {"b\"\"", "b\"AB\"", "b\"\\x00\\xff\"", "b\"hello\"", "b\"\\n\"",
                                                  "b\"xyz\""};
    return rng_.pick(lits);
  }

  std::string key() { return kKeys[rng_.below(static_cast<int>(std::size(kKeys)))]; }

  // ---- expressions -------------------------------------------------------------------

  Kind scalar_kind() {
    static const std::vector<Kind> kinds = {Kind::Int, Kind::Int, Kind::Int, Kind::Float, Kind::Dec,
                                            Kind::Str, Kind::Str, Kind::Bool, Kind::Bytes, Kind::Null};
    return rng_.pick(kinds);
  }

  Kind any_kind() {
    static const std::vector<Kind> kinds = {Kind::Int,  Kind::Int,   Kind::Float, Kind::Dec, Kind::Str,
                                            Kind::Str,  Kind::Bytes, Kind::Bool,  Kind::Null, Kind::List,
                                            Kind::List, Kind::Map,   Kind::Struct};
    return rng_.pick(kinds);
  }

  // A kind that a context expecting `wanted` did not ask for. Never a string where a
  // number is expected: a string times a large integer repeats it that many times.
  Kind wrong_kind(Kind wanted) {
    Kind k = any_kind();
    bool numeric = wanted == Kind::Int || wanted == Kind::Float || wanted == Kind::Dec;
    while (numeric && k == Kind::Str) k = any_kind();
    return k;
  }

  std::string leaf(Kind k) {
    if (k == Kind::Any) k = any_kind();
    if (rng_.chance(45))
      if (Var* v = pick_var(k)) return v->name;
    switch (k) {
      case Kind::Int: return int_lit();
      case Kind::Float: return float_lit();
      case Kind::Dec: return dec_lit();
      case Kind::Str: return str_lit();
      case Kind::Bytes: return bytes_lit();
      case Kind::Bool: return rng_.chance(50) ? "true" : "false";
      case Kind::Null: return "null";
      case Kind::List: return list_lit(Kind::Int, 0);
      case Kind::Map: return map_lit(0);
      case Kind::Struct: return struct_value(0);
      default: return "null";
    }
  }

  std::string list_lit(Kind elem, int d) {
    int n = rng_.below(5);
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
      if (i) s += ", ";
      s += d > 0 ? expr(elem == Kind::Any ? any_kind() : elem, d - 1) : leaf(elem == Kind::Any ? scalar_kind() : elem);
    }
    return s + "]";
  }

  std::string map_lit(int d) {
    int n = rng_.below(4);
    std::string s = "{";
    std::vector<std::string> used;
    for (int i = 0; i < n; ++i) {
      std::string k = key();
      if (rng_.chance(80) && std::find(used.begin(), used.end(), k) != used.end()) continue;
      used.push_back(k);
      if (s.size() > 1) s += ", ";
      s += (rng_.chance(15) ? "\"" + k + "-k\"" : k) + ": " + (d > 0 ? expr(any_kind(), d - 1) : leaf(scalar_kind()));
    }
    return s + "}";
  }

  // A value for a declared field: usually of its type, sometimes not.
  std::string field_value(const Field& f, int d) {
    if (rng_.chance(8)) return leaf(wrong_kind(f.kind));
    if (f.kind == Kind::Any) return rng_.chance(50) ? "null" : leaf(Kind::Int);
    if (f.kind == Kind::List) return list_lit(Kind::Int, 0);
    return d > 0 ? expr(f.kind, d - 1) : leaf(f.kind);
  }

  std::string struct_value(int d, int* type_out = nullptr, int* variant_out = nullptr) {
    if (types_.empty()) {
      // Undeclared names build structs too, without field checks.
      std::string s = "Point { x: " + leaf(Kind::Int) + ", y: " + leaf(Kind::Int) + " }";
      return s;
    }
    int t = rng_.below(static_cast<int>(types_.size()));
    int v = rng_.below(static_cast<int>(types_[t].variants.size()));
    if (type_out) *type_out = t;
    if (variant_out) *variant_out = v;
    const Variant& var = types_[t].variants[v];
    if (rng_.chance(50)) {
      // Constructor call: positional, one argument per field; now and then one too many or few.
      std::string s = moved_ref(var.name) + "(";
      size_t n = var.fields.size();
      if (rng_.chance(6)) n = n + 1;
      else if (rng_.chance(6) && n > 0) n = n - 1;
      bool named = rng_.chance(5);  // constructors take no names
      if (named) n = std::min(n, var.fields.size());
      for (size_t i = 0; i < n; ++i) {
        if (i) s += ", ";
        if (named && i < var.fields.size()) s += var.fields[i].name + ": ";
        s += i < var.fields.size() ? field_value(var.fields[i], d) : leaf(Kind::Int);
      }
      return s + ")";
    }
    std::string s = var.name + " { ";
    bool first = true;
    for (const Field& f : var.fields) {
      if (rng_.chance(10)) continue;  // a missing field is null
      if (!first) s += ", ";
      first = false;
      s += f.name + ": " + field_value(f, d);
    }
    if (first) return moved_ref(var.name) + "()";
    return s + " }";
  }

  std::string binop(const char* op, Kind a, Kind b, int d) {
    return "(" + expr(a, d - 1) + " " + op + " " + expr(b, d - 1) + ")";
  }

  // A kind that numeric operators accept with k, or now and then one they refuse.
  Kind numeric_partner(Kind k) {
    if (rng_.chance(6)) return wrong_kind(k);
    if (k == Kind::Float) return rng_.chance(70) ? Kind::Float : Kind::Int;
    if (k == Kind::Dec) return rng_.chance(70) ? Kind::Dec : Kind::Int;
    return Kind::Int;
  }

  // A call of `f` through `callee`. A closure is always called with a count it accepts:
  // the engines name a closure differently in the count message (the tree-walker after
  // the callee's expression, the machine after the function, "<lambda>"), and so a
  // module's function called through its module.
  std::string call_fn(const FnDecl& f, const std::string& callee, int d, bool closure = false) {
    // A module's function, called through the module, is named as a closure is; so is one
    // that another form calls through its module.
    closure = closure || f.imported || f.movable;
    std::string s = callee + "(";
    size_t n = f.params.size();
    if (n > f.required && rng_.chance(40)) n = f.required + static_cast<size_t>(rng_.below(static_cast<int>(n - f.required)));
    if (!closure && rng_.chance(4)) n = n + 1;  // too many arguments
    // Named arguments: the first `positional` go by position, the rest by name in any order.
    size_t positional = n;
    if (n <= f.params.size() && n > 0 && rng_.chance(25)) positional = static_cast<size_t>(rng_.below(static_cast<int>(n)));
    std::vector<size_t> order;
    for (size_t i = 0; i < n; ++i) order.push_back(i);
    for (size_t i = order.size(); i > positional + 1; --i)
      std::swap(order[i - 1], order[positional + static_cast<size_t>(rng_.below(static_cast<int>(i - positional)))]);
    for (size_t j = 0; j < order.size(); ++j) {
      size_t i = order[j];
      if (j) s += ", ";
      Kind k = i < f.kinds.size() ? f.kinds[i] : Kind::Int;
      if (rng_.chance(5)) k = wrong_kind(k);
      if (j >= positional) s += f.params[i] + ": ";
      if (f.recursive && i == 0) {
        // Now and then deep enough to meet the call-depth limit.
        s += rng_.chance(3) ? "3000" : std::to_string(rng_.between(-1, 9));
        continue;
      }
      s += expr(k, std::max(0, d - 1));
    }
    if (!closure && positional < n) {
      // Names misused: an unknown one, one given twice, one also given by position.
      int r = rng_.below(100);
      if (r < 5) s += ", zz: 1";
      else if (r < 8) s += ", " + f.params[order[positional]] + ": 0";
      else if (r < 11 && positional > 0) s += ", " + f.params[order[0]] + ": 0";
    }
    return s + ")";
  }

  // A call of a function whose result has kind k, or an empty text when there is none.
  std::string call_of(Kind k, int d) {
    // A function's loops call nothing: calls nested in loops would multiply their counts.
    if (in_fn_ && loops_ > 0) return "";
    std::vector<size_t> fits;
    for (size_t i = 0; i < static_cast<size_t>(fn_limit_) && i < fns_.size(); ++i)
      if (fns_[i].ret == k || k == Kind::Any) fits.push_back(i);
    if (fits.empty()) return "";
    const FnDecl& f = fns_[rng_.pick(fits)];
    if (growable(f.ret)) used_growable_ = true;
    return awaited(f, call_fn(f, ref(f), d));
  }

  // `arg |> f` or `arg |> f(rest)`: the left side is the first argument.
  std::string pipe_of(Kind k, int d) {
    if (growable(k) || (in_fn_ && loops_ > 0)) return "";
    std::vector<size_t> fits;
    for (size_t i = 0; i < static_cast<size_t>(fn_limit_) && i < fns_.size(); ++i)
      if (fns_[i].ret == k && !fns_[i].params.empty() && !fns_[i].recursive && !fns_[i].is_async) fits.push_back(i);
    if (fits.empty()) return "";
    const FnDecl& f = fns_[rng_.pick(fits)];
    std::string s = "(" + expr(f.kinds[0], d - 1) + " |> " + ref(f);
    if (f.params.size() > 1 || rng_.chance(30)) {
      s += "(";
      size_t n = rng_.chance(70) ? f.params.size() - 1 : f.required > 0 ? f.required - 1 : 0;
      for (size_t i = 1; i <= n; ++i) {
        if (i > 1) s += ", ";
        s += expr(f.kinds[i], std::max(0, d - 2));
      }
      s += ")";
    }
    return s + ")";
  }

  // A call of a closure variable returning k, or an empty text.
  std::string call_closure(Kind k, int d) {
    std::vector<Var*> fits;
    for (Var* v : visible())
      if (v->kind == Kind::Fn && v->fn >= 0 && (k == Kind::Any || lambdas_[static_cast<size_t>(v->fn)].ret == k))
        fits.push_back(v);
    if (fits.empty()) return "";
    Var* v = fits[static_cast<size_t>(rng_.below(static_cast<int>(fits.size())))];
    const FnDecl& f = lambdas_[static_cast<size_t>(v->fn)];
    if (growable(f.ret)) used_growable_ = true;
    return awaited(f, call_fn(f, v->name, d, true));
  }

  // The value of `call`: an async function's call awaited at once.
  static std::string awaited(const FnDecl& f, std::string call) {
    return f.is_async ? "(await " + call + ")" : call;
  }

  std::string if_expr(Kind k, int d) {
    std::string s = rng_.chance(85) ? "if " : "unless ";
    s += expr(Kind::Bool, d - 1) + " { " + expr(k, d - 1) + " } else { " + expr(k, d - 1) + " }";
    return "(" + s + ")";
  }

  std::string try_expr(Kind k, int d) {
    std::string s = "try { " + expr(k, d - 1) + " } catch";
    if (rng_.chance(70)) s += " (e)";
    s += " { " + leaf(k) + " }";
    return "(" + s + ")";
  }

  // A block whose value is its last expression; its bindings stay inside.
  std::string block_expr(Kind k, int d) {
    push_scope();
    std::string name = fresh("t");
    Kind bk = scalar_kind();
    std::string s = "{\n";
    std::string value = expr(bk, d - 1);
    declare(Var{name, bk});
    std::string inner(static_cast<size_t>(indent_ + 1) * 2, ' ');
    s += inner + "let " + name + " = " + value + "\n";
    s += inner + expr(k, d - 1) + "\n";
    s += std::string(static_cast<size_t>(indent_) * 2, ' ') + "}";
    pop_scope();
    return s;
  }

  std::string match_expr(Kind k, int d) {
    Kind sk = rng_.chance(30) ? Kind::Any : any_kind();
    std::string subject;
    Var* sv = rng_.chance(50) ? pick_var(sk, true) : nullptr;
    if (sv) {
      subject = sv->name;
      sk = sv->kind;
    } else {
      subject = expr(sk, d - 1);
    }
    std::string s = "match " + subject + " {\n";
    int arms = rng_.between(1, 4);
    std::string inner(static_cast<size_t>(indent_ + 1) * 2, ' ');
    for (int i = 0; i < arms; ++i) {
      push_scope();
      std::string pat = pattern(sv ? sv : nullptr, sk, 2);
      if (rng_.chance(20)) pat += " when " + expr(Kind::Bool, 1);
      // A comma ends the arm: inside brackets a newline would not.
      s += inner + pat + " => " + expr(k, d - 1) + ",\n";
      pop_scope();
    }
    if (rng_.chance(85)) s += inner + (rng_.chance(50) ? "_" : fresh("other")) + " => " + leaf(k) + ",\n";
    s += std::string(static_cast<size_t>(indent_) * 2, ' ') + "}";
    return "(" + s + ")";
  }

  // A pattern for a subject of kind k; names it binds are declared in the current scope.
  std::string pattern(const Var* subject, Kind k, int d) {
    auto bind = [&](Kind bk) {
      std::string name = fresh("p");
      Var v{name, bk};
      v.small = !growable(bk);
      declare(v);
      return name;
    };
    if (dynamic_ && !later_types_.empty() && rng_.chance(15)) {
      // A variant declared below: whatever the subject, the name binds only until the
      // declaration has run.
      const TypeDecl& td = rng_.pick(later_types_);
      return rng_.pick(td.variants).name;
    }
    if (d <= 0 || rng_.chance(15)) return rng_.chance(30) ? "_" : bind(Kind::Any);
    if (k == Kind::Any) k = any_kind();
    switch (k) {
      case Kind::Int: return rng_.chance(70) ? std::to_string(rng_.between(-2, 6)) : bind(Kind::Int);
      case Kind::Float: return rng_.pick(std::vector<std::string>{"0.5", "2.0", "-2.5", "0.0", "3"});
      case Kind::Dec: return rng_.pick(std::vector<std::string>{"2.50m", "1m", "0.1m", "7"});
      case Kind::Str: return rng_.pick(std::vector<std::string>{"\"a\"", "\"hi\"", "\"\"", "\"42\""});
      case Kind::Bytes: return rng_.pick(std::vector<std::string>{"b\"AB\"", "b\"\""});
      case Kind::Bool: return rng_.chance(50) ? "true" : "false";
      case Kind::Null: return "null";
      case Kind::List: {
        int n = rng_.below(4);
        std::string s = "[";
        for (int i = 0; i < n; ++i) {
          if (i) s += ", ";
          s += pattern(nullptr, Kind::Any, d - 1);
        }
        return s + "]";
      }
      case Kind::Map: {
        std::string s = "{";
        int n = rng_.between(1, 2);
        for (int i = 0; i < n; ++i) {
          if (i) s += ", ";
          std::string kname = key();
          if (kname == "type") kname = "tag";
          if (rng_.chance(50)) {
            s += kname;
            Var v{kname, Kind::Any};
            v.small = false;
            declare(v);
          } else {
            s += kname + ": " + pattern(nullptr, Kind::Any, d - 1);
          }
        }
        return s + "}";
      }
      case Kind::Struct: {
        const bool later = dynamic_ && !later_types_.empty() && (types_.empty() || rng_.chance(30));
        if (types_.empty() && !later) return "Point { x }";
        int t = subject && subject->type >= 0 ? subject->type : rng_.below(static_cast<int>(types_.size()));
        const TypeDecl& td = later ? rng_.pick(later_types_) : types_[static_cast<size_t>(t)];
        const Variant& var = td.variants[static_cast<size_t>(rng_.below(static_cast<int>(td.variants.size())))];
        switch (rng_.below(4)) {
          case 0: {
            std::string s = (rng_.chance(30) ? td.name + "::" : std::string()) + var.name;
            if (var.fields.empty() && rng_.chance(50)) return s;
            s += "(";
            size_t n = var.fields.size();
            if (rng_.chance(8)) n += 1;
            for (size_t i = 0; i < n; ++i) {
              if (i) s += ", ";
              s += pattern(nullptr, i < var.fields.size() ? var.fields[i].kind : Kind::Any, d - 1);
            }
            return s + ")";
          }
          case 1:
          case 2: {
            std::string s = var.name + " { ";
            bool first = true;
            for (const Field& f : var.fields) {
              if (rng_.chance(40)) continue;
              if (!first) s += ", ";
              first = false;
              if (rng_.chance(50)) {
                s += f.name;
                // Only some annotations are checked; a Decimal field may hold anything.
                Kind bound = f.kind == Kind::Dec ? Kind::Any : f.kind;
                Var v{f.name, bound};
                v.small = !growable(bound);
                declare(v);
              } else {
                s += f.name + ": " + pattern(nullptr, f.kind, d - 1);
              }
            }
            if (rng_.chance(30)) s += first ? ".." : ", ..";
            return s + " }";
          }
          default: return var.name;
        }
      }
      default: return bind(Kind::Any);
    }
  }

  std::string safe_lambda1() {
    if (plain_) return "null";
    // Callbacks of builtins that cannot fail: a failing one reads differently on the two
    // engines (the tree-walker hands its caller the whole rendered report).
    static const std::vector<std::string> fs = {"fn(x) [x]", "fn(x) type_of(x)", "fn(x) x == 1",
                                                "fn(x) [x, x]", "fn(x) is_null(x)"};
    return rng_.pick(fs);
  }

  std::string expr(Kind k, int d) {
    if (d <= 0) return leaf(k);
    if (k == Kind::Any) k = any_kind();
    // Forms that every kind has.
    switch (rng_.below(22)) {
      case 0: return if_expr(k, d);
      case 1: return match_expr(k, d);
      case 2: return try_expr(k, d);
      case 3:
        if (d >= 2) return block_expr(k, d);
        break;
      case 4: {
        std::string c = call_of(k, d);
        if (!c.empty() && !growable(k)) return c;
        break;
      }
      case 5: {
        std::string c = call_closure(k, d);
        if (!c.empty() && !growable(k)) return c;
        break;
      }
      case 6:
        if (rng_.chance(25)) return expr(wrong_kind(k), d - 1);  // a kind the context did not expect
        break;
      case 7: {
        std::string p = pipe_of(k, d);
        if (!p.empty()) return p;
        break;
      }
      default: break;
    }
    switch (k) {
      case Kind::Int: return int_expr(d);
      case Kind::Float: return float_expr(d);
      case Kind::Dec: return dec_expr(d);
      case Kind::Str: return str_expr(d);
      case Kind::Bytes: return bytes_expr(d);
      case Kind::Bool: return bool_expr(d);
      case Kind::Null: return rng_.chance(50) ? "null" : "(if false { 1 })";
      case Kind::List: return list_expr(d);
      case Kind::Map: return map_expr(d);
      case Kind::Struct: return struct_value(d);
      default: return leaf(k);
    }
  }

  std::string int_expr(int d) {
    switch (rng_.below(20)) {
      case 0: return binop("+", Kind::Int, Kind::Int, d);
      case 1: return binop("-", Kind::Int, Kind::Int, d);
      case 2: return binop("*", Kind::Int, numeric_partner(Kind::Int), d);
      case 3: return binop("/", Kind::Int, Kind::Int, d);
      case 4: return binop("%", Kind::Int, Kind::Int, d);
      case 5: return binop(rng_.pick(std::vector<const char*>{"band", "bor", "bxor"}), Kind::Int, Kind::Int, d);
      case 6: {
        static const std::vector<std::string> amounts = {"0", "1", "3", "63", "64", "(-1)", "62"};
        return "(" + expr(Kind::Int, d - 1) + (rng_.chance(50) ? " shl " : " shr ") + rng_.pick(amounts) + ")";
      }
      case 7: return "(-" + expr(Kind::Int, d - 1) + ")";
      case 8: return "(bnot " + expr(Kind::Int, d - 1) + ")";
      case 9: {
        Kind k = rng_.pick(std::vector<Kind>{Kind::Str, Kind::List, Kind::Bytes, Kind::Map});
        Var* v = pick_var(k, true);
        return "len(" + (v ? v->name : expr(k, d - 1)) + ")";
      }
      case 10: return "int(" + expr(rng_.pick(std::vector<Kind>{Kind::Float, Kind::Str, Kind::Dec, Kind::Int}), d - 1) + ")";
      case 11: {
        Var* v = pick_var(Kind::List, true);
        if (v && v->elem == Kind::Int) return v->name + "[" + index_expr() + "]";
        return "[" + leaf(Kind::Int) + ", " + leaf(Kind::Int) + "][" + index_expr() + "]";
      }
      case 12: return "sum(" + list_of(Kind::Int, d) + ")";
      case 13: return "abs(" + expr(Kind::Int, d - 1) + ")";
      case 14: return "count(" + list_of(Kind::Int, d) + ", " + safe_lambda1() + ")";
      case 15: return rng_.chance(50) ? "max(" + list_of(Kind::Int, d) + ")" : "min(" + list_of(Kind::Int, d) + ")";
      case 16: {
        if (Var* v = pick_var(Kind::Struct, true))
          if (v->type >= 0) {
            const Variant& var = types_[static_cast<size_t>(v->type)].variants[static_cast<size_t>(v->variant)];
            for (const Field& f : var.fields)
              if (f.kind == Kind::Int) return v->name + "." + f.name;
          }
        return leaf(Kind::Int);
      }
      case 17: return "pow(" + leaf(Kind::Int) + ", " + std::to_string(rng_.between(0, 4)) + ")";
      case 18: return "(" + std::to_string(rng_.between(-3, 3)) + (rng_.chance(30) ? "..=" : "..") +
                      std::to_string(rng_.between(-2, 6)) + ")[" + index_expr() + "]";
      default: return leaf(Kind::Int);
    }
  }

  std::string index_expr() {
    static const std::vector<std::string> idx = {"0", "1", "2", "(-1)", "(-2)", "5", "(-9)"};
    return rng_.pick(idx);
  }

  std::string list_of(Kind elem, int d) {
    if (Var* v = pick_var(Kind::List, true))
      if (v->elem == elem) return v->name;
    return list_lit(elem, d > 1 ? 1 : 0);
  }

  std::string float_expr(int d) {
    switch (rng_.below(10)) {
      case 0: return binop("+", Kind::Float, numeric_partner(Kind::Float), d);
      case 1: return binop("-", Kind::Float, numeric_partner(Kind::Float), d);
      case 2: return binop("*", Kind::Float, numeric_partner(Kind::Float), d);
      case 3: return binop("/", Kind::Float, numeric_partner(Kind::Float), d);
      case 4: return binop("%", Kind::Float, numeric_partner(Kind::Float), d);
      case 5: return "float(" + expr(rng_.chance(70) ? Kind::Int : Kind::Str, d - 1) + ")";
      case 6: return "sqrt(" + leaf(rng_.chance(50) ? Kind::Float : Kind::Int) + ")";
      case 7: return "(-" + expr(Kind::Float, d - 1) + ")";
      default: return leaf(Kind::Float);
    }
  }

  std::string dec_expr(int d) {
    switch (rng_.below(9)) {
      case 0: return binop("+", Kind::Dec, numeric_partner(Kind::Dec), d);
      case 1: return binop("-", Kind::Dec, numeric_partner(Kind::Dec), d);
      case 2: return binop("*", Kind::Dec, numeric_partner(Kind::Dec), d);
      case 3: return binop("/", Kind::Dec, numeric_partner(Kind::Dec), d);
      case 4: return binop("%", Kind::Dec, numeric_partner(Kind::Dec), d);
      case 5: return "decimal(" + expr(rng_.chance(60) ? Kind::Int : Kind::Str, d - 1) + ")";
      case 6: return "(-" + expr(Kind::Dec, d - 1) + ")";
      default: return leaf(Kind::Dec);
    }
  }

  std::string str_expr(int d) {
    switch (rng_.below(14)) {
      case 0: return "(" + expr(Kind::Str, d - 1) + " + " + expr(rng_.chance(70) ? Kind::Str : any_kind(), d - 1) + ")";
      case 1: {
        std::string s = "\"";
        int parts = rng_.between(1, 3);
        for (int i = 0; i < parts; ++i) {
          s += rng_.pick(std::vector<std::string>{"v=", " ", "-", "ab", ""});
          // A quote inside the braces would end the string: names and numbers only.
          Var* v = pick_var(Kind::Any);
          s += "{" + (v ? v->name : std::to_string(rng_.below(10))) + "}";
        }
        return s + "\"";
      }
      case 2: return "string(" + expr(any_kind(), d - 1) + ")";
      case 3: return "(" + str_lit() + " * " + rng_.pick(std::vector<std::string>{"0", "1", "2", "3", "(-1)"}) + ")";
      case 4: {
        Var* v = pick_var(Kind::Str, true);
        return (v ? v->name : str_lit()) + "[" + index_expr() + "]";
      }
      case 5: {
        Var* v = pick_var(Kind::Str, true);
        return (v ? v->name : str_lit()) + slice_suffix();
      }
      case 6: return "type_of(" + expr(any_kind(), d - 1) + ")";
      case 7: return "json_encode(" + expr(rng_.pick(std::vector<Kind>{Kind::List, Kind::Map, Kind::Int, Kind::Str}), d - 1) + ")";
      case 8: return "reverse(" + expr(Kind::Str, d - 1) + ")";
      default: return leaf(Kind::Str);
    }
  }

  std::string slice_suffix() {
    static const std::vector<std::string> sl = {"[1..]", "[..2]", "[1..3]", "[-2..]", "[0..=0]", "[..=-1]",
                                                "[5..9]", "[2..1]", "[:2]"};
    return rng_.pick(sl);
  }

  std::string bytes_expr(int d) {
    switch (rng_.below(7)) {
      case 0: return "(" + expr(Kind::Bytes, d - 1) + " + " + expr(rng_.chance(85) ? Kind::Bytes : Kind::Str, d - 1) + ")";
      case 1: return "bytes(" + expr(Kind::Str, d - 1) + ")";
      case 2: {
        Var* v = pick_var(Kind::Bytes, true);
        return (v ? v->name : bytes_lit()) + slice_suffix();
      }
      case 3: return "(" + bytes_lit() + rng_.pick(std::vector<std::string>{" band ", " bor ", " bxor "}) + bytes_lit() + ")";
      default: return leaf(Kind::Bytes);
    }
  }

  std::string bool_expr(int d) {
    switch (rng_.below(12)) {
      case 0:
      case 1: {
        Kind k = rng_.chance(70) ? scalar_kind() : any_kind();
        Kind other = rng_.chance(80) ? k : any_kind();
        static const std::vector<const char*> cmp = {"==", "!=", "<", ">", "<=", ">="};
        return binop(rng_.pick(cmp), k, other, d);
      }
      case 2:
        return binop(rng_.chance(50) ? "and" : "or", rng_.chance(85) ? Kind::Bool : any_kind(),
                     rng_.chance(80) ? Kind::Bool : any_kind(), d);
      case 3: return "(not " + expr(rng_.chance(80) ? Kind::Bool : any_kind(), d - 1) + ")";
      case 4: return "contains(" + list_of(Kind::Int, d) + ", " + leaf(Kind::Int) + ")";
      case 5: return "is_null(" + expr(any_kind(), d - 1) + ")";
      case 6: return "(" + expr(Kind::Int, d - 1) + " == " + expr(rng_.chance(50) ? Kind::Float : Kind::Dec, d - 1) + ")";
      default: return leaf(Kind::Bool);
    }
  }

  std::string list_expr(int d) {
    switch (rng_.below(20)) {
      case 0: return list_lit(any_kind(), d);
      case 1: return "(" + expr(Kind::List, d - 1) + " + " + list_lit(Kind::Int, 0) + ")";
      case 2: return "push(" + expr(Kind::List, d - 1) + ", " + expr(any_kind(), d - 1) + ")";
      case 3: {
        Var* v = pick_var(Kind::List, true);
        return (v ? v->name : list_lit(Kind::Int, 0)) + slice_suffix();
      }
      case 4: return "reverse(" + expr(Kind::List, d - 1) + ")";
      case 5: return "sort(" + list_of(rng_.chance(80) ? Kind::Int : Kind::Any, d) + ")";
      case 6: return (rng_.chance(50) ? "take(" : "drop(") + expr(Kind::List, d - 1) + ", " + leaf(Kind::Int) + ")";
      case 7: return "unique(" + expr(Kind::List, d - 1) + ")";
      case 8: return "flatten(" + list_lit(Kind::List, 1) + ")";
      case 9: return "zip(" + expr(Kind::List, d - 1) + ", " + expr(Kind::List, d - 1) + ")";
      case 10: return "enumerate(" + expr(Kind::List, d - 1) + ")";
      case 11: return (rng_.chance(50) ? "keys(" : "values(") + expr(Kind::Map, d - 1) + ")";
      // A range stands for the list of its values, and now and then stays a range.
      case 12: return std::string(rng_.chance(70) ? "list" : "") + "(range(" + std::to_string(rng_.between(-2, 3)) +
                      ", " + std::to_string(rng_.between(0, 6)) + "))";
      case 13: return std::string(rng_.chance(70) ? "list" : "") + "(" + std::to_string(rng_.between(0, 2)) + ".." +
                      (rng_.chance(30) ? "=" : "") + std::to_string(rng_.between(0, 5)) + ")";
      case 14: return "pop(" + expr(Kind::List, d - 1) + ")";
      case 15: return "map(" + expr(Kind::List, d - 1) + ", " + safe_lambda1() + ")";
      case 16: return "filter(" + expr(Kind::List, d - 1) + ", " + safe_lambda1() + ")";
      case 17: return (rng_.chance(50) ? "chunk(" : "window(") + expr(Kind::List, d - 1) + ", " +
                      std::to_string(rng_.between(0, 3)) + ")";
      default: return leaf(Kind::List);
    }
  }

  std::string map_expr(int d) {
    switch (rng_.below(8)) {
      case 0: return map_lit(d);
      case 1: return "insert(" + expr(Kind::Map, d - 1) + ", \"" + key() + "\", " + expr(any_kind(), d - 1) + ")";
      case 2: return "remove(" + expr(Kind::Map, d - 1) + ", \"" + key() + "\")";
      case 3: return "frequencies(" + list_of(Kind::Int, d) + ")";
      case 4: return "set(" + expr(Kind::Map, d - 1) + ", \"" + key() + "\", " + expr(scalar_kind(), d - 1) + ")";
      default: return leaf(Kind::Map);
    }
  }

  // An expression of kind k whose variables are all small, for storing; `small` tells
  // whether no growable value went into it.
  std::string stored_expr(Kind k, int d, bool& small) {
    used_growable_ = false;
    std::string e = expr(k, d);
    small = !used_growable_;
    return e;
  }

  // ---- statements ------------------------------------------------------------------------

  void top_statement() {
    // What runs in between would see a declaration that moved to the import earlier than
    // it sees it here: nothing declared from now on moves, and a type keeps all in place.
    may_move_fns_ = false;
    int r = rng_.below(100);
    if (r < 3) {
      splittable_ = false;
      type_decl();
    } else if (r < 5 && !plain_) {
      // A function declared between statements; later statements may call it.
      fn_decl();
    } else if (r < 7 && !plain_) {
      factory_stmt();
    } else if (r < 9 && !plain_ && !module_) {
      crossing_fn_stmt();
    } else {
      statement(3);
    }
  }

  // The error that ends a program.
  std::string uncaught_error() {
    switch (rng_.below(5)) {
      case 0: return "error(\"the end\")";
      case 1: return "error({kind: \"app\", message: \"stopped\", code: " + std::to_string(rng_.below(9)) + "})";
      case 2: return "print(" + int_lit() + " / 0)";
      case 3: {
        std::string c = call_of(Kind::Any, 2);
        if (!c.empty()) return "print(" + c + ")";
        return "print([1, 2][7])";
      }
      default: return "print(" + expr(any_kind(), 3) + ")";
    }
  }

  // A statement; `d` bounds the nesting of blocks below it.
  void statement(int d) {
    int r = rng_.below(100);
    if (r < 16) return let_stmt();
    if (r < 34) return print_stmt();
    if (r < 42) return assign_stmt();
    if (r < 45) return path_assign_stmt();
    if (r < 47) return deep_path_stmt();
    if (d > 0 && r < 53) return if_stmt(d);
    if (d > 0 && r < 62) return loop_stmt(d);
    if (d > 0 && r < 70) return try_stmt(d);
    if (r < 74) return match_stmt();
    if (r < 79) return call_stmt();
    if (r < 84) return closure_stmt();
    if (r < 87) return destructure_stmt();
    if (r < 90 && in_try_) return raise_stmt();
    if (r < 94 && loops_ > 0) return loop_control_stmt();
    if (r < 96 && in_fn_ && !in_lambda_) return line("if " + expr(Kind::Bool, 1) + " { return " + expr(ret_, 1) + " }");
    if (r < 99 && in_fn_ && !in_lambda_) return inner_fn_stmt();
    print_stmt();
  }

  void let_stmt() {
    Kind k = rng_.chance(70) ? any_kind() : scalar_kind();
    bool small = true;
    Var v;
    std::string value;
    if (k == Kind::Struct) {
      used_growable_ = false;
      value = struct_value(2, &v.type, &v.variant);
      small = !used_growable_;
    } else if (k == Kind::List && rng_.chance(50)) {
      v.elem = Kind::Int;
      used_growable_ = false;
      value = list_lit(Kind::Int, 1);
      small = !used_growable_;
    } else {
      value = stored_expr(k, rng_.between(1, 3), small);
    }
    // An expression that may fail keeps the program going with a value of its kind.
    if (!in_try_ && rng_.chance(75)) value = "try { " + value + " } catch { " + leaf(k) + " }";
    // Names bound again, mostly in inner blocks, where they shadow the outer binding.
    v.name = rng_.chance(indent_ > 0 ? 25 : 8) ? reuse_name(k) : fresh("v");
    v.kind = k;
    v.small = small;
    v.mut = rng_.chance(40);
    std::string kw = v.mut ? (rng_.chance(50) ? "let mut " : "mut ") : (rng_.chance(10) ? "const " : "let ");
    if (rng_.chance(5)) {
      // An assignment to a name bound nowhere binds it, reassignable, in this scope.
      v.name = fresh("v");
      v.mut = true;
      kw.clear();
    }
    line(kw + v.name + " = " + value);
    declare(v);
  }

  // A visible name to bind again. Inside functions and blocks only one of an outer scope:
  // bound again in its own scope, the name is a new variable for the machine, while the
  // tree-walker replaces the binding that closures made before it share.
  // The name keeps its kind: functions made earlier may read it as a global of that kind.
  std::string reuse_name(Kind k) {
    bool global = scopes_.size() == 1 && !in_fn_;
    for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
      if (s == scopes_.rbegin() && !global) continue;
      for (const Var& v : *s)
        if (v.kind == k && rng_.chance(30) && !find_in_current(v.name, global)) return v.name;
    }
    return fresh("v");
  }

  bool find_in_current(const std::string& name, bool global) {
    if (global) return false;
    for (const Var& v : scopes_.back())
      if (v.name == name) return true;
    return false;
  }

  void print_stmt() {
    if (rng_.chance(3)) {
      // Functions print as their parameter lists; a function equals itself only.
      for (Var* f : visible())
        if (f->kind == Kind::Fn) return line(rng_.chance(50) ? "print(" + f->name + ")" : "print([type_of(" + f->name + "), " + f->name + " == " + f->name + "])");
    }
    int r = rng_.below(10);
    if (r < 3) {
      if (Var* v = pick_var(Kind::Any, true)) return line("print(" + v->name + ")");
    }
    std::string e = r < 5 ? expr(any_kind(), rng_.between(1, 3)) : expr(any_kind(), rng_.between(1, 2));
    if (!in_try_ && rng_.chance(indent_ == 0 ? 95 : 80)) {
      std::string handler = rng_.chance(50) ? "\"caught: {e}\"" : "[\"caught\", e]";
      return line("print(try { " + e + " } catch (e) { " + handler + " })");
    }
    if (rng_.chance(10)) return line("print_no_newline(" + e + ")");
    line("print(" + e + ")");
  }

  void assign_stmt() {
    if (rng_.chance(5)) {
      // A write to an immutable binding fails when it runs.
      for (Var* w : visible())
        if (!w->mut && w->kind != Kind::Fn) {
          std::string text = w->name + " = " + leaf(w->kind);
          if (in_try_) return line(text);
          return line("try { " + text + " } catch (e) { print(e) }");
        }
    }
    Var* v = pick_mut(Kind::Any);
    if (!v) return let_stmt();
    std::string name = v->name;
    Kind k = v->kind;
    if ((k == Kind::Int || k == Kind::Float || k == Kind::Dec) && rng_.chance(50)) {
      // The shapes the machine fuses into one instruction: a variable and a constant.
      static const std::vector<const char*> ops = {"+", "-", "*", "/", "%"};
      const char* op = rng_.chance(50) ? "+" : rng_.pick(ops);
      std::string constant = k == Kind::Int ? int_lit() : k == Kind::Float ? float_lit() : dec_lit();
      if (rng_.chance(15)) constant = leaf(numeric_partner(k));
      std::string value = rng_.chance(80) ? name + " " + op + " " + constant : constant + " " + op + " " + name;
      if (!in_try_ && rng_.chance(indent_ == 0 ? 80 : 50)) value = "try { " + value + " } catch { " + name + " }";
      return line(name + " = " + value);
    }
    const bool iterated = std::find(iterated_.begin(), iterated_.end(), name) != iterated_.end();
    if (growable(k) && !iterated && rng_.chance(50)) {
      // Growth by a literal only: in a loop it adds, never doubles.
      switch (k) {
        case Kind::Str: return line(name + " = " + name + " + " + str_lit());
        case Kind::Bytes: return line(name + " = " + name + " + " + bytes_lit());
        case Kind::List: return line(name + " = " + (rng_.chance(50) ? "push(" + name + ", " + int_lit() + ")"
                                                                      : name + " + [" + int_lit() + "]"));
        case Kind::Map: return line(name + " = insert(" + name + ", \"" + key() + "\", " + int_lit() + ")");
        default: break;
      }
    }
    forbidden_ = name;
    bool small = true;
    std::string value;
    if (k == Kind::Struct) {
      used_growable_ = false;
      int t = -1, variant = -1;
      value = struct_value(1, &t, &variant);
      small = !used_growable_;
      v = find_var(name);
      if (v) {
        v->type = t;
        v->variant = variant;
      }
    } else if (k == Kind::Fn) {
      value = "null";
    } else {
      value = stored_expr(k, rng_.between(1, 2), small);
    }
    forbidden_.clear();
    v = find_var(name);
    if (v && k == Kind::List) v->elem = Kind::Any;
    if (v && !small) v->small = false;
    if (!in_try_ && rng_.chance(indent_ == 0 ? 90 : 70)) value = "try { " + value + " } catch { " + name + " }";
    line(name + " = " + value);
  }

  // `text` as a block that first prints `label`: the order of the parts of an
  // assignment shows in the output.
  std::string traced(const std::string& label, const std::string& text) {
    if (!rng_.chance(20)) return text;
    std::string inner(static_cast<size_t>(indent_ + 1) * 2, ' ');
    return "{\n" + inner + "print(\"" + label + "\")\n" + inner + text + "\n" +
           std::string(static_cast<size_t>(indent_) * 2, ' ') + "}";
  }

  void path_assign_stmt() {
    Kind k = rng_.pick(std::vector<Kind>{Kind::List, Kind::Map, Kind::Struct});
    Var* v = rng_.chance(85) ? pick_mut(k) : pick_var(k, true);
    if (!v) return print_stmt();
    std::string name = v->name;
    std::string target;
    if (k == Kind::List) {
      target = name + "[" + traced("key", index_expr()) + "]";
    } else if (k == Kind::Map) {
      std::string kname = key();
      target = rng_.chance(50) ? name + "." + (kname == "type" ? "tag" : kname)
                               : name + "[" + traced("key", "\"" + kname + "\"") + "]";
    } else {
      std::string field = "x";
      if (v->type >= 0) {
        const Variant& var = types_[static_cast<size_t>(v->type)].variants[static_cast<size_t>(v->variant)];
        if (!var.fields.empty()) field = var.fields[static_cast<size_t>(rng_.below(static_cast<int>(var.fields.size())))].name;
      }
      target = name + "." + field;
    }
    if (rng_.chance(25)) target += rng_.chance(50) ? "[" + traced("inner key", index_expr()) + "]" : "." + key();
    forbidden_ = name;
    bool small = true;
    std::string value = traced("value", stored_expr(rng_.chance(70) ? scalar_kind() : any_kind(), 1, small));
    forbidden_.clear();
    v = find_var(name);
    if (v && !small) v->small = false;
    if (v && k == Kind::List) v->elem = Kind::Any;
    if (!in_try_ && rng_.chance(indent_ == 0 ? 90 : 70)) {
      line("try {");
      ++indent_;
      line(target + " = " + value);
      --indent_;
      line("} catch (e) {");
      ++indent_;
      line("print(\"assignment failed: {e}\")");
      --indent_;
      line("}");
      return;
    }
    line(target + " = " + value);
  }

  // An assignment down a path of indexes and fields into whatever a variable holds: a
  // struct in a list, a list in a map, a field that is not there.
  void deep_path_stmt() {
    std::vector<Var*> roots;
    for (Var* v : visible())
      if (v->mut && (v->kind == Kind::List || v->kind == Kind::Map || v->kind == Kind::Struct || v->kind == Kind::Any))
        roots.push_back(v);
    if (roots.empty()) return path_assign_stmt();
    Var* v = roots[static_cast<size_t>(rng_.below(static_cast<int>(roots.size())))];
    std::string name = v->name;
    std::string target = name;
    int steps = rng_.between(1, 3);
    for (int i = 0; i < steps; ++i) {
      if (rng_.chance(50)) {
        target += "[" + traced("key " + std::to_string(i), rng_.chance(70) ? index_expr() : "\"" + key() + "\"") + "]";
      } else {
        std::string field = rng_.chance(50) ? kFieldNames[rng_.below(static_cast<int>(std::size(kFieldNames)))] : key();
        target += "." + (field == "type" ? std::string("tag") : field);  // a keyword is no field name
      }
    }
    forbidden_ = name;
    bool small = true;
    std::string value = traced("value", stored_expr(scalar_kind(), 1, small));
    forbidden_.clear();
    v = find_var(name);
    if (v) {
      v->elem = Kind::Any;
      if (!small) v->small = false;
      // Whatever sat on the path may have changed kind.
      v->type = v->variant = -1;
    }
    std::string text = target + " = " + value;
    if (in_try_) return line(text);
    line("try {");
    ++indent_;
    line(text);
    line("print(" + name + ")");
    --indent_;
    line("} catch (e) {");
    ++indent_;
    line("print(\"path failed: {e}\")");
    --indent_;
    line("}");
  }

  void block(int d, int count) {
    ++indent_;
    push_scope();
    for (int i = 0; i < count; ++i) statement(d);
    pop_scope();
    --indent_;
  }

  void if_stmt(int d) {
    // Now and then a condition of another kind, tested for truth.
    std::string cond = expr(rng_.chance(15) ? any_kind() : Kind::Bool, 2);
    if (!in_try_ && rng_.chance(75)) cond = "try { " + cond + " } catch { false }";
    line((rng_.chance(85) ? "if " : "unless ") + cond + " {");
    block(d - 1, rng_.between(1, 3));
    if (rng_.chance(50)) {
      line("} else {");
      block(d - 1, rng_.between(1, 3));
    }
    line("}");
  }

  void loop_stmt(int d) {
    // Loops nest two deep at most, and inside functions only one deep.
    if (loops_ >= (in_fn_ ? 1 : 2)) return print_stmt();
    int r = rng_.below(10);
    ++loops_;
    if (r < 5) {
      push_scope();
      std::string header;
      Var* list = pick_var(Kind::List);
      Var* map = pick_var(Kind::Map);
      Var* str = pick_var(Kind::Str);
      int form = rng_.below(7);
      std::vector<Var> vars;
      const size_t iterated_before = iterated_.size();
      if (form == 0 && list) {
        vars.push_back(Var{fresh("i"), list->elem});
        header = vars[0].name + " in " + list->name;
        if (list->mut) iterated_.push_back(list->name);
      } else if (form == 1 && map) {
        vars.push_back(Var{fresh("k"), Kind::Str});
        vars.push_back(Var{fresh("w"), Kind::Any});
        header = "(" + vars[0].name + ", " + vars[1].name + ") in " + map->name;
        if (map->mut) iterated_.push_back(map->name);
      } else if (form == 2 && str) {
        vars.push_back(Var{fresh("c"), Kind::Str});
        header = vars[0].name + " in " + str->name;
        if (str->mut) iterated_.push_back(str->name);
      } else if (form == 3) {
        vars.push_back(Var{fresh("i"), Kind::Any});
        header = vars[0].name + " in " + list_lit(Kind::Any, 1);
      } else if (form == 5 && rng_.chance(40)) {
        vars.push_back(Var{fresh("a"), Kind::Any});
        vars.push_back(Var{fresh("b"), Kind::Any});
        static const std::vector<std::string> pairs = {"[[1, \"x\"], [2, \"y\"]]", "[[1, 2], [3]]", "[[0, 1, 2]]"};
        std::string source = rng_.below(3) == 0 ? rng_.pick(pairs) : "enumerate(" + list_lit(Kind::Any, 0) + ")";
        header = "(" + vars[0].name + ", " + vars[1].name + ") in " + source;
      } else if (form == 6 && rng_.chance(30)) {
        // Ranges at the ends of the integers.
        static const std::vector<std::string> edges = {
            "9223372036854775805..=9223372036854775807", "9223372036854775806..9223372036854775807",
            "(-9223372036854775807 - 1)..(-9223372036854775807 + 1)", "9223372036854775807..=9223372036854775807"};
        vars.push_back(Var{fresh("i"), Kind::Int});
        header = vars[0].name + " in " + rng_.pick(edges);
      } else if (form == 4) {
        vars.push_back(Var{fresh("i"), Kind::Int});
        header = vars[0].name + " in range(" + std::to_string(rng_.between(-1, 2)) + ", " + std::to_string(rng_.between(0, 5)) + ")";
      } else {
        vars.push_back(Var{fresh("i"), Kind::Int});
        header = vars[0].name + " in " + std::to_string(rng_.between(-1, 2)) + (rng_.chance(30) ? "..=" : "..") +
                 std::to_string(rng_.between(-1, 5));
      }
      for (Var& v : vars) {
        v.small = true;
        declare(v);
      }
      std::string prefix = rng_.chance(15) ? "let " + fresh("r") + " = " : "";
      line(prefix + "for " + header + " {");
      block(d - 1, rng_.between(1, 4));
      line("}");
      iterated_.resize(iterated_before);
      pop_scope();
      if (!prefix.empty()) line("print(" + prefix.substr(4, prefix.size() - 7) + ")");
    } else if (r < 8) {
      std::string n = fresh("n");
      line("let mut " + n + " = 0");
      line("while " + n + " < " + std::to_string(rng_.between(0, 5)) + " {");
      ++indent_;
      line(n + " = " + n + " + 1");
      --indent_;
      block(d - 1, rng_.between(1, 3));
      line("}");
    } else {
      std::string n = fresh("n");
      line("let mut " + n + " = 0");
      std::string result = rng_.chance(30) ? fresh("r") : "";
      line((result.empty() ? "" : "let " + result + " = ") + "loop {");
      ++indent_;
      line(n + " = " + n + " + 1");
      line("if " + n + " > " + std::to_string(rng_.between(0, 5)) + " { break" + (result.empty() ? "" : " " + n) + " }");
      --indent_;
      block(d - 1, rng_.between(1, 3));
      line("}");
      if (!result.empty()) line("print(" + result + ")");
    }
    --loops_;
  }

  void loop_control_stmt() {
    std::string kw = rng_.chance(50) ? "break" : "continue";
    line("if " + expr(Kind::Bool, 1) + " { " + kw + " }");
  }

  void try_stmt(int d) {
    bool saved = in_try_;
    line("try {");
    in_try_ = true;
    block(d - 1, rng_.between(1, 4));
    in_try_ = saved;
    int form = rng_.below(10);
    if (form < 8) {
      bool named = rng_.chance(80);
      line(named ? "} catch (e) {" : "} catch {");
      ++indent_;
      push_scope();
      if (named) {
        Var e{"e", Kind::Any};
        e.small = false;
        declare(e);
        line(rng_.chance(50) ? "print(\"caught: {e}\")" : "print([\"caught\", e])");
        // Raised again, to the next handler out.
        if (rng_.chance(saved ? 15 : 2)) line("if " + expr(Kind::Bool, 1) + " { error(e) }");
      }
      --indent_;
      block(d - 1, rng_.below(2));
      pop_scope();
    }
    if (form >= 5) {
      line("} finally {");
      block(d - 1, rng_.between(1, 2));
    }
    line("}");
  }

  void raise_stmt() {
    std::string cond = rng_.chance(50) ? "if " + expr(Kind::Bool, 1) + " { " : "";
    std::string raise;
    switch (rng_.below(4)) {
      case 0: raise = "error(\"boom " + std::to_string(rng_.below(100)) + "\")"; break;
      case 1:
        raise = "error({kind: \"app\", message: \"bad " + std::to_string(rng_.below(100)) + "\", code: " +
                std::to_string(rng_.below(9)) + "})";
        break;
      case 2: raise = "error(" + expr(any_kind(), 1) + ")"; break;
      default: raise = "print(" + expr(Kind::Int, 2) + " / " + leaf(Kind::Int) + ")"; break;
    }
    line(cond + raise + (cond.empty() ? "" : " }"));
  }

  void match_stmt() {
    Kind k = any_kind();
    std::string m = match_expr(k, 2);
    if (!in_try_ && rng_.chance(indent_ == 0 ? 90 : 85)) return line("print(try { " + m + " } catch (e) { \"no match: {e}\" })");
    line("print(" + m + ")");
  }

  void call_stmt() {
    std::string c = call_of(Kind::Any, 2);
    if (c.empty()) c = call_closure(Kind::Any, 2);
    if (c.empty()) return print_stmt();
    if (rng_.chance(50)) {
      // A binding of the result, used later like any other variable.
      std::string name = fresh("v");
      if (!in_try_) c = "try { " + c + " } catch (e) { e }";
      line("let " + name + " = " + c);
      Var v{name, Kind::Any};
      v.small = false;
      declare(v);
      return;
    }
    if (!in_try_ && rng_.chance(indent_ == 0 ? 90 : 85)) return line("print(try { " + c + " } catch (e) { [\"call failed\", e] })");
    line("print(" + c + ")");
  }

  // Closures: a counter over a captured `mut`, or a function of its parameters and the
  // variables around it.
  void closure_stmt() {
    if (in_lambda_ || plain_) return print_stmt();
    if (rng_.chance(25)) return loop_closures_stmt();
    if (rng_.chance(20)) return mutator_closure_stmt();
    if (rng_.chance(15)) return list_update_reached_stmt();
    if (rng_.chance(15) && fn_limit_ > 0) {
      // A top-level function held in a variable and called through it.
      const FnDecl& target = fns_[static_cast<size_t>(rng_.below(std::min(fn_limit_, static_cast<int>(fns_.size()))))];
      if (!target.recursive) {
        std::string name = fresh("f");
        line("let " + name + " = " + ref(target));
        FnDecl sig = target;
        sig.name = name;
        declare_fn_var(sig, name);
        return line("print(try { " + awaited(sig, call_fn(sig, name, 1, true)) + " } catch (e) { e })");
      }
    }
    std::string name = fresh("f");
    if (rng_.chance(35)) {
      std::string counter = fresh("count");
      line("let mut " + counter + " = " + std::to_string(rng_.below(5)));
      line("let " + name + " = fn() {");
      ++indent_;
      line(counter + " = " + counter + " + " + std::to_string(rng_.between(1, 3)));
      line(counter);
      --indent_;
      line("}");
      Var c{counter, Kind::Int};
      c.mut = true;
      declare(c);
      FnDecl sig;
      sig.name = name;
      sig.ret = Kind::Int;
      declare_fn_var(sig, name);
      int calls = rng_.between(1, 3);
      for (int i = 0; i < calls; ++i) line("print(" + name + "())");
      line("print(" + counter + ")");
      return;
    }
    FnDecl sig;
    sig.name = name;
    int n = rng_.between(0, 2);
    for (int i = 0; i < n; ++i) {
      sig.params.push_back(fresh("a"));
      sig.kinds.push_back(scalar_kind());
    }
    sig.required = sig.params.size();
    if (n > 0 && rng_.chance(30)) sig.required -= 1;
    sig.ret = scalar_kind();
    bool saved_lambda = in_lambda_, saved_fn = in_fn_;
    int saved_loops = loops_;
    in_lambda_ = true;
    in_fn_ = true;
    loops_ = 0;
    push_scope();
    std::string params;
    for (size_t i = 0; i < sig.params.size(); ++i) {
      if (i) params += ", ";
      params += sig.params[i];
      if (i >= sig.required) params += " = " + leaf(sig.kinds[i]);
      declare(Var{sig.params[i], sig.kinds[i]});
    }
    std::string body = expr(sig.ret, 2);
    pop_scope();
    in_lambda_ = saved_lambda;
    in_fn_ = saved_fn;
    loops_ = saved_loops;
    line("let " + name + " = fn(" + params + ") " + (rng_.chance(30) ? "=> " : "") + body);
    declare_fn_var(sig, name);
    if (rng_.chance(50)) line("print(try { " + call_fn(sig, name, 1, true) + " } catch (e) { e })");
  }

  // A builtin's name bound by the program: calls of that name reach the program's own.
  void shadow_builtin() {
    splittable_ = false;
    switch (rng_.below(8)) {
      case 0: return line("fn len(x) = 7");
      case 1: return line("fn range(a, b) = [b, a]");
      case 2: return line("fn abs(x) = 0 - x");
      case 3: return line("let sum = fn(xs) 100");
      case 4:
        line("mut reverse = null");
        return line("reverse = fn(x) x");
      case 5: return line("let Some = fn(x) \"mine {x}\"");
      case 6: {
        // Names a destructuring binds at top level are the globals a function writes.
        const std::string a = fresh("g"), b = fresh("g"), set = fresh("set");
        line("mut (" + a + ", " + b + ") = [1, 2]");
        line("fn " + set + "() { " + a + " = 10 }");
        line(set + "()");
        return line("print([" + a + ", " + b + "])");
      }
      default: return line("type Shadow = count { n: Int } | first");
    }
  }

  void global_counter() {
    Var g{fresh("g"), Kind::Int};
    g.mut = true;
    line("let mut " + g.name + " = " + std::to_string(rng_.below(3)));
    declare(g);
  }

  // Closures made in a loop, called after it: each sees the variables of its own pass.
  void loop_closures_stmt() {
    std::string list = fresh("fs"), i = fresh("i"), j = fresh("j"), f = fresh("f");
    std::string n = std::to_string(rng_.between(0, 3));
    line("let mut " + list + " = []");
    switch (rng_.below(3)) {
      case 0:
        line("for " + i + " in 0.." + n + " {");
        line("  let " + j + " = " + i + " * 10");
        line("  " + list + " = push(" + list + ", fn() [" + i + ", " + j + "])");
        line("}");
        break;
      case 1:
        line("let mut " + i + " = 0");
        line("while " + i + " < " + n + " {");
        line("  " + i + " = " + i + " + 1");
        line("  let " + j + " = " + i);
        line("  " + list + " = push(" + list + ", fn() [" + i + ", " + j + "])");
        line("}");
        break;
      default:
        line("for " + i + " in [1, 2, 3] {");
        line("  let mut " + j + " = " + i);
        line("  " + list + " = push(" + list + ", fn() {");
        line("    " + j + " = " + j + " + 1");
        line("    " + j);
        line("  })");
        line("}");
        break;
    }
    int calls = rng_.between(1, 2);
    for (int c = 0; c < calls; ++c) line("for " + f + " in " + list + " { print(" + f + "()) }");
  }

  // A list update whose later argument calls a closure that reads the variable, gives
  // it another value or changes an element, through the global or the shared cell the
  // closure reaches: the call gets what the variable held at its own place, and a failed
  // call leaves what the closure stored.
  void list_update_reached_stmt() {
    Var* v = pick_mut(Kind::List);
    if (!v || std::find(iterated_.begin(), iterated_.end(), v->name) != iterated_.end()) return print_stmt();
    const std::string name = v->name, f = fresh("f");
    line("let " + f + " = fn(r) {");
    ++indent_;
    switch (rng_.below(3)) {
      case 0: line(name + " = [" + int_lit() + "]"); break;
      case 1: line(name + "[0] = " + int_lit()); break;
      default: line("print(" + name + ")"); break;
    }
    line("r");
    --indent_;
    line("}");
    std::string update = rng_.chance(50) ? "push(" + name + ", " + f + "(" + int_lit() + "))"
                                         : "insert(" + name + ", " + f + "(" + (rng_.chance(70) ? "0" : "\"at\"") +
                                               "), " + int_lit() + ")";
    v->elem = Kind::Any;
    line("print(try { " + name + " = " + update + " } catch (e) { e })");
    line("print(" + name + ")");
  }

  // A closure that writes into a container it captured, called more than once.
  void mutator_closure_stmt() {
    Kind k = rng_.chance(60) ? Kind::List : Kind::Map;
    Var* v = pick_mut(k);
    if (!v) return print_stmt();
    std::string name = v->name, f = fresh("f");
    std::string write;
    if (k == Kind::List) {
      const bool iterated = std::find(iterated_.begin(), iterated_.end(), name) != iterated_.end();
      write = iterated || rng_.chance(50) ? name + "[" + index_expr() + "] = " + int_lit()
                                          : name + " = push(" + name + ", " + int_lit() + ")";
    } else {
      write = rng_.chance(50) ? name + "." + key() + " = " + int_lit() : name + "[\"" + key() + "\"] = " + str_lit();
    }
    v->elem = Kind::Any;
    line("let " + f + " = fn() {");
    ++indent_;
    line(write);
    line("len(" + name + ")");
    --indent_;
    line("}");
    int calls = rng_.between(1, 3);
    for (int i = 0; i < calls; ++i) line("print(try { " + f + "() } catch (e) { e })");
    line("print(" + name + ")");
  }

  // A nested function with a contract shares the variable it captured with the function
  // around it.
  void contract_counter_stmt() {
    std::string counter = fresh("c"), name = fresh("bump");
    line("mut " + counter + " = " + std::to_string(rng_.below(5)));
    line(rng_.chance(50) ? "@requires(by > 0)" : "@ensures(result != 3)");
    line("fn " + name + "(by) {");
    line("  " + counter + " = " + counter + " + by");
    line("  " + counter);
    line("}");
    Var c{counter, Kind::Int};
    c.mut = true;
    declare(c);
    declare_fn_var(int_to_int(name, "by"), name);
    line("print(try { " + name + "(" + std::to_string(rng_.between(-1, 3)) + ") } catch (e) { e })");
    line(counter + " = " + counter + " + 10");
    line("print(try { " + name + "(1) } catch (e) { e })");
  }

  // A function of one Int parameter that returns an Int.
  static FnDecl int_to_int(const std::string& name, const std::string& param) {
    FnDecl sig;
    sig.name = name;
    sig.params = {param};
    sig.kinds = {Kind::Int};
    sig.required = 1;
    sig.ret = Kind::Int;
    return sig;
  }

  // Binds `name` to a function of signature `sig` that later expressions may call.
  void declare_fn_var(const FnDecl& sig, const std::string& name) {
    lambdas_.push_back(sig);
    Var f{name, Kind::Fn};
    f.fn = static_cast<int>(lambdas_.size() - 1);
    declare(f);
  }

  // Functions that cross threads: a closure a task returns or sends back, and one sent
  // over a channel to a running task. Each reads and writes the top-level names of the
  // scope it was made in: the task's copy of them, or the spawner's own.
  void crossing_fn_stmt() {
    const std::string g = fresh("g"), mk = fresh("mk"), f = fresh("f"), jobs = fresh("jobs"), out = fresh("out"),
                      run = fresh("run"), t = fresh("t");
    const std::string start = std::to_string(rng_.below(5));
    line("mut " + g + " = " + start);
    line("fn " + g + "_by(k) {");
    line("  " + g + " = " + g + " + k");
    line("  " + g);
    line("}");
    switch (rng_.below(3)) {
      case 0:
        // Made in the task, called by the awaiter, directly, through a variable and by
        // a builtin's callback.
        line("async fn " + mk + "(k) = fn(x) " + (rng_.chance(50) ? g + "_by(x * k)" : "[" + g + " + x * k, " + g + "]"));
        line("let " + f + " = await " + mk + "(" + std::to_string(rng_.between(1, 3)) + ")");
        line(g + " = " + g + " + 100");
        line("print([" + f + "(1), " + f + "(2), map([3], " + f + "), " + g + "])");
        break;
      case 1:
        // Sent to a running task, which calls it on the spawner's names.
        line("let " + jobs + " = channel()");
        line("let " + out + " = channel()");
        line("async fn " + run + "() {");
        line("  for job in " + jobs + " { send(" + out + ", job(" + std::to_string(rng_.between(1, 4)) + ")) }");
        line("  " + g);
        line("}");
        line("let " + t + " = " + run + "()");
        line(g + " = " + g + " + 10");
        line("send(" + jobs + ", " + (rng_.chance(50) ? g + "_by" : "fn(k) " + g + "_by(k * 2)") + ")");
        line("print([recv(" + out + "), " + g + "])");
        line("send(" + jobs + ", fn(k) [k, " + g + "])");
        line("print(recv(" + out + "))");
        line("close(" + jobs + ")");
        line("print([await " + t + ", " + g + "])");
        break;
      default:
        // Sent back from a task: the receiver's calls change the task's copy.
        line("let " + out + " = channel()");
        line("async fn " + run + "() {");
        line("  " + g + " = " + g + " + 1000");
        line("  send(" + out + ", " + g + "_by)");
        line("  " + g);
        line("}");
        line("let " + t + " = " + run + "()");
        line("let " + f + " = recv(" + out + ")");
        line("print([await " + t + ", " + f + "(1), " + f + "(1), " + g + "])");
        break;
    }
  }

  // A function that makes closures over its own mutable local, each with a state of its own.
  void factory_stmt() {
    std::string mk = fresh("mk"), k1 = fresh("k"), k2 = fresh("k");
    line("fn " + mk + "(start) {");
    line("  mut c = start");
    line("  fn(step) {");
    line("    c = c + step");
    line("    c");
    line("  }");
    line("}");
    line("let " + k1 + " = " + mk + "(" + std::to_string(rng_.below(5)) + ")");
    line("let " + k2 + " = " + mk + "(" + std::to_string(rng_.below(5)) + ")");
    line("print([" + k1 + "(1), " + k1 + "(2), " + k2 + "(5), " + k1 + "(0)])");
    for (const std::string& k : {k1, k2}) {
      declare_fn_var(int_to_int(k, "step"), k);
    }
  }

  // A function declared inside a function: it captures the locals around it.
  void inner_fn_stmt() {
    if (rng_.chance(25)) return contract_counter_stmt();
    FnDecl sig;
    sig.name = fresh("inner");
    int n = rng_.between(0, 2);
    for (int i = 0; i < n; ++i) {
      sig.params.push_back(fresh("b"));
      sig.kinds.push_back(scalar_kind());
    }
    sig.required = sig.params.size();
    sig.ret = scalar_kind();
    bool saved_lambda = in_lambda_;
    int saved_loops = loops_;
    in_lambda_ = true;
    loops_ = 0;
    push_scope();
    std::string params;
    for (size_t i = 0; i < sig.params.size(); ++i) {
      if (i) params += ", ";
      params += sig.params[i];
      declare(Var{sig.params[i], sig.kinds[i]});
    }
    std::string body = expr(sig.ret, 2);
    pop_scope();
    in_lambda_ = saved_lambda;
    loops_ = saved_loops;
    line("fn " + sig.name + "(" + params + ") = " + body);
    declare_fn_var(sig, sig.name);
    line("print(try { " + call_fn(sig, sig.name, 1, true) + " } catch (e) { e })");
  }

  // `(x, y) = [...]` into variables that exist, mutable or not, now and then one twice:
  // names are stored from the first, and those before a refused one keep their values.
  void destructure_assign_stmt() {
    std::vector<Var*> scalars;
    for (Var* v : visible())
      if (v->kind == Kind::Int || v->kind == Kind::Str || v->kind == Kind::Bool) scalars.push_back(v);
    if (scalars.empty()) return destructure_stmt();
    Var* x = scalars[static_cast<size_t>(rng_.below(static_cast<int>(scalars.size())))];
    Var* y = rng_.chance(15) ? x : scalars[static_cast<size_t>(rng_.below(static_cast<int>(scalars.size())))];
    std::string xn = x->name, yn = y->name;
    std::string text = "(" + xn + ", " + yn + ") = [" + leaf(x->kind) + ", " + leaf(y->kind) + "]";
    if (in_try_) {
      line(text);
    } else {
      line("try { " + text + " } catch (e) { print(e) }");
    }
    line("print([" + xn + ", " + yn + "])");
  }

  void destructure_stmt() {
    if (rng_.chance(30)) {
      bool any = false;
      for (Var* v : visible()) any = any || v->kind == Kind::Int || v->kind == Kind::Str || v->kind == Kind::Bool;
      if (any) return destructure_assign_stmt();
    }
    std::string a = fresh("d"), b = fresh("d");
    bool mut = rng_.chance(30);
    std::string source;
    switch (rng_.below(4)) {
      case 0: source = "[" + leaf(Kind::Int) + ", " + leaf(Kind::Str) + "]"; break;
      case 1: source = "[" + leaf(Kind::Int) + "]"; break;  // too few
      case 2: source = std::to_string(rng_.below(3)) + ".." + std::to_string(rng_.between(2, 4)); break;
      default: source = leaf(Kind::Str); break;
    }
    std::string text = std::string(mut ? "let mut " : "let ") + "(" + a + ", " + b + ") = " + source;
    if (!in_try_) {
      // A failed destructuring binds nothing: keep it inside its own block.
      line("try {");
      ++indent_;
      line(text);
      line("print([" + a + ", " + b + "])");
      --indent_;
      line("} catch (e) {");
      ++indent_;
      line("print(\"destructuring failed: {e}\")");
      --indent_;
      line("}");
      return;
    }
    line(text);
    Var va{a, Kind::Any}, vb{b, Kind::Any};
    va.mut = vb.mut = mut;
    va.small = vb.small = false;
    declare(va);
    declare(vb);
    line("print([" + a + ", " + b + "])");
  }

  // ---- declarations ------------------------------------------------------------------

  void type_decl(bool later = false) {
    TypeDecl t;
    // Now and then a declaration replaces an earlier one of the same name.
    bool again = !types_.empty() && rng_.chance(20);
    t.name = again ? types_[static_cast<size_t>(rng_.below(static_cast<int>(types_.size())))].name : fresh("T");
    int variants = rng_.between(1, 3);
    std::string text = "type " + t.name + " = ";
    for (int i = 0; i < variants; ++i) {
      Variant v;
      v.name = fresh("V");
      // Now and then a variant that another declaration already has, declared again with
      // its field names in their order and other types. Not with other field names: the
      // machine builds a constructor call's fields from the declaration compiled before
      // it, the tree-walker from the one that ran last.
      std::vector<std::string> names;
      bool reused = false;
      if (!types_.empty() && rng_.chance(10)) {
        const TypeDecl& other = types_[static_cast<size_t>(rng_.below(static_cast<int>(types_.size())))];
        const Variant& old = other.variants[static_cast<size_t>(rng_.below(static_cast<int>(other.variants.size())))];
        if (text.find(" " + old.name + " ") == std::string::npos && text.find("= " + old.name) == std::string::npos) {
          reused = true;
          v.name = old.name;
          for (const Field& f : old.fields) names.push_back(f.name);
        }
      }
      if (!reused) {
        int fields = rng_.below(4);
        for (int j = 0; j < fields; ++j) {
          std::string fname = kFieldNames[rng_.below(static_cast<int>(std::size(kFieldNames)))];
          if (std::find(names.begin(), names.end(), fname) == names.end()) names.push_back(fname);
        }
      }
      for (const std::string& fname : names) {
        switch (rng_.below(7)) {
          case 0: v.fields.push_back({fname, "Int", Kind::Int}); break;
          case 1: v.fields.push_back({fname, "Float", Kind::Float}); break;
          case 2: v.fields.push_back({fname, "String", Kind::Str}); break;
          case 3: v.fields.push_back({fname, "Bool", Kind::Bool}); break;
          case 4: v.fields.push_back({fname, "List<Int>", Kind::List}); break;
          case 5: v.fields.push_back({fname, "Option<Int>", Kind::Any}); break;
          default: v.fields.push_back({fname, "Decimal", Kind::Dec}); break;
        }
      }
      if (i) text += " | ";
      text += v.name;
      if (!v.fields.empty() || rng_.chance(30)) {
        text += " { ";
        for (size_t j = 0; j < v.fields.size(); ++j) {
          if (j) text += ", ";
          text += v.fields[j].name + ": " + v.fields[j].ann;
        }
        text += v.fields.empty() ? "}" : " }";
      }
      t.variants.push_back(std::move(v));
    }
    if (later) {
      later_lines_.emplace_back(std::move(text), again);
      later_types_.push_back(std::move(t));
      return;
    }
    moved_declaration(type_names(t), [&] { line(text); });
    add_type(std::move(t), again);
  }

  static std::vector<std::string> type_names(const TypeDecl& t) {
    std::vector<std::string> names{t.name};
    for (const Variant& v : t.variants) names.push_back(v.name);
    return names;
  }

  void add_type(TypeDecl t, bool again) {
    if (again) {
      for (auto& old : types_)
        if (old.name == t.name) old = t;
    } else {
      types_.push_back(std::move(t));
    }
    // Variables made from a replaced declaration keep their values, not their fields.
    for (auto& scope : scopes_)
      for (auto& v : scope)
        if (v.kind == Kind::Struct) v.type = v.variant = -1;
  }

  // The types made before the functions, declared now.
  void declare_later_types() {
    for (size_t i = 0; i < later_types_.size(); ++i) {
      moved_declaration(type_names(later_types_[i]), [&] { line(later_lines_[i].first); });
      add_type(std::move(later_types_[i]), later_lines_[i].second);
    }
    later_types_.clear();
    later_lines_.clear();
  }

  // Runs `body` with a fresh set of scopes holding only the parameters.
  template <class Body>
  void in_function(const FnDecl& f, Body body) {
    auto saved_scopes = std::move(scopes_);
    int saved_loops = loops_;
    bool saved_fn = in_fn_, saved_try = in_try_;
    int saved_limit = fn_limit_;
    scopes_.clear();
    // Globals the function may read: those that cannot grow; a `mut` one of them it may
    // also write.
    scopes_.emplace_back();
    for (const Var& g : saved_scopes.front())
      if (g.kind != Kind::Fn && !growable(g.kind) && !moving_) scopes_.back().push_back(g);
    scopes_.emplace_back();
    for (size_t i = 0; i < f.params.size(); ++i) declare(Var{f.params[i], f.kinds[i]});
    loops_ = 0;
    in_fn_ = true;
    in_try_ = false;
    fn_limit_ = static_cast<int>(fns_.size());
    Kind saved_ret = ret_;
    ret_ = f.ret;
    ++indent_;
    body();
    ret_ = saved_ret;
    --indent_;
    scopes_ = std::move(saved_scopes);
    loops_ = saved_loops;
    in_fn_ = saved_fn;
    in_try_ = saved_try;
    fn_limit_ = saved_limit;
  }

  void fn_decl() {
    FnDecl f;
    f.name = fresh("fn");
    int n = rng_.below(4);
    for (int i = 0; i < n; ++i) {
      f.params.push_back(fresh("a"));
      f.kinds.push_back(rng_.chance(75) ? scalar_kind() : any_kind());
    }
    f.required = f.params.size();
    if (n > 0 && rng_.chance(30)) f.required = static_cast<size_t>(rng_.below(n));
    f.ret = rng_.chance(70) ? scalar_kind() : any_kind();
    // Async: each call runs the body in a task of its own, on copies of what it reaches.
    f.is_async = !plain_ && rng_.chance(12);
    // One that moves is plain: another form calls it through its module.
    f.movable = may_move_fns_ && !module_ && rng_.chance(60);
    if (f.movable) f.is_async = false;
    moving_ = f.movable;
    // A moving function's defaults read no variable of the program either.
    auto program_scopes = f.movable ? std::move(scopes_) : decltype(scopes_){};
    if (f.movable) scopes_.assign(1, {});
    std::string params;
    for (size_t i = 0; i < f.params.size(); ++i) {
      if (i) params += ", ";
      params += f.params[i];
      if (i < f.required) continue;
      // A default may read a parameter before it of its kind; the parser refuses one
      // that uses its own parameter or a later one.
      std::vector<size_t> same;
      for (size_t j = 0; j < i; ++j)
        if (f.kinds[j] == f.kinds[i]) same.push_back(j);
      if (!same.empty() && rng_.chance(40)) params += " = " + f.params[rng_.pick(same)];
      else params += " = " + leaf(f.kinds[i]);
    }
    if (f.movable) scopes_ = std::move(program_scopes);
    bool exported_by_attrs = false;  // `export` goes before the first attribute
    const bool saved_dynamic = dynamic_;
    dynamic_ = dynamic_ || f.is_async;
    if (!f.movable && rng_.chance(12)) {
      dynamic_ = true;
      // Contracts, compiled around the body like the rest of the function.
      std::vector<std::string> attrs;
      in_function(f, [&] {
        if (rng_.chance(70)) attrs.push_back("@requires(" + expr(Kind::Bool, 1) + ")");
        push_scope();
        declare(Var{"result", f.ret});
        if (rng_.chance(50)) attrs.push_back("@ensures(" + expr(Kind::Bool, 1) + ")");
        pop_scope();
      });
      for (size_t i = 0; i < attrs.size(); ++i) line((i == 0 ? exported() : "") + attrs[i]);
      if (!attrs.empty()) exported_by_attrs = true;
      dynamic_ = saved_dynamic || f.is_async || !attrs.empty();
    }
    const std::string keyword = exported_by_attrs ? "" : exported();
    auto declaration = [&] {
      if (rng_.chance(25)) {
        // Expression body.
        std::string body;
        in_function(f, [&] { body = expr(f.ret, 3); });
        line(keyword + (f.is_async ? "async " : "") + "fn " + f.name + "(" + params + ") = " + body);
      } else {
        line(keyword + (f.is_async ? "async " : "") + "fn " + f.name + "(" + params + ") {");
        in_function(f, [&] {
          int count = rng_.between(1, 5);
          for (int i = 0; i < count; ++i) statement(2);
          // A match on the variants declared below it, now and then.
          if (dynamic_ && !later_types_.empty() && rng_.chance(50)) match_stmt();
          line(expr(f.ret, 2));
        });
        line("}");
      }
    };
    if (f.movable) {
      moved_declaration({f.name}, declaration);
    } else {
      may_move_fns_ = false;
      declaration();
    }
    moving_ = false;
    dynamic_ = saved_dynamic;
    fns_.push_back(std::move(f));
    fn_limit_ = static_cast<int>(fns_.size());
  }

  // Recursion whose depth is the literal its callers pass.
  void recursive_fn() {
    FnDecl f;
    f.name = fresh("rec");
    f.params = {"n", "acc"};
    Kind acc = rng_.chance(60) ? Kind::Int : (rng_.chance(50) ? Kind::Str : Kind::List);
    f.kinds = {Kind::Int, acc};
    f.required = 2;
    f.ret = acc;
    f.recursive = true;
    f.movable = may_move_fns_ && !module_ && rng_.chance(60);
    if (!f.movable) may_move_fns_ = false;
    std::string step;
    switch (acc) {
      case Kind::Int: step = rng_.pick(std::vector<std::string>{"acc + n", "acc * 2 + n", "acc * n", "acc - n * 3"}); break;
      case Kind::Str: step = rng_.pick(std::vector<std::string>{"acc + string(n)", "\"<\" + acc", "acc + \"-\""}); break;
      default: step = rng_.pick(std::vector<std::string>{"push(acc, n)", "[n] + acc"}); break;
    }
    auto declaration = [&] {
      line(exported() + "fn " + f.name + "(n, acc) {");
      ++indent_;
      if (rng_.chance(50)) {
        line("if n <= 0 { return acc }");
        line(ref(f) + "(n - 1, " + step + ")");
      } else {
        line("if n <= 0 { acc } else { " + ref(f) + "(n - 1, " + step + ") }");
      }
      --indent_;
      line("}");
    };
    if (f.movable) {
      moved_declaration({f.name}, declaration);
    } else {
      declaration();
    }
    // Callers pass literals: the depth stays small.
    f.kinds = {Kind::Int, acc};
    fns_.push_back(f);
    fn_limit_ = static_cast<int>(fns_.size());
    std::string start = acc == Kind::Int ? std::to_string(rng_.below(4)) : acc == Kind::Str ? "\"\"" : "[]";
    line("print(try { " + ref(f) + "(" + std::to_string(rng_.between(-1, 9)) + ", " + start + ") } catch (e) { e })");
  }
};

}  // namespace

std::string generate_program(uint64_t seed) { return without_marks(Generator(seed).program()); }

MarkedProgram generate_marked_program(uint64_t seed) {
  Generator g(seed);
  MarkedProgram out;
  out.text = g.program();
  if (g.splittable()) {
    out.moved = g.moved_lines();
    out.names = g.moved_names();
  }
  return out;
}

std::string without_marks(std::string text) {
  std::erase(text, kMovedRef[0]);
  return text;
}

GeneratedProgram generate_project(uint64_t seed) {
  GeneratedProgram out;
  Rng rng(seed ^ 0x6d6f64756c6573ULL);
  const int modules = rng.chance(70) ? 0 : rng.between(1, 2);
  if (modules == 0) {
    out.main = generate_program(seed);
    return out;
  }
  // A chain: the last module imports nothing, each file before it imports the next, and
  // the program may import the deepest one too.
  std::vector<std::pair<std::string, std::vector<FnDecl>>> made;  // file, functions
  for (int i = modules; i >= 1; --i) {
    Generator g(seed * 31 + static_cast<uint64_t>(i));
    std::string file = "mod_" + std::to_string(i) + ".vemo";
    if (!made.empty()) {
      g.import_module(made.back().first, "mod_" + std::to_string(i + 1), made.back().second);
      if (rng.chance(40)) g.reexport_module(made.back().first, made.back().second);
    }
    std::string text = without_marks(g.module_program());
    std::vector<FnDecl> fns = g.functions();
    fns.insert(fns.end(), g.reexported().begin(), g.reexported().end());
    made.emplace_back(file, std::move(fns));
    out.modules.push_back(GeneratedFile{file, std::move(text)});
  }
  Generator main(seed);
  main.import_module(made.back().first, "mod_1", made.back().second);
  if (modules == 2 && rng.chance(50)) main.import_module(made.front().first, "mod_2", made.front().second);
  out.main = without_marks(main.program());
  return out;
}

}  // namespace vemo::fuzz
