/*
 * Exports each manifest default under its own key, so empty defaults give an empty module.
 */
#include "defaults/defaults_module.h"

#include "native/exports.h"
#include "native/script_state.h"

namespace vemo {

void module_init_defaults(ValueMap& exports) {
  ExportBuilder defaults(exports, "defaults");
  for (const ValueMap::Entry& entry : manifest_defaults()) defaults.constant(entry.key, entry.value);
}

}  // namespace vemo
