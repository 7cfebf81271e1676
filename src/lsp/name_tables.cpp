#include "lsp/name_tables.h"

#include <algorithm>
#include <array>

#include "runtime/native_registry.h"

namespace vemo::lsp {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view kStdPrefix = "std.";

constexpr std::array kKeywords = {
    "if"sv,     "unless"sv, "else"sv,  "for"sv,   "while"sv,  "loop"sv,  "match"sv,  "when"sv, "try"sv,
    "catch"sv,  "finally"sv, "return"sv, "break"sv, "continue"sv, "in"sv,  "fn"sv,     "template"sv, "let"sv,
    "mut"sv,    "const"sv,  "import"sv, "export"sv, "from"sv,  "as"sv,    "type"sv,   "and"sv,  "or"sv,
    "not"sv,    "true"sv,   "false"sv, "null"sv,  "async"sv,  "await"sv, "ai"sv,     "py"sv};

constexpr std::array kTypeNames = {"Int"sv,  "Float"sv, "Decimal"sv, "String"sv, "Bool"sv,
                                   "List"sv, "Map"sv,   "Null"sv,    "Option"sv, "Result"sv};

constexpr std::array kBuiltins = {
    "abs"sv,         "all"sv,        "any"sv,         "assert"sv,    "bool"sv,        "cancel"sv,     "ceil"sv,
    "cell"sv,        "cell_get"sv,   "cell_set"sv,    "cell_update"sv, "channel"sv,   "chars"sv,      "chunk"sv,
    "close"sv,       "contains"sv,   "cosine"sv,      "cost"sv,      "count"sv,       "decimal"sv,    "embed"sv,
    "embed_all"sv,   "empty_map"sv,  "ends_with"sv,   "enumerate"sv, "error"sv,       "escape_html"sv, "filter"sv,
    "find"sv,        "first"sv,      "flatten"sv,     "float"sv,     "floor"sv,       "frequencies"sv, "get"sv,
    "group_by"sv,    "index_of"sv,   "insert"sv,      "int"sv,       "is_null"sv,     "join"sv,       "json_decode"sv,
    "json_encode"sv, "keys"sv,       "last"sv,        "len"sv,       "lines"sv,       "lower"sv,      "map"sv,
    "max"sv,         "min"sv,        "partition"sv,   "pmap"sv,      "pop"sv,         "pow"sv,        "print"sv,
    "print_no_newline"sv, "push"sv,  "range"sv,       "read_file"sv, "recv"sv,        "reduce"sv,     "remove"sv,
    "replace"sv,     "retry"sv,      "reverse"sv,     "round"sv,     "select"sv,      "send"sv,       "session"sv,
    "sleep"sv,       "sort"sv,       "sort_by"sv,     "split"sv,     "sqrt"sv,        "starts_with"sv, "string"sv,
    "sum"sv,         "take"sv,       "tokens"sv,      "trim"sv,      "type_of"sv,     "unique"sv,     "upper"sv,
    "values"sv,      "window"sv,     "write_file"sv,  "zip"sv};

bool listed(std::span<const std::string_view> table, std::string_view name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

}  // namespace

const std::span<const std::string_view> LSP_KEYWORDS = kKeywords;
const std::span<const std::string_view> LSP_TYPE_NAMES = kTypeNames;
const std::span<const std::string_view> LSP_BUILTINS = kBuiltins;

std::vector<std::string> std_module_names() {
  std::vector<std::string> names;
  for (const std::string& full : native_module_names())
    if (full.starts_with(kStdPrefix)) names.push_back(last_dot_segment(full));
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> std_module_members(std::string_view module) {
  std::vector<std::string> members;
  if (!is_std_module_name(module)) return members;
  auto exports = import_std_module(std::string(kStdPrefix) + std::string(module));
  if (!exports) return members;
  for (const ValueMap::Entry& entry : *exports) members.push_back(entry.key);
  // Alphabetical, as every other name table is: an editor's list reads in one order.
  std::sort(members.begin(), members.end());
  return members;
}

bool is_builtin_name(std::string_view name) { return listed(LSP_BUILTINS, name); }

bool is_std_module_name(std::string_view name) {
  const std::vector<std::string> names = std_module_names();
  return std::binary_search(names.begin(), names.end(), name);
}

}  // namespace vemo::lsp
