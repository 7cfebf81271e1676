/*
 * Checks that a value can fill a pattern of a given size and hands back its elements, or an error
 * text.
 */
#include "runtime/destructure.h"

#include <string>

namespace vemo {

Expected<std::vector<Value>> destructure_list(Value value, size_t count) {
  if (value.is(Tag::Range)) {
    auto expanded = range_to_list(value);
    if (!expanded) return error_text(std::move(expanded).error());
    value = std::move(expanded).value();
  }
  if (!value.is_list()) {
    return error_text("destructuring needs a list, got " + std::string(type_name(value)));
  }
  // Too many elements fail as well as too few: two names against a list of 3 are refused.
  size_t length = value.as_list().size();
  if (length != count) {
    return error_text("destructuring expected " + std::to_string(count) + " elements, got a list of " +
                      std::to_string(length));
  }
  if (value.is_unique()) return std::move(value.list_mut());
  return value.as_list();
}

}  // namespace vemo
