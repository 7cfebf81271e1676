#include "test/test_module.h"

#include <cmath>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/builtins/callbacks.h"
#include "runtime/builtins/stdout.h"
#include "runtime/outcome.h"
#include "runtime/value_compare.h"
#include "runtime/value_text.h"
#include "native/exports.h"
#include "native/script_state.h"

namespace vemo {
namespace {

// A catchable error whose value is {"kind": "assert", "message": message}.
ErrorText assertion(std::string message) { return error_text(make_error_value("assert", std::move(message))); }

// "<message>: " when argument `i` is a string; anything else counts as no message.
std::string message_prefix(const NativeCall& call, size_t i) {
  if (!call.has(i) || !call.arg(i).is_string()) return {};
  std::string prefix(call.arg(i).as_string());
  prefix += ": ";
  return prefix;
}

// The callee's error as text. The structured value it parked is dropped: the caller
// reports the text and nothing will catch it under that text any more.
std::string caught_error(Expected<Value>&& r) {
  std::string text = std::move(r).error();
  (void)take_error_value(text);
  return text;
}

// `test.case` and `test.group`: the function's failure is reported and counted, never
// raised. A cancelled task stays cancelled, though.
Expected<Value> run_case(NativeCall& call) {
  auto name = call.string(0, "a string at position 1");
  if (!name) return ErrorText{std::move(name).error()};
  auto fn = call.callable(1, "(name, fn)");
  if (!fn) return ErrorText{std::move(fn).error()};
  std::string line(*name);
  Expected<Value> r = invoke_callback(**fn, {}, call.context());
  if (r) {
    line.insert(0, "  ok ");
    line += '\n';
    (void)write_stdout(line);
    test_counters_add_passed();
    return Value::null();
  }
  if (r.error() == kCancelledText) return r;
  line.insert(0, "  FAIL ");
  line += " - ";
  line += caught_error(std::move(r));
  line += '\n';
  (void)write_stdout(line);
  test_counters_add_failed();
  return Value::null();
}

// An Int against a Float compares as two Floats (so NaN equals nothing); anything else
// by deep equality.
bool assert_equal(const Value& a, const Value& b) {
  if (a.is_int() && b.is_float()) return static_cast<double>(a.as_int()) == b.as_float();
  if (a.is_float() && b.is_int()) return a.as_float() == static_cast<double>(b.as_int());
  return values_equal(a, b);
}

Expected<Value> eq(NativeCall& call) {
  auto expected = call.value(1, "(actual, expected)");
  if (!expected) return ErrorText{std::move(expected).error()};
  const Value& actual = call.arg(0);
  if (assert_equal(actual, **expected)) return Value::null();
  return assertion(message_prefix(call, 2) + "expected " + display_value(**expected) + ", got " +
                   display_value(actual));
}

Expected<Value> ok(NativeCall& call) {
  auto condition = call.value(0, "a condition");
  if (!condition) return ErrorText{std::move(condition).error()};
  if (is_truthy(**condition)) return Value::null();
  return assertion(message_prefix(call, 1) + "expected a truthy value, got " + display_value(**condition));
}

Expected<Value> err(NativeCall& call) {
  auto fn = call.callable(0, "a fn as its first argument");
  if (!fn) return ErrorText{std::move(fn).error()};
  Expected<Value> r = invoke_callback(**fn, {}, call.context());
  if (r) return assertion("expected an error, got " + display_value(*r));
  if (r.error() == kCancelledText) return r;
  std::string text = caught_error(std::move(r));
  if (call.has(1) && call.arg(1).is_string()) {
    std::string_view wanted = call.arg(1).as_string();
    if (text.find(wanted) == std::string::npos) {
      return assertion("error message missing '" + std::string(wanted) + "': " + text);
    }
  }
  return Value::null();
}

Expected<Value> fail(NativeCall& call) {
  if (!call.has(0)) return assertion("test.fail");
  return assertion(display_value(call.arg(0)));
}

}  // namespace

void module_init_test(ValueMap& exports) {
  ExportBuilder test(exports, "test");
  test.function("case", 1, run_case);
  test.function("group", 1, run_case);
  test.function("eq", 1, eq);
  test.function("ok", 1, ok);
  test.function("err", 1, err);
  test.function("fail", 1, fail);
}

}  // namespace vemo
