// What both engines do with an `import` until the module loader is built in.
#pragma once

#include <string>

namespace vemo {

std::string imports_unavailable_text();

}  // namespace vemo
