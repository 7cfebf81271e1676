// Paths as scripts hand them to the system, and texts as the system hands them back.
#pragma once

#include <string>
#include <string_view>

#include "native/call.h"
#include "support/expected.h"
#include "support/utf8.h"  // lossy_text: the system's bytes as script text

namespace vemo {

// The first argument as a path, or the plain error "<label>: expected a path string".
Expected<std::string> path_string_arg(const NativeCall& call);

// Adds one part to a joined path: a part that begins with "/" replaces what came before;
// otherwise a "/" goes between unless the text so far is empty or already ends in one.
void append_path_part(std::string& joined, std::string_view part);

}  // namespace vemo
