// The vocabulary that completion offers and hover explains. Keywords and type names are
// fixed lists; the builtins are read from the builtin registry, and the standard modules
// and their members from the module registry, so that every builtin, every module and
// every member an import gives is offered.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::lsp {

extern const std::span<const std::string_view> LSP_KEYWORDS;
extern const std::span<const std::string_view> LSP_TYPE_NAMES;

// Every global builtin function, sorted.
std::span<const std::string_view> builtin_names();

// Every standard module by the name its import binds (`json` for `std.json`), sorted.
std::vector<std::string> std_module_names();

// The members of one of those modules in the order its import gives them (empty for
// any other name).
std::vector<std::string> std_module_members(std::string_view module);

bool is_builtin_name(std::string_view name);
bool is_std_module_name(std::string_view name);

}  // namespace vemo::lsp
