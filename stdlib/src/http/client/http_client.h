// The client half of "std.http": get, post, put, patch and delete over the shared
// libcurl, with one deadline per call, our own redirect loop and streamed bodies.
#pragma once

#include "runtime/value.h"

namespace vemo {

// Adds the five request functions to the module's exports, in their fixed order.
void add_http_client_exports(ValueMap& exports);

}  // namespace vemo
