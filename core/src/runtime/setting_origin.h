// Which package chose an environment variable. A setting that names a place the runtime
// writes (VEMO_TRACE, VEMO_AI_CACHE, TMPDIR, HOME) may be set by a package through
// os.set_env; a write the runtime then makes there is judged against the grants of the
// package that chose it, whoever runs when the write is made, and the program's own
// setting stays the program's.
#pragma once

#include <optional>
#include <string>

#include "runtime/thread_state.h"
#include "support/expected.h"

namespace vemo {

struct Setting {
  std::optional<std::string> value;  // none when unset
  PackageContextRef chosen_by;       // the package that set this value; none for the program
};

// Sets the variable as env_set does, remembering the running code's package (none outside
// packages) as the one that chose the value.
Expected<bool> set_env_noting_origin(const std::string& name, const std::string& value);

// Runs before a package changes a variable, with its name: a library that reads the
// environment once, when it starts, is started first, so that it keeps the program's value.
using BeforePackageSetting = void (*)(const std::string& name);
void set_before_package_setting(BeforePackageSetting hook);

// The variable's value and who chose it; a value put in the environment any other way is
// the program's.
Setting read_setting(const std::string& name);

}  // namespace vemo
