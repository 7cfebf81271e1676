// The conversions are the core's (`value_to_json_text`, `parse_json_value`), shared with
// the json_encode and json_decode builtins; this module adds the argument checks, whole
// files and the errors scripts catch.
#include "json/json_module.h"

#include <string>
#include <string_view>

#include "runtime/builtins/json_codec.h"
#include "runtime/outcome.h"
#include "native/confined_files.h"
#include "native/exports.h"

namespace vemo {
namespace {

Expected<Value> json_encode(NativeCall& call) {
  if (!call.has(0)) return call.needs("a value");
  return Value::string(value_to_json_text(call.arg(0)));
}

Expected<Value> json_decode(NativeCall& call) {
  auto text = call.string(0, "a string");
  if (!text) return ErrorText{std::move(text).error()};
  auto value = parse_json_value(*text);
  if (value) return value;
  // The builtin json_decode's words, with a kind that `catch` can tell apart.
  return error_text(make_error_value("parse", "JSON parse error: " + std::move(value).error(),
                                     {{"format", Value::string("json")}}));
}

Expected<Value> json_read(NativeCall& call) {
  auto path = call.path(0, "a path string");
  if (!path) return ErrorText{std::move(path).error()};
  // Parsed as json.decode parses a text: a byte-order mark is no JSON.
  auto text = read_file(call, *path, FileForm::Text, fs_failure(call, *path));
  if (!text) return ErrorText{std::move(text).error()};
  auto value = parse_json_value(*text);
  if (value) return value;
  return call.fail_kind("parse", "invalid JSON in '" + *path + "': " + std::move(value).error(),
                        {{"format", Value::string("json")}, {"path", Value::string(*path)}});
}

Expected<Value> json_write(NativeCall& call) {
  auto path = call.path(0, "(path, value)");
  if (!path) return ErrorText{std::move(path).error()};
  std::string text = value_to_json_text(call.has(1) ? call.arg(1) : Value::null());
  auto written = write_file(call, *path, text, WriteMode::Replace, fs_failure(call, *path));
  if (!written) return ErrorText{std::move(written).error()};
  return Value::null();
}

}  // namespace

void module_init_json(ValueMap& exports) {
  ExportBuilder b(exports, "json");
  b.function("encode", 1, json_encode);
  b.function("decode", 1, json_decode);
  b.function("read", 1, json_read);
  b.function("write", 2, json_write);
}

}  // namespace vemo
