// `@requires` and `@ensures` checks of script functions, run by `call_function` in the
// callee's scope.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tree/evaluator.h"
#include "runtime/prose_contracts.h"

namespace vemo {

struct FnAttr;


// Nothing when every precondition holds, else the signal that ends the call.
std::optional<Signal> check_requires(Evaluator& ev, const std::vector<FnAttr>& attrs);

// Both empty when every postcondition holds; `failure` is a postcondition text that a
// retry may answer; `signal` ends the call as it is.
struct EnsuresCheck {
  std::optional<std::string> failure;
  std::optional<Signal> signal;
};
EnsuresCheck check_ensures(Evaluator& ev, const std::vector<FnAttr>& attrs, const Value& result);

// An `Error` gets "@requires error: " (or "@ensures error: ") before its message; other
// signals pass unchanged.
Signal wrap_requires_error(Signal s);
Signal wrap_ensures_error(Signal s);

}  // namespace vemo
