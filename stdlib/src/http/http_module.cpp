#include "http/http_module.h"

#include "http/client/http_client.h"
#include "http/server/server_exports.h"
#include "native/exports.h"

namespace vemo {

// The client's functions come first, then the server's builders and serve/stop.
void module_init_http(ValueMap& exports) {
  add_http_client_exports(exports);
  ExportBuilder http(exports, "http");
  http::add_server_exports(http);
}

}  // namespace vemo
