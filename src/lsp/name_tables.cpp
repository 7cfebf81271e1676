#include "lsp/name_tables.h"

#include <algorithm>
#include <array>
#include <vector>

#include "runtime/builtins/registry.h"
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

}  // namespace

const std::span<const std::string_view> LSP_KEYWORDS = kKeywords;
const std::span<const std::string_view> LSP_TYPE_NAMES = kTypeNames;

std::span<const std::string_view> builtin_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const BuiltinSlot& slot : builtin_slots())
      if (slot.present) out.push_back(slot.name);
    std::sort(out.begin(), out.end());
    return out;
  }();
  return names;
}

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

bool is_builtin_name(std::string_view name) { return std::binary_search(builtin_names().begin(), builtin_names().end(), name); }

bool is_std_module_name(std::string_view name) {
  const std::vector<std::string> names = std_module_names();
  return std::binary_search(names.begin(), names.end(), name);
}

}  // namespace vemo::lsp
