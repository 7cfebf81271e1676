/*
 * Builds a function value's short text from its parameter names and its debug text from their
 * debug forms and the async flag, taking a null parameter list as an empty one.
 */
#include "runtime/function_value.h"

#include "parser/ast.h"
#include "parser/ast_debug.h"

namespace vemo {

std::string function_display_text(const FunctionValue& f) {
  std::string out = "fn(";
  if (f.params) {
    for (size_t i = 0; i < f.params->size(); ++i) {
      if (i) out += ", ";
      out += (*f.params)[i].name;
    }
  }
  out += ")";
  return out;
}

std::string function_debug_text(const FunctionValue& f) {
  std::string out = "Function(";
  if (f.params) {
    debug_params(out, *f.params);
  } else {
    out += "[]";
  }
  out += f.is_async ? ", async=true)" : ", async=false)";
  return out;
}

}  // namespace vemo
