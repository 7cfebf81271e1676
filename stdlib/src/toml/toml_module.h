// The module "std.toml", and the conversions the configuration loader shares with it.
#pragma once

#include <string>
#include <string_view>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

void module_init_toml(ValueMap& exports);

// A TOML document as a Map; a fault is the error {"kind": "parse", "message":
// "toml: ...", "format": "toml"}.
Expected<Value> toml_text_to_value(std::string_view text);
// A Map as a TOML document; a fault is the plain message "toml: ...".
Expected<std::string> value_to_toml_text(const Value& v);

}  // namespace vemo
