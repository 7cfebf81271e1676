// std.watch: file-system changes as {"kind", "path"} maps on a channel, one inotify
// reader thread per open watch.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_watch(ValueMap& exports);

}  // namespace vemo
