#include "lexer/identifier.h"

#include "support/utf8.h"

namespace vemo {

bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  if (!is_identifier_start(utf8_decode(text, i))) return false;
  // A malformed sequence decodes to U+FFFD, which is neither letter nor number.
  while (i < text.size())
    if (!is_identifier_char(utf8_decode(text, i))) return false;
  return true;
}

}  // namespace vemo
