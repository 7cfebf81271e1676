// Colour and style on a terminal: a text between the escape that sets a graphic rendition
// and the one that resets it, as the REPL and `std.term` write them.
#pragma once

#include <string>
#include <string_view>

namespace vemo {

// `code` is the rendition's parameters: "1", "31", "38;5;208", "1;4".
inline std::string sgr_text(std::string_view code, std::string_view text) {
  std::string out;
  out.reserve(code.size() + text.size() + 7);
  out += "\x1b[";
  out += code;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

}  // namespace vemo
