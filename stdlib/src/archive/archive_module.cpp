/*
 * Registers six natives under the module name "archive" in the export map handed in: create,
 * extract and list, once for zip and once for tar.
 */
#include "archive/archive_module.h"

#include "archive/archive_natives.h"
#include "native/exports.h"

namespace vemo {

void module_init_archive(ValueMap& exports) {
  ExportBuilder b(exports, "archive");
  b.function("zip_create", 2, archive::zip_create);
  b.function("zip_extract", 2, archive::zip_extract);
  b.function("zip_list", 1, archive::zip_list);
  b.function("tar_create", 3, archive::tar_create);
  b.function("tar_extract", 3, archive::tar_extract);
  b.function("tar_list", 2, archive::tar_list);
}

}  // namespace vemo
