// The markers around untrusted input in a rendered template, shared by the tree-walker
// and the VM's template instruction: the model can tell data from instructions, and
// markers inside the data are neutralised.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// Appends "<input>\n", `text` with "</input>" made "[/input]" and then "<input>" made
// "[input]", and "\n</input>\n".
void append_input_part(std::string& out, std::string_view text);

}  // namespace vemo
