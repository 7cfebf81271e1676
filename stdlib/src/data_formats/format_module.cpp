/*
 * Turns one pair of conversions, text to value and value to text, into four native functions in a
 * module's export map. The pair is carried in each function's table row, so the same four bodies
 * serve every format. Each body stops at the first step that fails and passes on that step's error
 * text.
 */
#include "data_formats/format_module.h"

#include "runtime/outcome.h"
#include "native/confined_files.h"
#include "native/exports.h"

namespace vemo {
namespace {

struct Format {
  FormatTextToValue to_value;
  FormatValueToText to_text;
};

Expected<Value> format_parse(NativeCall& call, const Format& f) {
  auto text = call.string(0, "a string");
  if (!text) return ErrorText{std::move(text).error()};
  return f.to_value(*text);
}

// A missing argument is converted as null, so the format itself decides whether null has a text or
// is a fault.
Expected<Value> format_stringify(NativeCall& call, const Format& f) {
  auto text = f.to_text(call.has(0) ? call.arg(0) : Value::null());
  if (!text) return ErrorText{std::move(text).error()};
  return Value::string(*text);
}

Expected<Value> format_read(NativeCall& call, const Format& f) {
  auto path = call.path(0, "a string");
  if (!path) return ErrorText{std::move(path).error()};
  auto text = read_file(call, *path, FileForm::Text, plain_failure(call, *path));
  if (!text) return ErrorText{std::move(text).error()};
  return f.to_value(*text);
}

// The value becomes text before the file is touched, so a value the format can't express leaves an
// existing file as it was.
Expected<Value> format_write(NativeCall& call, const Format& f) {
  auto path = call.path(0, "(path, value)");
  if (!path) return ErrorText{std::move(path).error()};
  auto text = f.to_text(call.has(1) ? call.arg(1) : Value::null());
  if (!text) return ErrorText{std::move(text).error()};
  auto written = write_file(call, *path, *text, WriteMode::Replace, plain_failure(call, *path));
  if (!written) return ErrorText{std::move(written).error()};
  return Value::null();
}

}  // namespace

void make_format_module(ValueMap& exports, std::string_view format, FormatTextToValue to_value,
                        FormatValueToText to_text) {
  ExportBuilder builder(exports, format);
  const Format f{to_value, to_text};
  const NativeTableRow<Format> parse[] = {{"parse", f}}, stringify[] = {{"stringify", f}}, read[] = {{"read", f}},
                               write[] = {{"write", f}};
  builder.functions(parse, 1, format_parse);
  builder.functions(stringify, 1, format_stringify);
  builder.functions(read, 1, format_read);
  builder.functions(write, 2, format_write);
}

// With format "toml" and detail "bad key" the message is "toml: bad key", and the field "format"
// holds "toml" alone.
ErrorText format_parse_error(std::string_view format, std::string_view detail) {
  std::string message(format);
  message += ": ";
  message += detail;
  return error_text(make_error_value("parse", std::move(message), {{"format", Value::string(format)}}));
}

}  // namespace vemo
