// libFuzzer target over the formatter: whatever parses formats, the formatted text
// parses to the same tree (positions and spelling aside), and formatting it again
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "formatter/format_source.h"
#include "formatter/tree_shape.h"
#include "lexer/lexer.h"
#include "parser/parser.h"
#include "support/utf8.h"

namespace {

bool shape_of(std::string_view source, std::string& shape) {
  vemo::Lexer lexer(source);
  auto tokens = vemo::tokenize(lexer);
  if (!tokens) return false;
  auto program = vemo::parse_program(tokens.value());
  if (!program) return false;
  shape = vemo::tree_shape(program.value());
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  // `vemo fmt` refuses a file that is not UTF-8 before the printer sees it.
  if (!vemo::utf8_valid(source)) return 0;
  std::string before;
  if (!shape_of(source, before)) return 0;
  auto once = vemo::format_source(source);
  // It parsed, so it formats, unless the parentheses the printer adds take it over the
  // parser's nesting limit, which the formatter says instead of writing it.
  if (!once) {
    if (once.error().find("would no longer read back") == std::string::npos) std::abort();
    return 0;
  }
  std::string after;
  if (!shape_of(once.value(), after) || after != before) std::abort();
  auto twice = vemo::format_source(once.value());
  if (!twice || twice.value() != once.value()) std::abort();
  return 0;
}
