// std.fs: files, directories, trees and path texts, straight over the system calls.
#pragma once

#include "runtime/value.h"

namespace vemo {

void module_init_fs(ValueMap& exports);

}  // namespace vemo
