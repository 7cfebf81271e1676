// Parse failures carry kind "parse" and "format" csv, also for a file's text; file
// failures kind "fs" with the path; misuse is a plain "needs" text.
#include "csv/csv_module.h"

#include <string>

#include "csv/csv_reader.h"
#include "csv/csv_writer.h"
#include "format/text_file.h"
#include "native/exports.h"

namespace vemo {
namespace {

constexpr std::string_view kListOfMaps = "a list of maps";

Expected<Value> parsed(const NativeCall& call, std::string_view text) {
  auto rows = read_csv_rows(text);
  if (!rows) return call.fail_kind_text("parse", "csv: " + std::move(rows).error(), {{"format", Value::string("csv")}});
  return rows;
}

// The rows argument at `i` as CSV text; a range holds Ints, never maps.
Expected<std::string> rendered(const NativeCall& call, size_t i) {
  auto rows = call.list(i, kListOfMaps);
  if (!rows) return ErrorText{std::move(rows).error()};
  std::string out;
  if (rows->is_range() || !write_csv_rows(rows->items(), out)) return call.needs(kListOfMaps);
  return out;
}

ErrorText fs_failure(const NativeCall& call, std::string_view verb, std::string_view path, std::string_view why) {
  std::string detail = "can't ";
  detail += verb;
  detail += " '";
  detail += path;
  detail += "': ";
  detail += why;
  return call.fail_kind("fs", detail, {{"path", Value::string(path)}});
}

Expected<Value> csv_parse(NativeCall& call) {
  auto text = call.string(0, "a string");
  if (!text) return ErrorText{std::move(text).error()};
  return parsed(call, *text);
}

Expected<Value> csv_stringify(NativeCall& call) {
  auto text = rendered(call, 0);
  if (!text) return ErrorText{std::move(text).error()};
  return Value::string(*text);
}

Expected<Value> csv_read(NativeCall& call) {
  auto path = call.string(0, "a path string");
  if (!path) return ErrorText{std::move(path).error()};
  auto text = read_text_file(std::string(*path));
  if (!text) return fs_failure(call, "read", *path, text.error());
  return parsed(call, *text);
}

Expected<Value> csv_write(NativeCall& call) {
  auto path = call.string(0, "(path, rows)");
  if (!path) return ErrorText{std::move(path).error()};
  auto text = rendered(call, 1);
  if (!text) return ErrorText{std::move(text).error()};
  auto written = write_text_file(std::string(*path), *text);
  if (!written) return fs_failure(call, "write", *path, written.error());
  return Value::null();
}

}  // namespace

void module_init_csv(ValueMap& exports) {
  ExportBuilder csv(exports, "csv");
  csv.function("parse", 1, csv_parse);
  csv.function("stringify", 1, csv_stringify);
  csv.function("read", 1, csv_read);
  csv.function("write", 2, csv_write);
}

}  // namespace vemo
