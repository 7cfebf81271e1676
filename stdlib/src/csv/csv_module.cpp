// Parse failures carry kind "parse" and "format" csv, also for a file's text; file
// failures kind "fs" with the path; misuse is a plain "needs" text.
#include "csv/csv_module.h"

#include <string>

#include "csv/csv_reader.h"
#include "csv/csv_writer.h"
#include "native/confined_files.h"
#include "native/exports.h"

namespace vemo {
namespace {

constexpr std::string_view kListOfMaps = "a list of maps";

Expected<Value> parsed(const NativeCall& call, std::string_view text) {
  auto rows = read_csv_rows(text);
  if (!rows) return call.fail_kind_text("parse", "csv: " + std::move(rows).error(), {{"format", Value::string("csv")}});
  return rows;
}

// The rows argument at `i` and their header.
struct Rows {
  const std::vector<Value>* rows;
  std::vector<std::string_view> header;
};

Expected<Rows> rows_arg(const NativeCall& call, size_t i) {
  auto rows = call.tagged(i, Tag::List, kListOfMaps);
  if (!rows) return ErrorText{std::move(rows).error()};
  const std::vector<Value>& items = (*rows)->as_list();
  auto header = csv_header(items);
  if (!header) return call.needs(kListOfMaps);
  return Rows{&items, std::move(*header)};
}

Expected<Value> csv_parse(NativeCall& call) {
  auto text = call.string(0, "a string");
  if (!text) return ErrorText{std::move(text).error()};
  return parsed(call, *text);
}

Expected<Value> csv_stringify(NativeCall& call) {
  auto rows = rows_arg(call, 0);
  if (!rows) return ErrorText{std::move(rows).error()};
  std::string text;
  (void)write_csv_text(*rows->rows, rows->header, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return Value::string(text);
}

Expected<Value> csv_read(NativeCall& call) {
  auto path = call.path(0, "a path string");
  if (!path) return ErrorText{std::move(path).error()};
  auto text = read_file(call, *path, FileForm::Text, fs_failure(call, *path));
  if (!text) return ErrorText{std::move(text).error()};
  return parsed(call, *text);
}

// The text goes to the file as it is made; the rows were all checked before it opened.
Expected<Value> csv_write(NativeCall& call) {
  auto path = call.path(0, "(path, rows)");
  if (!path) return ErrorText{std::move(path).error()};
  auto rows = rows_arg(call, 1);
  if (!rows) return ErrorText{std::move(rows).error()};
  auto file = FileWriter::open(call, *path, WriteMode::Replace, fs_failure(call, *path));
  if (!file) return ErrorText{std::move(file).error()};
  std::string failure;
  bool written = write_csv_text(*rows->rows, rows->header, [&](std::string_view piece) {
    auto ok = file->write(piece);
    if (!ok) failure = std::move(ok).error();
    return ok.ok();
  });
  if (!written) return ErrorText{std::move(failure)};
  auto closed = file->close();
  if (!closed) return ErrorText{std::move(closed).error()};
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
