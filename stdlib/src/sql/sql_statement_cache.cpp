/*
 * Keeps finished statements in a list ordered by return, with an index from SQL text to list
 * position. A statement leaves both when it is taken and enters both at the front when it is given
 * back, so the one returned longest ago is at the back and is finalized first.
 */
#include "sql/sql_statement_cache.h"

namespace vemo {

sqlite3_stmt* StatementCache::take(std::string_view sql) {
  auto found = index_.find(sql);
  if (found == index_.end()) return nullptr;
  sqlite3_stmt* stmt = found->second->second;
  entries_.erase(found->second);
  index_.erase(found);
  return stmt;
}

void StatementCache::give(std::string sql, sqlite3_stmt* stmt) {
  if (capacity_ == 0) {
    api_.finalize(stmt);
    return;
  }
  // A second statement for the same text replaces the first, which would otherwise leak.
  if (sqlite3_stmt* older = take(sql)) api_.finalize(older);
  entries_.emplace_front(std::move(sql), stmt);
  // The key must view the text now stored in the list, not the moved-from argument; list nodes
  // don't move, so the view stays valid.
  index_.emplace(entries_.front().first, entries_.begin());
  while (entries_.size() > capacity_) {
    // The index entry goes first because its key views the text that `pop_back` destroys.
    index_.erase(entries_.back().first);
    api_.finalize(entries_.back().second);
    entries_.pop_back();
  }
}

void StatementCache::clear() {
  for (Entry& e : entries_) api_.finalize(e.second);
  index_.clear();
  entries_.clear();
}

}  // namespace vemo
