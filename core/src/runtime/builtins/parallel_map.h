// The parallel engine behind `pmap`, and behind `map` when each call is a model call.
#pragma once

#include <cstddef>
#include <vector>

#include "support/expected.h"
#include "runtime/value.h"

namespace vemo {

// Calls `function` once per item on the calling thread and up to VEMO_MAX_PARALLEL - 1
// plain threads beside it, none of them a task (no task permit, no cancel flag); the
// results come back in item order, or the first failure in time.
Expected<Value> builtin_pmap(std::vector<Value> items, const Value& function, const EnvRef& scope);

}  // namespace vemo
