#include "http/http_module.h"

#include "http/server/server_exports.h"
#include "native/exports.h"

namespace vemo {

void module_init_http(ValueMap& exports) {
  ExportBuilder http(exports, "http");
  http::add_server_exports(http);
}

}  // namespace vemo
