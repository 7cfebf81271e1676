/*
 * Negates a number according to its tag. A streaming result is waited for and its final value
 * negated, or its error passed on.
 */
#include "runtime/unary_op.h"

#include <cstdint>
#include <string>

namespace vemo {

Expected<Value> negate_value(const Value& v) {
  switch (v.tag()) {
    case Tag::Int:
      // The largest Int is 9223372036854775807, one short of this number's negation.
      if (v.as_int() == INT64_MIN)
        return error_text("That negation overflowed - the result is too big for a 64-bit integer.");
      return Value::integer(-v.as_int());
    case Tag::Float: return Value::floating(-v.as_float());
    case Tag::Decimal: return Value::decimal(v.as_decimal().negated());
    case Tag::StreamingResult: {
      auto forced = force_value(v);
      if (!forced) return forced;
      return negate_value(*forced);
    }
    default: return error_text("Can't negate " + std::string(type_name(v)));
  }
}

}  // namespace vemo
