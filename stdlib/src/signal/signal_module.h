// The module "std.signal" and the process's one signal dispatch. A handler only numbers
// the delivery and writes it to a pipe; a thread of its own reads it and runs the
// callbacks and fills the subscriptions, where taking locks and allocating is safe.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "runtime/value.h"
#include "support/expected.h"

namespace vemo {

void module_init_signal(ValueMap& exports);

// The number of a name of the module's table ("int", "term", ...).
std::optional<int> signal_number(std::string_view name);

// Installs the dispatching handler for `signo`, once per process. Fails with
// "can't handle <name>: <OS error text>".
Expected<bool> signal_install_handler(int signo);

// Another module's reaction to `signo`, run on the dispatch thread before the
// subscriptions are served. Installs the handler first; false when that failed.
bool signal_add_callback(int signo, std::function<void()> callback);

}  // namespace vemo
