/*
 * Binds the language's builtins into a scope and describes those bindings to other code. One fixed
 * table and one list of builtin types are the source for everything here: register_builtins wraps
 * each table row in a native value, adds the types with their constructors, and last gathers the
 * public names into the `core` module. The slot, name and binding listings are derived from the
 * same two sources without needing a scope. builtin_bindings repeats the steps of registration by
 * hand, so a change to what is registered has to be made in both.
 */
#include "runtime/builtins/registry.h"

#include <algorithm>
#include <array>

#include "runtime/builtins/bodies.h"
#include "runtime/type_decl.h"
#include "support/out_of_memory.h"

namespace vemo {
namespace {

// The arity is the largest number of arguments allowed, not the exact one: BuiltinCall refuses
// more, while too few are left to the body to judge.
struct TableRow {
  std::string_view name;
  uint32_t arity;
  BuiltinFn* body;  // null: the slot is kept for a family still to come
};

// The fixed registration order. Empty slots keep their place so that filling one never
// moves another.
constexpr std::array<TableRow, 99> kBuiltins = {{
    {"int", 1, builtin_int},
    {"float", 1, builtin_float},
    {"decimal", 1, builtin_decimal},
    {"string", 1, builtin_string},
    {"bytes", 1, builtin_bytes},
    {"list", 1, builtin_list},
    {"bool", 1, builtin_bool},
    {"print", 1, builtin_print},
    {"print_no_newline", 1, builtin_print_no_newline},
    {"sleep", 1, builtin_sleep},
    {"read_file", 1, builtin_read_file},
    {"write_file", 2, builtin_write_file},
    {"len", 1, builtin_len},
    {"push", 2, builtin_push},
    {"pop", 1, builtin_pop},
    {"get", 2, builtin_get},
    {"keys", 1, builtin_keys},
    {"values", 1, builtin_values},
    {"range", 2, builtin_range},
    {"empty_map", 0, builtin_empty_map},
    {"insert", 3, builtin_insert},
    {"set", 3, builtin_set},
    {"remove", 2, builtin_remove},
    {"filter", 2, builtin_filter},
    {"group_by", 2, builtin_group_by},
    {"frequencies", 1, builtin_frequencies},
    {"chunk", 2, builtin_chunk},
    {"window", 2, builtin_window},
    {"partition", 2, builtin_partition},
    {"find", 2, builtin_find},
    {"count", 2, builtin_count},
    {"embed", 1, builtin_embed},
    {"embed_all", 1, builtin_embed_all},
    {"cosine", 2, builtin_cosine},
    {"tokens", 1, builtin_tokens},
    {"cost", 4, builtin_cost},
    {"retry", 2, builtin_retry},
    {"session", 0, builtin_session},
    {"channel", 1, builtin_channel},
    {"send", 2, builtin_send},
    {"try_recv", 1, builtin_try_recv},
    {"recv", 1, builtin_recv},
    {"close", 1, builtin_close},
    {"select", 1, builtin_select},
    {"cancel", 1, builtin_cancel},
    {"map", 2, builtin_map},
    {"pmap", 2, builtin_pmap},
    {"reduce", 3, builtin_reduce},
    {"sort", 1, builtin_sort},
    {"sort_by", 2, builtin_sort_by},
    {"sort_with", 2, builtin_sort_with},
    {"reverse", 1, builtin_reverse},
    {"first", 1, builtin_first},
    {"last", 1, builtin_last},
    {"take", 2, builtin_take},
    {"drop", 2, builtin_drop},
    {"slice", 3, builtin_slice},
    {"unique", 1, builtin_unique},
    {"flatten", 1, builtin_flatten},
    {"zip", 2, builtin_zip},
    {"enumerate", 1, builtin_enumerate},
    {"any", 2, builtin_any},
    {"all", 2, builtin_all},
    {"contains", 2, builtin_contains},
    {"sum", 1, builtin_sum},
    {"min", 1, builtin_min},
    {"max", 1, builtin_max},
    {"split", 3, builtin_split},
    {"join", 2, builtin_join},
    {"trim", 2, builtin_trim},
    {"upper", 1, builtin_upper},
    {"lower", 1, builtin_lower},
    {"replace", 3, builtin_replace},
    {"starts_with", 2, builtin_starts_with},
    {"ends_with", 2, builtin_ends_with},
    {"escape_html", 1, builtin_escape_html},
    {"lines", 1, builtin_lines},
    {"chars", 1, builtin_chars},
    {"index_of", 2, builtin_index_of},
    {"abs", 1, builtin_abs},
    {"round", 1, builtin_round},
    {"floor", 1, builtin_floor},
    {"ceil", 1, builtin_ceil},
    {"pow", 2, builtin_pow},
    {"sqrt", 1, builtin_sqrt},
    {"type_of", 1, builtin_type_of},
    {"is_null", 1, builtin_is_null},
    {"json_encode", 1, builtin_json_encode},
    {"json_decode", 1, builtin_json_decode},
    {"cell", 1, builtin_cell},
    {"cell_get", 1, builtin_cell_get},
    {"cell_set", 2, builtin_cell_set},
    {"cell_update", 2, builtin_cell_update},
    {"secret", 1, builtin_secret},
    {"reveal", 1, builtin_reveal},
    {"is_secret", 1, builtin_is_secret},
    {"approx", 3, builtin_approx},
    {"error", 1, builtin_error},
    {"assert", 2, builtin_assert},
}};

// Slot i describes table row i, including rows without a body, whose last field is then false.
// Keeping the empty ones is what lets an index be used for both arrays.
const std::array<BuiltinSlot, 99> kSlots = [] {
  std::array<BuiltinSlot, 99> slots{};
  for (size_t i = 0; i < kBuiltins.size(); ++i) {
    slots[i] = BuiltinSlot{kBuiltins[i].name, kBuiltins[i].arity, kBuiltins[i].body != nullptr};
  }
  return slots;
}();

// What a builtin's native runs; a type of its own, so that a native can be recognised
// as the builtin with a given body.
struct BuiltinCall {
  // Passed to the body on each call, so that the body can name itself in its error texts.
  BuiltinClosure closure;
  BuiltinFn* body;

  // The path of every call to a table builtin. Surplus arguments are refused before the body runs:
  // chunk has arity 2, so a call with 3 gives an error here.
  Expected<Value> operator()(Value* args, size_t argc, const EnvRef& scope) const {
    if (argc > closure.arity) return error_text(too_many_arguments_text(closure.name, closure.arity, argc));
    // Sizes taken from arguments are checked before allocating; this catches the rest,
    // so running out of memory is the script's error, not the end of the process.
    return catch_out_of_memory(closure.name, [&] { return body(closure, args, argc, scope); });
  }
};

Value make_builtin(const TableRow& row) {
  // The last flag is true for the builtin whose body is builtin_error and false for the others. It
  // is decided by the body, so renaming the row would not change it.
  return make_native_fn(std::string(row.name), BuiltinCall{BuiltinClosure{row.name, row.arity}, row.body}, row.arity,
                        false, row.body == builtin_error);
}

// A variant bound to its value, not to a constructor.
bool bound_as_value(const BuiltinVariant& v) { return v.name == "None"; }

}  // namespace

// Built on the first call and then shared by reference. Registration, the native names and the
// binding list all walk it, so a type added here reaches all three. The length of a variant's
// field list is also its constructor's arity: Person takes 2.
const std::vector<BuiltinTypedef>& builtin_typedefs() {
  static const std::vector<BuiltinTypedef> types = {
      {"Result", {{"Ok", {"value"}}, {"Err", {"value"}}}},
      {"Option", {{"Some", {"value"}}, {"None", {}}}},
      {"Sentiment", {{"Positive", {}}, {"Negative", {}}, {"Neutral", {}}}},
      {"Classification", {{"Spam", {}}, {"Important", {}}, {"Social", {}}, {"Promotions", {}}}},
      {"Entity",
       {{"Person", {"name", "role"}}, {"Organization", {"name", "industry"}}, {"Location", {"name", "country"}}}},
  };
  return types;
}

namespace {

Value field_names(const std::vector<std::string>& fields) {
  std::vector<Value> names;
  names.reserve(fields.size());
  for (const auto& f : fields) names.push_back(Value::string(f));
  return Value::list(std::move(names));
}

// Each type gets a descriptor, and each variant its field names and, unless it is bound as a
// value, a constructor. Result therefore yields __type__Result, __variant_fields__Ok, Ok,
// __variant_fields__Err and Err.
void register_typedefs(Environment& scope) {
  for (const BuiltinTypedef& type : builtin_typedefs()) {
    VariantFields variants;
    for (const BuiltinVariant& v : type.variants) variants.emplace_back(v.name, v.fields);
    define_mutable(scope, "__type__" + std::string(type.name), typedef_descriptor(type.name, variants));
    for (const BuiltinVariant& v : type.variants) {
      // Made for every variant, None included, whose list is empty.
      define_builtin(scope, "__variant_fields__" + std::string(v.name), field_names(v.fields));
      if (!bound_as_value(v))
        define_builtin(scope, std::string(v.name), make_type_constructor(std::string(v.name), v.fields));
    }
  }
  // `None` is the value its constructor would give, not the constructor (defined once:
  // replacing a builtin invalidates every cached builtin call site).
  ValueMap none;
  // The structure carries its own variant name under "__type__" and has no other field.
  none.set("__type__", Value::string("None"));
  define_mutable(scope, "None", Value::structure("None", std::move(none)));
}

}  // namespace

// The span points at static storage, so it stays valid for as long as the program runs.
std::span<const BuiltinSlot> builtin_slots() { return kSlots; }

// Names whose value is callable: table rows with a body, then variant constructors. None, `core`
// and the names starting with two underscores are left out, as they are not natives. The list is
// built once, on the first call.
std::span<const std::string_view> builtin_native_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const TableRow& row : kBuiltins)
      if (row.body) out.push_back(row.name);
    for (const BuiltinTypedef& type : builtin_typedefs())
      for (const BuiltinVariant& v : type.variants)
        if (!bound_as_value(v)) out.push_back(v.name);
    return out;
  }();
  return names;
}

// The order matters: `core` is a snapshot of the scope's bindings, so the table and the types must
// be in place before it is collected.
void register_builtins(Environment& scope) {
  for (const TableRow& row : kBuiltins) {
    if (row.body) define_builtin(scope, std::string(row.name), make_builtin(row));
  }
  register_typedefs(scope);

  ValueMap members;
  for (auto& [name, value] : collect_bindings(scope)) {
    // Leaves out internal names and any `core` already bound, so that the module does not contain
    // an earlier one. Ok and None go in, __type__Result does not.
    if (name == "core" || (name.size() >= 2 && name.compare(0, 2, "__") == 0)) continue;
    members.set(std::move(name), std::move(value));
  }
  // The module is bound after its members were gathered, so it is not a member of itself.
  define_mutable(scope, "core", Value::module(std::move(members)));
}

// Lists what register_builtins would bind, sorted by name and with each name once. A binding that
// takes no call, such as a type descriptor, None or `core`, has no arity.
std::vector<BuiltinBinding> builtin_bindings() {
  // Follows register_builtins: a later binding of a name replaces an earlier one.
  std::vector<BuiltinBinding> bound;
  bound.reserve(kBuiltins.size() + 32);
  for (const TableRow& row : kBuiltins)
    if (row.body) bound.push_back({std::string(row.name), row.arity});
  for (const BuiltinTypedef& type : builtin_typedefs()) {
    bound.push_back({"__type__" + std::string(type.name), std::nullopt});
    for (const BuiltinVariant& v : type.variants) {
      bound.push_back({"__variant_fields__" + std::string(v.name), std::nullopt});
      if (!bound_as_value(v)) bound.push_back({std::string(v.name), static_cast<uint32_t>(v.fields.size())});
    }
  }
  bound.push_back({"None", std::nullopt});
  bound.push_back({"core", std::nullopt});
  // In byte order, the bindings of one name side by side in the order they are made.
  std::vector<uint32_t> order(bound.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Positions are sorted, not the bindings. std::sort does not keep equal elements in order, so
  // the position breaks ties: a name bound at 3 and again at 120 ends up as 3, then 120, and the
  // loop below skips 3.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const int c = bound[a].name.compare(bound[b].name);
    return c != 0 ? c < 0 : a < b;
  });
  std::vector<BuiltinBinding> out;
  out.reserve(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // Of one name's bindings, the last holds.
    if (i + 1 < order.size() && bound[order[i + 1]].name == bound[order[i]].name) continue;
    // Moving is possible because each position occurs once and later steps compare only entries
    // from i + 1 on.
    out.push_back(std::move(bound[order[i]]));
  }
  return out;
}

// Recognises the builtin by its body, not by the name it was reached through: an alias of push
// still matches, and another function bound to the name push does not. For a native that wraps
// some other callable, target gives null and the answer is false.
bool is_builtin_push(const Value& callee) {
  if (!callee.is(Tag::NativeFn)) return false;
  const BuiltinCall* call = callee.as_native().func.target<BuiltinCall>();
  return call && call->body == builtin_push;
}

// The same test for the string conversion builtin.
bool is_builtin_string(const Value& callee) {
  if (!callee.is(Tag::NativeFn)) return false;
  const BuiltinCall* call = callee.as_native().func.target<BuiltinCall>();
  return call && call->body == builtin_string;
}

}  // namespace vemo
