// One open database: the SQLite connection, the lock that serialises every use of it
// (SQLite's own connection mutex is off) and its prepared statements.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sql/sql_files.h"
#include "sql/sql_policy.h"
#include "sql/sql_statement_cache.h"
#include "sql/sqlite_library.h"
#include "support/expected.h"

namespace vemo {

// Why a statement failed: SQLite's description or one of the module's own. `refused`: the
// description is the text of a capability refusal, whose error value is parked under it.
struct SqlFailure {
  std::string description;
  bool refused = false;
};

class SqlConnection;

// A statement out of the connection's cache for one use: reset, unbound and given back
// (or finalized, for one that must be judged again) when the lease ends.
class StatementLease {
 public:
  StatementLease() = default;
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  ~StatementLease();

  sqlite3_stmt* get() const { return stmt_; }

 private:
  friend class SqlConnection;
  SqlConnection* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::string sql_;
  bool cacheable_ = false;
};

// The SQLite connection closes when the last holder lets it go.
class SqlConnection {
 public:
  static constexpr size_t kCachedStatements = 128;
  static constexpr int kBusyTimeoutMs = 5000;
  static constexpr int kMaxVariables = 32766;

  // Opens `path` (":memory:", a "file:" URI or a file path) with the module's fixed
  // settings, its files held to the running code's grants (sql/sql_files.h); null with
  // `failure` set (the description the open error embeds, or the grants' refusal).
  static std::shared_ptr<SqlConnection> open(std::string_view path, SqlFailure& failure);

  explicit SqlConnection(const SqliteApi& api);
  SqlConnection(const SqlConnection&) = delete;
  SqlConnection& operator=(const SqlConnection&) = delete;
  ~SqlConnection();

  // Held for the whole of each operation below: the connection locked, and the files the
  // engine opens meanwhile (what a statement attaches) the connection's.
  class Use {
   public:
    explicit Use(SqlConnection& c) : guard_(c.lock_), files_(c.files_, c.refusal_, kAttachOperation) {}

   private:
    std::lock_guard<std::mutex> guard_;
    SqlFilesScope files_;
  };
  const SqliteApi& api() const { return api_; }

  // The one statement of `sql`, through the cache.
  std::optional<SqlFailure> prepare(std::string_view sql, StatementLease& lease);
  // Every statement of `sql` in turn, stepped once each, without the cache.
  std::optional<SqlFailure> run_batch(std::string_view sql);
  // The failure of the latest call into SQLite that returned an error.
  SqlFailure failure();
  // Rows changed by the latest INSERT, UPDATE or DELETE completed on the connection.
  int64_t changes() const { return api_.changes64(db_); }

 private:
  friend class StatementLease;
  static int authorize(void* self, int action, const char* a, const char* b, const char* c, const char* d);

  const SqliteApi& api_;
  sqlite3* db_ = nullptr;
  std::mutex lock_;
  SqlFileDirs files_;
  StatementCache statements_;
  // What the authorizer saw: an ATTACH compiled since `attached` was cleared; the latest
  // refusal, of the authorizer or the file layer, not yet reported; and the reason for a
  // statement refused whoever runs it.
  bool attached_ = false;
  std::string refusal_;
  std::string denied_;
};

}  // namespace vemo
