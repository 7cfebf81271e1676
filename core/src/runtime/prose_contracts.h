// Contracts written as a sentence (`@requires("...")`, `@ensures("...")`), decided by the
// model. Both engines ask through here.
#pragma once

#include <string>

#include "runtime/environment.h"
#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

enum class ContractKind { Requires, Ensures };

// True when the contract holds (always, without a usable provider), false when it fails,
// or the provider's error. The subject is the call's own scope for `@requires` (its
// bindings in the scope's order) and `result` for `@ensures`.
Expected<bool> check_prose_contract(ContractKind kind, const std::string& contract, Environment& scope,
                                    const Value& result);

}  // namespace vemo
