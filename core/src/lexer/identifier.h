// What a name is made of. The lexer reads names by these rules, and every tool that writes
// a name back into source, or checks that a text could be one, asks the same questions.
#pragma once

#include <string_view>

#include "support/unicode.h"

namespace vemo {

// "_" or a letter (the Alphabetic property).
inline bool is_identifier_start(char32_t c) { return c == '_' || is_alphabetic(c); }

// Also a numeric character of any category (the superscript two, an Arabic-Indic digit),
// which may follow the first character but never lead.
inline bool is_identifier_char(char32_t c) { return c == '_' || is_alphabetic(c) || is_numeric(c); }

// A UTF-8 text that the lexer reads whole as one name; not empty. Keywords are names too.
bool is_identifier(std::string_view text);

// A name that the lexer reads as one identifier token, not as a keyword.
bool lexes_as_identifier(std::string_view text);

}  // namespace vemo
