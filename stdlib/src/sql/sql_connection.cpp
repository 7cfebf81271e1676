#include "sql/sql_connection.h"

#include <strings.h>

#include <climits>
#include <utility>

#include "sql/sql_policy.h"
#include "support/system_text.h"

namespace vemo {
namespace {

constexpr std::string_view kNoStatement = "the SQL text holds no statement";
constexpr std::string_view kMultiple = "Multiple statements provided";

// Pragmas that set a directory of the whole process: where every connection keeps its
// temporary files, and what relative database names mean. They would move other code's
// files, whatever its grants, and the engine changes them with no lock against the
// connections that other tasks use meanwhile.
constexpr std::string_view kProcessWidePragmas[] = {"temp_store_directory", "data_store_directory"};

std::optional<std::string_view> process_wide_pragma(const char* name) {
  if (!name) return std::nullopt;
  for (std::string_view pragma : kProcessWidePragmas)
    if (::strcasecmp(name, pragma.data()) == 0) return pragma;
  return std::nullopt;
}

// What no statement text may hold: a NUL would end it early, and the engine takes lengths
// as an int.
std::optional<SqlFailure> unreadable(std::string_view sql) {
  if (sql.find('\0') != std::string_view::npos) return SqlFailure{"the SQL text holds a NUL character"};
  if (sql.size() > INT_MAX) return SqlFailure{"the SQL text is too long"};
  return std::nullopt;
}

}  // namespace

StatementLease::~StatementLease() {
  if (!stmt_) return;
  const SqliteApi& api = owner_->api_;
  api.reset(stmt_);
  api.clear_bindings(stmt_);
  if (cacheable_) {
    owner_->statements_.give(std::move(sql_), stmt_);
  } else {
    api.finalize(stmt_);
  }
}

std::shared_ptr<SqlConnection> SqlConnection::open(std::string_view path, SqlFailure& failure) {
  auto api = sqlite_library();
  if (!api) {
    failure = SqlFailure{api.error()};
    return nullptr;
  }
  const SqliteApi& sqlite = **api;
  if (path.find('\0') != std::string_view::npos) {
    failure = SqlFailure{std::string(kNulInPathText)};
    return nullptr;
  }
  auto vfs = sql_files_vfs(sqlite);
  if (!vfs) {
    failure = SqlFailure{vfs.error()};
    return nullptr;
  }
  const std::string name(path);
  auto connection = std::make_shared<SqlConnection>(sqlite);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc;
  {
    SqlFilesScope files(connection->files_, connection->refusal_, kOpenOperation);
    rc = sqlite.open_v2(name.c_str(), &connection->db_, flags, *vfs);
  }
  if (rc != SQLITE_OK) {
    if (!connection->refusal_.empty()) {
      failure = SqlFailure{std::move(connection->refusal_), true};
      return nullptr;
    }
    std::string why = connection->db_ ? sqlite.errmsg(connection->db_) : sqlite.errstr(rc);
    if ((rc & 0xff) == SQLITE_CANTOPEN) why += ": " + name;
    failure = SqlFailure{std::move(why)};
    return nullptr;
  }
  sqlite3* db = connection->db_;
  sqlite.extended_result_codes(db, 1);
  sqlite.busy_timeout(db, kBusyTimeoutMs);
  sqlite.limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, kMaxVariables);
  int was = 0;
  sqlite.db_config(db, SQLITE_DBCONFIG_ENABLE_FKEY, 1, &was);
  // Neither the C call nor the SQL function load_extension() may load code.
  sqlite.db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &was);
  // fts3_tokenizer() hands out and takes raw code pointers; full-text search itself
  // never calls it.
  sqlite.db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &was);
  sqlite.set_authorizer(db, &SqlConnection::authorize, connection.get());
  return connection;
}

SqlConnection::SqlConnection(const SqliteApi& api) : api_(api), statements_(api, kCachedStatements) {}

SqlConnection::~SqlConnection() {
  statements_.clear();
  api_.close_v2(db_);
}

// Files reach the connection only through ATTACH (VACUUM INTO attaches its target too):
// package code may attach what its "fs:write" grants cover. The tokenizer function is
// refused outright: turned off, it still answers a script's bound arguments. So are the
// process-wide pragmas, however the statement spells their name (the engine hands it
// over unquoted, its schema apart).
int SqlConnection::authorize(void* self, int action, const char* a, const char* b, const char*, const char*) {
  if (action == SQLITE_FUNCTION) return b && ::strcasecmp(b, "fts3_tokenizer") == 0 ? SQLITE_DENY : SQLITE_OK;
  auto* connection = static_cast<SqlConnection*>(self);
  if (action == SQLITE_PRAGMA) {
    auto pragma = process_wide_pragma(a);
    if (!pragma) return SQLITE_OK;
    connection->denied_ = "PRAGMA " + std::string(*pragma) +
                          " is not allowed: it would change where every connection in the process keeps its files";
    return SQLITE_DENY;
  }
  if (action != SQLITE_ATTACH) return SQLITE_OK;
  connection->attached_ = true;
  auto allowed = check_sql_attach(a);
  if (allowed) return SQLITE_OK;
  connection->refusal_ = std::move(allowed).error();
  return SQLITE_DENY;
}

SqlFailure SqlConnection::failure() {
  if (!refusal_.empty()) return SqlFailure{std::exchange(refusal_, {}), true};
  if (!denied_.empty()) return SqlFailure{std::exchange(denied_, {})};
  return SqlFailure{api_.errmsg(db_)};
}

std::optional<SqlFailure> SqlConnection::prepare(std::string_view sql, StatementLease& lease) {
  lease.owner_ = this;
  refusal_.clear();
  denied_.clear();
  if ((lease.stmt_ = statements_.take(sql))) {
    lease.sql_ = sql;
    lease.cacheable_ = true;
    return std::nullopt;
  }
  if (auto bad = unreadable(sql)) return bad;
  attached_ = false;
  const char* end = sql.data() + sql.size();
  const char* tail = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (api_.prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail) != SQLITE_OK) return failure();
  if (!stmt) return SqlFailure{std::string(kNoStatement)};
  lease.stmt_ = stmt;
  lease.sql_ = sql;
  // An attached file was judged for the code that compiled it, not for later callers.
  lease.cacheable_ = !attached_;
  // Blanks, comments and empty statements may follow; anything the engine would compile
  // (or fail to) is a second statement.
  while (tail && tail < end) {
    sqlite3_stmt* extra = nullptr;
    const char* next = nullptr;
    const int rc = api_.prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, &next);
    if (extra) api_.finalize(extra);
    refusal_.clear();
    denied_.clear();
    if (rc != SQLITE_OK || extra) {
      lease.cacheable_ = false;
      return SqlFailure{std::string(kMultiple)};
    }
    if (!next || next <= tail) break;
    tail = next;
  }
  return std::nullopt;
}

std::optional<SqlFailure> SqlConnection::run_batch(std::string_view sql) {
  if (auto bad = unreadable(sql)) return bad;
  const char* at = sql.data();
  const char* end = sql.data() + sql.size();
  while (at < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    refusal_.clear();
    denied_.clear();
    if (api_.prepare_v2(db_, at, static_cast<int>(end - at), &stmt, &tail) != SQLITE_OK) return failure();
    if (stmt) {
      const int rc = api_.step(stmt);
      std::optional<SqlFailure> failed;
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) failed = failure();
      api_.finalize(stmt);
      if (failed) return failed;
    }
    if (!tail || tail <= at) break;
    at = tail;
  }
  return std::nullopt;
}

}  // namespace vemo
