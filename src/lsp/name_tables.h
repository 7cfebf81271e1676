// The fixed vocabulary that completion offers and hover explains. Kept here rather than
// read from the runtime's registries so that editors see one stable list per release.
#pragma once

#include <span>
#include <string_view>

namespace vemo::lsp {

extern const std::span<const std::string_view> LSP_KEYWORDS;
extern const std::span<const std::string_view> LSP_TYPE_NAMES;
extern const std::span<const std::string_view> LSP_BUILTINS;
extern const std::span<const std::string_view> LSP_STD_MODULES;

// The members of a module of LSP_STD_MODULES (empty for any other name).
std::span<const std::string_view> LSP_MODULE_MEMBERS(std::string_view module);

bool is_builtin_name(std::string_view name);
bool is_std_module_name(std::string_view name);

}  // namespace vemo::lsp
