// A whole source text in the canonical layout: the formatter's run over one file.
#pragma once

#include <string>
#include <string_view>

#include "support/expected.h"

namespace vemo {

// The canonical text of `source`, or the lexer's or the parser's error text unchanged.
Expected<std::string> format_source(std::string_view source);

}  // namespace vemo
