// Writing a JSON tree as a YAML document in block style.
#pragma once

#include <string>

#include "support/json_tree.h"

namespace vemo {

// Block mappings and sequences, flow only for empty ones; a string is written plain
// when it would read back as that same string (under the core schema and the older
// YAML 1.1 one alike), else double-quoted. Ends with a line feed.
std::string write_yaml_document(const JsonValue& root);

}  // namespace vemo
