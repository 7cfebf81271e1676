// The module "std.ws": WebSocket client connections (ws:// and wss://) and text messages
// over any connection of the shared table, client or server.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_ws(ValueMap& exports);

}  // namespace vemo
