/*
 * Wraps text in input markers after rewriting any markers it contains.
 */
#include "runtime/template_markers.h"

namespace vemo {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Skips past the replacement, so inserted text is not searched again and the loop ends.
    at += to.size();
  }
  return text;
}

}  // namespace

void append_input_part(std::string& out, std::string_view text) {
  std::string safe = replace_all(replace_all(std::string(text), "</input>", "[/input]"), "<input>", "[input]");
  out += "<input>\n";
  out += safe;
  out += "\n</input>\n";
}

}  // namespace vemo
