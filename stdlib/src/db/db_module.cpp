/*
 * Checks a script's arguments, embeds texts as vectors and works on the one store that
 * embedding_store() gives to all these functions. Texts added and queries go through the same
 * embedding, which is what makes their scores comparable. Saving writes the store's entries out as
 * text, and loading puts a file's entries in place of the present ones.
 */
#include "db/db_module.h"

#include "db/embedding.h"
#include "db/embedding_store.h"
#include "db/store_file.h"
#include "runtime/confined_open.h"
#include "runtime/value_map.h"
#include "native/confined_files.h"
#include "native/exports.h"
#include "native/search_hits.h"
#include "support/fd_io.h"
#include "support/system_text.h"

namespace vemo {
namespace {

constexpr int64_t kDefaultLimit = 5;
constexpr std::string_view kFilePath = "a file path";

Expected<Value> add(NativeCall& call) {
  auto id = call.text(0, "(id, text)");
  if (!id) return ErrorText{std::move(id).error()};
  auto text = call.text(1, "(id, text)");
  if (!text) return ErrorText{std::move(text).error()};
  // Embedding comes before the store is touched, so when it fails nothing is added and an entry
  // already under this id stays.
  auto vec = embed_text_vector(*text);
  if (!vec) return ErrorText{std::move(vec).error()};
  embedding_store().add(std::move(*id), std::move(*text), *vec);
  return Value();
}

Expected<Value> search(NativeCall& call) {
  auto query = call.string(0, "a query string");
  if (!query) return ErrorText{std::move(query).error()};
  int64_t limit = kDefaultLimit;
  if (const ValueMap* options = call.map_if_given(1)) {
    const Value* l = options->find("limit");
    // A limit that is not an Int or not above zero counts as not given: 3 stays 3, while 0, -1 and
    // 2.5 all give 5. The cast to size_t below relies on this, as -1 would turn into a huge count.
    if (l && l->is_int()) limit = l->as_int() > 0 ? l->as_int() : kDefaultLimit;
  }
  auto vec = embed_text_vector(*query);
  if (!vec) return ErrorText{std::move(vec).error()};
  return search_hits_value(embedding_store().search(*vec, static_cast<size_t>(limit)));
}

Expected<Value> remove(NativeCall& call) {
  auto id = call.string(0, "an id");
  if (!id) return ErrorText{std::move(id).error()};
  embedding_store().remove(*id);
  return Value();
}

Expected<Value> count(NativeCall&) { return Value::integer(static_cast<int64_t>(embedding_store().count())); }

Expected<Value> clear(NativeCall&) {
  embedding_store().clear();
  return Value();
}

Expected<Value> save(NativeCall& call) {
  auto path_arg = call.string(0, kFilePath);
  if (!path_arg) return ErrorText{std::move(path_arg).error()};
  const std::string path(*path_arg);
  // System calls end a path at its first NUL, so "a\0b" would name the file "a".
  if (path.find('\0') != std::string::npos) return call.fail(cant_text("write", path, kNulInPathText));
  // Held through the write, so the file is the store as it stood at one moment.
  auto written = embedding_store().with_entries([&](const EmbeddingStore::Entries& entries) {
    return replace_within_grants("fs:write", call.label(), path, store_file_text(entries));
  });
  // Two kinds of failure come back: an error text, passed on as it is, and a nonzero system error
  // number, which is put into words with the path.
  if (!written) return ErrorText{std::move(written).error()};
  if (*written != 0) return call.fail(cant_text("write", path, write_error_text(*written)));
  return Value();
}

Expected<Value> load(NativeCall& call) {
  auto path_arg = call.string(0, kFilePath);
  if (!path_arg) return ErrorText{std::move(path_arg).error()};
  const std::string path(*path_arg);
  auto text = read_file(call, path, FileForm::Text, plain_failure(call, path));
  if (!text) return ErrorText{std::move(text).error()};
  // The whole text is read into entries before the store is replaced, so a fault after many good
  // entries still leaves the old store complete.
  auto entries = read_store_file(*text);
  if (!entries) return call.fail(entries.error());
  embedding_store().replace(*entries);
  return Value();
}

}  // namespace

void module_init_db(ValueMap& exports) {
  ExportBuilder db(exports, "db");
  db.function("add", 2, add);
  db.function("search", 1, search, Named::Collected);
  db.function("remove", 1, remove);
  db.function("count", 0, count);
  db.function("clear", 0, clear);
  db.function("save", 1, save);
  db.function("load", 1, load);
}

}  // namespace vemo
