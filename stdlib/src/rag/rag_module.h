// The module "std.rag": retrieval without a store. Texts are cut into word windows,
// documents become an index value the script keeps, and a query ranks the index by
// embedding similarity and shared words; `answer` asks the model with the best passages.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_rag(ValueMap& exports);

}  // namespace vemo
