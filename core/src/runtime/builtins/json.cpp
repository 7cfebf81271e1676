// json_encode and json_decode over the value codec.
#include "runtime/builtins/bodies.h"
#include "runtime/builtins/json_codec.h"

namespace vemo {

Expected<Value> builtin_json_encode(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  if (argc < 1) return error_text(needs_at_least_text(self.name, 1));
  // With an argument present this cannot fail: values without a JSON form of their own are written
  // as null or as a string.
  return Value::string(value_to_json_text(args[0]));
}

Expected<Value> builtin_json_decode(const BuiltinClosure& self, Value* args, size_t argc, const EnvRef&) {
  auto text = string_arg(args, argc, 0, self.name);
  if (!text) return error_text(std::move(text).error());
  auto value = parse_json_value(*text);
  // The codec's message already gives line and column, so only the prefix is added.
  if (!value) return error_text("JSON parse error: " + std::move(value).error());
  return value;
}

}  // namespace vemo
