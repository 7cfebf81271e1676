// The literal-like text of a byte string, shared by value display, token texts and the
// formatter: b"..." with \t \n \r \" \\ and \xNN for every other non-printable byte.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

std::string bytes_literal_text(std::string_view bytes);

}  // namespace vemo
