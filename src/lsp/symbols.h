// How a top-level definition shows in the editor: its symbol kind and its range.
#pragma once

#include <string_view>

#include "analysis/symbols.h"
#include "support/json_tree.h"

namespace vemo::lsp {

int symbol_kind(DefinitionKind kind);
// From the defining statement's start, as long as `name`.
JsonValue definition_range(const Definition& d, std::string_view name);

}  // namespace vemo::lsp
