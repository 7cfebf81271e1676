// Resolving a spec's settings: the environment over the file over the default, the
// environment's text converted to the kind of the default.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

// What an error text shows in place of a secret setting's value.
inline constexpr std::string_view kSecretPlaceholder = "[secret]";

// The keys whose entries ask for their values to be kept secret.
std::vector<std::string> secret_keys(const ValueMap& spec);

// The settings map, one entry per spec key; `file` is the configuration file's top-level
// map, or null without a file. Failures are the plain "config: ..." texts.
Expected<Value> resolve_settings(const ValueMap& spec, const ValueMap* file);

}  // namespace vemo
