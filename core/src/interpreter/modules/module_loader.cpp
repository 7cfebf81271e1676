/*
 * Supplies the fixed message saying that imports cannot run yet.
 */
#include "interpreter/modules/module_loader.h"

namespace vemo {

std::string imports_unavailable_text() { return "Imports need the module loader, which is not available yet"; }

}  // namespace vemo
