// Reading exactly one YAML document into a value.
#pragma once

#include <cstddef>
#include <string_view>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// Aliases may repeat at most this many nodes in all, or ten times the nodes the text
// writes out, whichever is more: a document that repeats an anchor more often than that
// would hand later code a tree far larger than the text.
inline constexpr size_t kYamlAliasNodeBudget = 1'000'000;

// Mappings as Maps, sequences as Lists; plain scalars resolve by the YAML 1.2 core schema
// (null, booleans, decimal, octal 0o and hex 0x integers, floats, a non-finite float as
// Null); anchors are expanded. Sequences and mappings nest at most 128 deep. The fault
// is described in the reader's words with its line and column.
Expected<Value> read_yaml_document(std::string_view text);

// What a plain scalar of this text would be read as: a String unless it spells a null,
// a boolean or a number.
Value resolve_yaml_plain(std::string_view text);

}  // namespace vemo
