/*
 * Builds the shared error texts for builtin arguments by plain appending; nothing is checked here,
 * so callers decide first that the call is wrong.
 */
#include "interpreter/builtins/args.h"

namespace vemo {

std::string too_many_arguments_text(std::string_view name, size_t max, size_t given) {
  std::string out(name);
  out += " takes at most ";
  out += std::to_string(max);
  // Only a maximum of exactly 1 takes the singular; 0 reads "at most 0 arguments".
  out += max == 1 ? " argument, got " : " arguments, got ";
  out += std::to_string(given);
  return out;
}

std::string needs_at_least_text(std::string_view name, size_t position) {
  std::string out(name);
  out += " needs at least ";
  out += std::to_string(position);
  out += " argument(s)";
  return out;
}

std::string needs_type_text(std::string_view name, std::string_view what, const Value& v) {
  std::string out(name);
  out += " needs a ";
  out += what;
  out += ", got ";
  out += type_name(v);
  return out;
}

}  // namespace vemo
