// Prepared statements of one connection kept by their SQL text, so that a statement run
// again is not compiled again. The least recently used is finalized when the cache is
// full. A statement in use is out of the cache: `take` removes it, `give` puts it back.
// Not locked: the connection's own lock covers every use.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "sql/sqlite_library.h"

namespace vemo {

class StatementCache {
 public:
  StatementCache(const SqliteApi& api, size_t capacity) : api_(api), capacity_(capacity) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // The statement prepared for `sql`, now the caller's; null when there is none.
  sqlite3_stmt* take(std::string_view sql);
  // Keeps `stmt`, reset, as the statement of `sql`.
  void give(std::string sql, sqlite3_stmt* stmt);
  void clear();

 private:
  using Entry = std::pair<std::string, sqlite3_stmt*>;

  const SqliteApi& api_;
  size_t capacity_;
  // Most recently returned first; the index's keys view the entries' texts.
  std::list<Entry> entries_;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_;
};

}  // namespace vemo
