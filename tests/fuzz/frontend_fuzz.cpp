// libFuzzer target over the front end: lexer, parser, the text forms of the tree and the
// rendering of front-end errors. Besides "no crash, no hang", it checks two properties:
// a copy of a parsed program prints like the original, and a type annotation's text
// reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "diagnostics/diagnostic.h"
#include "lexer/lexer.h"
#include "parser/ast_debug.h"
#include "parser/parser.h"
#include "parser/type_text.h"

namespace {

void render_error(const std::string& error, std::string_view source) {
  vemo::Diagnostic diagnostic = vemo::diagnostic_from_message(error);
  std::string report = vemo::render_diagnostic(diagnostic, source);
  if (report.rfind("error: ", 0) != 0) std::abort();
}

void check_program(std::string_view source) {
  vemo::Lexer lexer(source);
  auto tokens = vemo::tokenize(lexer);
  if (!tokens) {
    render_error(tokens.error(), source);
    return;
  }
  auto program = vemo::parse_program(tokens.value());
  if (!program) {
    render_error(program.error(), source);
    return;
  }
  std::vector<vemo::Stmt> copy = vemo::clone_stmts(program.value());
  if (vemo::debug_text(copy) != vemo::debug_text(program.value())) std::abort();
}

void check_type_annotation(std::string_view source) {
  auto type = vemo::parse_type_annotation(source);
  if (!type) {
    render_error(type.error(), source);
    return;
  }
  std::string text = vemo::type_to_text(type.value());
  if (text == "_") return;  // `Infer` has no text of its own to read back
  auto again = vemo::parse_type_annotation(text);
  if (!again || vemo::type_to_text(again.value()) != text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view source(reinterpret_cast<const char*>(data), size);
  check_program(source);
  check_type_annotation(source);
  return 0;
}
