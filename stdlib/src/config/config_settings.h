// Resolving a spec's settings: the environment over the file over the default, the
// environment's text converted to the kind of the default.
#pragma once

#include <string_view>

#include "interpreter/value.h"
#include "support/expected.h"

namespace vemo {

// What an error text shows in place of a secret setting's value.
inline constexpr std::string_view kSecretPlaceholder = "[secret]";

// True when some entry of the spec asks for its value to be kept secret.
bool spec_has_secret(const ValueMap& spec);

// The settings map, one entry per spec key; `file` is the configuration file's top-level
// map, or null without a file. Failures are the plain "config: ..." texts.
Expected<Value> resolve_settings(const ValueMap& spec, const ValueMap* file);

}  // namespace vemo
