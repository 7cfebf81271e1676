// The module "std.net": client TCP and TLS connections held by integer handles, with
// STARTTLS, whole writes and four kinds of reads, and the system's host lookup.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_net(ValueMap& exports);

}  // namespace vemo
