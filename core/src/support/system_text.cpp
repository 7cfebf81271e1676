/*
 * Texts holding a NUL are refused before they become C strings, or have it spelled out for
 * display.
 */
#include "support/system_text.h"

namespace vemo {

Expected<const char*> system_text(const std::string& text, std::string_view what) {
  if (text.find('\0') != std::string::npos) return error_text(std::string(what) + " contains a NUL byte");
  return text.c_str();
}

Expected<const char*> system_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return error_text(std::string(kNulInPathText));
  return path.c_str();
}

std::string show_nul(std::string_view text) {
  std::string out;
  // Only a first guess: each NUL adds a byte, so the three bytes a, NUL, b become four.
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\0') {
      out += "\\0";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vemo
