// Output builtins.
#include "interpreter/builtins/bodies.h"
#include "interpreter/builtins/stdout.h"
#include "interpreter/value_text.h"

namespace vemo {

// A failure of force_value is returned before anything is written. Without an argument, null is
// printed. Text and newline go out in one write.
Expected<Value> builtin_print(const BuiltinClosure&, Value* args, size_t argc, const EnvRef&) {
  auto v = force_value(argc > 0 ? args[0] : Value::null());
  if (!v) return error_text(std::move(v).error());
  std::string text = display_value(v.value());
  text += '\n';
  write_stdout(text);
  return Value();
}

}  // namespace vemo
