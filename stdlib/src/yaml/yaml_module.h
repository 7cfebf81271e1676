// The module "std.yaml", and the conversions the configuration loader shares with it.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

void module_init_yaml(ValueMap& exports);

// One YAML document as a value; a fault is the error {"kind": "parse", "message":
// "yaml: ...", "format": "yaml"}.
Expected<Value> yaml_text_to_value(std::string_view text);
// A value as a YAML document; a fault is the plain message "yaml: ...".
Expected<std::string> value_to_yaml_text(const Value& v);

}  // namespace vemo
