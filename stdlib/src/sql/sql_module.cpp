// Argument and handle misuse are plain texts; SQLite's failures carry kind "sql", except
// those of a query after its statement compiled, which are plain "sql: ..." texts. Values
// reach SQL only as bound parameters.
#include "sql/sql_module.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/builtins/callbacks.h"
#include "runtime/outcome.h"
#include "native/confined_files.h"
#include "native/exports.h"
#include "sql/sql_binding.h"
#include "sql/sql_connection.h"
#include "sql/sql_handles.h"

namespace vemo {
namespace {

constexpr std::string_view kDbHandle = "a db handle";
constexpr std::string_view kInvalidHandle = "invalid db handle";
constexpr std::string_view kKind = "sql";

const std::vector<Value> kNoParams;

// The connection, statement and parameters of exec, query and query_one, checked in the
// order their failures are reported.
struct Statement {
  std::shared_ptr<SqlConnection> connection;
  std::string_view sql;
  const std::vector<Value>* params = &kNoParams;
};

Expected<Statement> statement_args(const NativeCall& call) {
  // The module's own texts for a misuse, not the readers' "needs".
  auto id = call.handle(0, kDbHandle);
  if (!id) return call.fail("first argument must be a db handle");
  const Value* statement = call.has(1) ? &call.arg(1) : nullptr;
  if (!statement || !(statement->is_string() || statement->is_map()))
    return call.fail("second argument must be a SQL string or a sql { ... } block");
  Statement s;
  const Value* params = call.optional(2);
  if (statement->is_map()) {
    const ValueMap& block = statement->as_map();
    const Value* query = block.find("query");
    if (!query || !query->is_string()) return call.fail("query block needs a string 'query' field");
    s.sql = query->as_string();
    params = block.find("params");
  } else {
    s.sql = statement->as_string();
  }
  if (params && !params->is_null()) {
    if (!params->is(Tag::List)) return call.fail("params must be a list");
    s.params = &params->as_list();
  }
  s.connection = sql_connections().find(*id);
  if (!s.connection) return call.fail(kInvalidHandle);
  return s;
}

// exec, the keyword statements and transaction: "<label>: <description>" of kind "sql".
ErrorText sql_error(const NativeCall& call, SqlFailure failure) {
  if (failure.refused) return call.fail_text(std::move(failure.description));
  return call.fail_kind(kKind, failure.description);
}

Expected<Value> sql_open(NativeCall& call) {
  auto path = call.string(0, "a path string (or \":memory:\")");
  if (!path) return ErrorText{std::move(path).error()};
  SqlFailure failure;
  auto connection = SqlConnection::open(*path, failure);
  if (!connection) {
    if (failure.refused) return call.fail_text(std::move(failure.description));
    return call.fail_kind(kKind, cant_text("open", *path, failure.description));
  }
  return Value::integer(static_cast<int64_t>(sql_connections().add(std::move(connection))));
}

Expected<Value> sql_close(NativeCall& call) {
  auto id = call.handle(0, kDbHandle);
  if (!id) return ErrorText{std::move(id).error()};
  // A use still running on another task keeps the connection open until it ends.
  std::shared_ptr<SqlConnection> closed = sql_connections().remove(*id);
  sql_transaction_locks().forget(*id);
  return Value::null();
}

Expected<Value> sql_exec(NativeCall& call) {
  auto s = statement_args(call);
  if (!s) return ErrorText{std::move(s).error()};
  SqlConnection& db = *s->connection;
  SqlConnection::Use use(db);
  StatementLease stmt;
  if (auto failed = db.prepare(s->sql, stmt)) return sql_error(call, std::move(*failed));
  if (auto failed = bind_sql_params(db.api(), stmt.get(), *s->params)) return call.fail_kind(kKind, *failed);
  const int rc = db.api().step(stmt.get());
  if (rc == SQLITE_ROW) return call.fail_kind(kKind, "Execute returned results - did you mean to call query?");
  if (rc != SQLITE_DONE) return sql_error(call, db.failure());
  return Value::integer(db.changes());
}

// A query's failures open with "sql: ", whichever export ran it.
ErrorText query_error(const NativeCall& call, SqlFailure failure, bool compiling) {
  if (failure.refused) return call.fail_text(std::move(failure.description));
  std::string message = "sql: " + failure.description;
  return compiling ? call.fail_kind_text(kKind, std::move(message)) : call.fail_text(std::move(message));
}

Expected<std::vector<Value>> query_rows(NativeCall& call) {
  auto s = statement_args(call);
  if (!s) return ErrorText{std::move(s).error()};
  SqlConnection& db = *s->connection;
  const SqliteApi& api = db.api();
  SqlConnection::Use use(db);
  StatementLease stmt;
  if (auto failed = db.prepare(s->sql, stmt)) return query_error(call, std::move(*failed), true);
  const std::vector<std::string> names = sql_column_names(api, stmt.get());
  if (auto failed = bind_sql_params(api, stmt.get(), *s->params)) return query_error(call, {*failed}, false);
  std::vector<Value> rows;
  for (;;) {
    const int rc = api.step(stmt.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return query_error(call, db.failure(), false);
    auto row = read_sql_row(api, stmt.get(), names);
    if (!row) return query_error(call, {std::move(row).error()}, false);
    rows.push_back(std::move(*row));
  }
  return rows;
}

Expected<Value> sql_query(NativeCall& call) {
  auto rows = query_rows(call);
  if (!rows) return ErrorText{std::move(rows).error()};
  return Value::list(std::move(*rows));
}

Expected<Value> sql_query_one(NativeCall& call) {
  auto rows = query_rows(call);
  if (!rows) return ErrorText{std::move(rows).error()};
  if (rows->empty()) return Value::null();
  return std::move(rows->front());
}

// A keyword statement on the handle `id`: nothing when it ran, else its failure, or
// nothing at all for a handle that is not open.
std::optional<std::optional<SqlFailure>> run_keyword(int64_t id, std::string_view keyword) {
  std::shared_ptr<SqlConnection> db = sql_connections().find(id);
  if (!db) return std::nullopt;
  SqlConnection::Use use(*db);
  return db->run_batch(keyword);
}

Expected<Value> keyword_result(const NativeCall& call, int64_t id, std::string_view keyword) {
  auto ran = run_keyword(id, keyword);
  if (!ran) return call.fail(kInvalidHandle);
  if (*ran) return sql_error(call, std::move(**ran));
  return Value::null();
}

Expected<Value> sql_keyword(NativeCall& call, const std::string_view& keyword) {
  auto id = call.handle(0, kDbHandle);
  if (!id) return ErrorText{std::move(id).error()};
  return keyword_result(call, *id, keyword);
}

// Between BEGIN and COMMIT the connection's lock is free: what other tasks run on the
// handle meanwhile runs inside the transaction.
Expected<Value> sql_transaction(NativeCall& call) {
  auto id = call.handle(0, "(db, closure)");
  if (!id) return ErrorText{std::move(id).error()};
  auto fn = call.callable(1, "a function");
  if (!fn) return call.fail("the second argument must be a function");
  std::shared_ptr<SqlTransactionLock> lock = sql_transaction_locks().for_handle(*id);
  if (!lock->try_take())
    return call.fail_kind(kKind,
                          "a transaction is already open on this db handle - transactions on one connection can't "
                          "overlap or nest; open a separate connection per concurrent task");
  struct Release {
    SqlTransactionLock& lock;
    ~Release() { lock.release(); }
  } release{*lock};
  if (auto begun = keyword_result(call, *id, "BEGIN"); !begun) return begun;
  auto result = invoke_callback(**fn, {Value::integer(*id)}, call.context());
  if (result) {
    if (auto committed = keyword_result(call, *id, "COMMIT"); !committed) return committed;
    return result;
  }
  // The function's error goes back as it came, its error value too: the rollback's own
  // outcome is dropped and makes none.
  std::string error = std::move(result).error();
  std::optional<Value> value = take_error_value(error);
  (void)run_keyword(*id, "ROLLBACK");
  if (value) park_error_value(error, std::move(*value));
  return error_text(std::move(error));
}

constexpr NativeTableRow<std::string_view> kKeywords[] = {
    {"begin", "BEGIN"},
    {"commit", "COMMIT"},
    {"rollback", "ROLLBACK"},
};

}  // namespace

void module_init_sql(ValueMap& exports) {
  ExportBuilder sql(exports, "sql");
  sql.function("open", 1, sql_open);
  sql.function("close", 1, sql_close);
  sql.function("exec", 2, sql_exec);
  sql.function("query", 2, sql_query);
  sql.function("query_one", 2, sql_query_one);
  sql.functions(kKeywords, 1, sql_keyword);
  sql.function("transaction", 2, sql_transaction);
}

}  // namespace vemo
