// The module "std.llm": one plain model call, `llm.chat`, beside the `ai` expression.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_llm(ValueMap& exports);

}  // namespace vemo
