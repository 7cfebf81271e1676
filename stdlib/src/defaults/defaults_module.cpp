#include "defaults/defaults_module.h"

#include "lib/script_state.h"
#include "native/exports.h"

namespace vemo {

void module_init_defaults(ValueMap& exports) {
  ExportBuilder defaults(exports, "defaults");
  for (const ValueMap::Entry& entry : manifest_defaults()) defaults.constant(entry.key, entry.value);
}

}  // namespace vemo
