#include "http/http_module.h"

#include "http/client/http_client.h"

namespace vemo {

void module_init_http(ValueMap& exports) { add_http_client_exports(exports); }

}  // namespace vemo
