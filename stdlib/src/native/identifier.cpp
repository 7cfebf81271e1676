#include "native/identifier.h"

#include "support/unicode.h"
#include "support/utf8.h"

namespace vemo {

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    // A malformed sequence decodes to U+FFFD, which is neither letter nor number.
    char32_t c = utf8_decode(text, i);
    if (c != '_' && !is_alphabetic(c) && (first || !is_numeric(c))) return false;
    first = false;
  }
  return true;
}

}  // namespace vemo
