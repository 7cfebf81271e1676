// Writing a JSON tree as a TOML document.
#pragma once

#include <string>

#include "support/json_tree.h"
#include "support/expected.h"

namespace vemo {

// The document of an object: plain keys first, then tables ([a.b]) and arrays of tables
// ([[a.b]]), keys in the tree's order. TOML has no null: a null anywhere, or a root that
// is not an object, fails with "unsupported <kind> type" ("unit" for null).
Expected<std::string> write_toml_document(const JsonValue& root);

}  // namespace vemo
