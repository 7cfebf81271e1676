#include "sql/sql_handles.h"

namespace vemo {

HandleTable<SqlConnection>& sql_connections() {
  // Lookups that fail give the module's own text, never the table's.
  static HandleTable<SqlConnection> table("db handle", "is not open");
  return table;
}

std::shared_ptr<SqlTransactionLock> SqlTransactionLocks::for_handle(int64_t id) {
  std::lock_guard guard(lock_);
  auto& entry = locks_[id];
  if (!entry) entry = std::make_shared<SqlTransactionLock>();
  return entry;
}

void SqlTransactionLocks::forget(int64_t id) {
  std::lock_guard guard(lock_);
  locks_.erase(id);
}

SqlTransactionLocks& sql_transaction_locks() {
  static SqlTransactionLocks locks;
  return locks;
}

}  // namespace vemo
