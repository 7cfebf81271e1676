// Writing to standard output.
#include <cstdio>
#include <mutex>

#include "interpreter/builtins/builtin_body.h"
#include "interpreter/value_text.h"

namespace vemo {
namespace {

// One call's text is written whole, never interleaved with another thread's.
std::mutex& stdout_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

Expected<Value> builtin_print(const Builtin& self, Value* args, size_t argc, const EnvRef&) {
  if (auto err = too_many_arguments(self, argc)) return error_text(std::move(*err));
  auto v = force_value(argc > 0 ? args[0] : Value::null());
  if (!v) return error_text(std::move(v).error());
  std::string text = display_value(v.value());
  text += '\n';
  std::lock_guard guard(stdout_lock());
  std::fwrite(text.data(), 1, text.size(), stdout);
  return Value::null();
}

}  // namespace vemo
