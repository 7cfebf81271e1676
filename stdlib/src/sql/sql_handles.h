// The process-wide tables behind db handles: the open connections, and the lock each
// handle's `sql.transaction` tries. Each table has one lock, held only to look up, add or
// remove an entry; the two are never held together.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "native/handles.h"
#include "sql/sql_connection.h"

namespace vemo {

HandleTable<SqlConnection>& sql_connections();

// Only ever tried, never waited for: a second transaction on a handle, even from inside
// the first one's function on the same thread, fails at once.
class SqlTransactionLock {
 public:
  bool try_take() { return !held_.exchange(true); }
  void release() { held_.store(false); }

 private:
  std::atomic<bool> held_{false};
};

class SqlTransactionLocks {
 public:
  std::shared_ptr<SqlTransactionLock> for_handle(int64_t id);
  void forget(int64_t id);

 private:
  std::mutex lock_;
  std::map<int64_t, std::shared_ptr<SqlTransactionLock>> locks_;
};

SqlTransactionLocks& sql_transaction_locks();

}  // namespace vemo
