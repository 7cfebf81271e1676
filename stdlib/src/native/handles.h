// The native objects a module hands to scripts as handles: the script holds an id, the
// table holds the object. Ids count from 1 per table and are never reused, so a closed
// handle stays closed. Every operation takes the table's lock; `locked` runs several as
// one step. Objects are shared, so a body may go on using one after another thread has
// closed its handle, and the last holder frees it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "native/call.h"

namespace vemo {

template <class T>
class HandleTable {
 public:
  // `noun` and `closed` make the text of a lookup that finds nothing:
  // "<noun> <id> <closed>" ("process 3 is finished or was never started").
  HandleTable(std::string_view noun, std::string_view closed) : noun_(noun), closed_(closed) {}
  HandleTable(const HandleTable&) = delete;
  HandleTable& operator=(const HandleTable&) = delete;

  // The table while its lock is held.
  class Locked {
   public:
    uint64_t add(std::shared_ptr<T> object) {
      uint64_t id = table_.next_++;
      table_.objects_.emplace(id, std::move(object));
      return id;
    }
    // Null when `id` was closed or never handed out (ids below 1 included).
    std::shared_ptr<T> find(int64_t id) const {
      auto it = table_.objects_.find(static_cast<uint64_t>(id));
      return it == table_.objects_.end() ? nullptr : it->second;
    }
    bool contains(int64_t id) const { return table_.objects_.count(static_cast<uint64_t>(id)) != 0; }
    // The object, or the call's failure "<noun> <id> <closed>".
    Expected<std::shared_ptr<T>> get(const NativeCall& call, int64_t id) const {
      std::shared_ptr<T> object = find(id);
      if (!object) return table_.missing(call, id);
      return object;
    }
    // Takes the object out: later lookups of `id` find nothing.
    std::shared_ptr<T> remove(int64_t id) {
      auto it = table_.objects_.find(static_cast<uint64_t>(id));
      if (it == table_.objects_.end()) return nullptr;
      std::shared_ptr<T> object = std::move(it->second);
      table_.objects_.erase(it);
      return object;
    }
    // `f(id, object)` for every open handle, oldest first.
    template <class F>
    void each(F&& f) const {
      for (auto& [id, object] : table_.objects_) f(id, *object);
    }

   private:
    friend class HandleTable;
    explicit Locked(HandleTable& table) : table_(table) {}
    HandleTable& table_;
  };

  template <class F>
  decltype(auto) locked(F&& f) {
    std::lock_guard guard(lock_);
    Locked table(*this);
    return f(table);
  }

  uint64_t add(std::shared_ptr<T> object) {
    return locked([&](Locked& t) { return t.add(std::move(object)); });
  }
  std::shared_ptr<T> find(int64_t id) {
    return locked([&](Locked& t) { return t.find(id); });
  }
  Expected<std::shared_ptr<T>> get(const NativeCall& call, int64_t id) {
    return locked([&](Locked& t) { return t.get(call, id); });
  }
  bool contains(int64_t id) {
    return locked([&](Locked& t) { return t.contains(id); });
  }
  std::shared_ptr<T> remove(int64_t id) {
    return locked([&](Locked& t) { return t.remove(id); });
  }

 private:
  ErrorText missing(const NativeCall& call, int64_t id) const {
    std::string detail(noun_);
    detail += ' ';
    detail += std::to_string(id);
    detail += ' ';
    detail += closed_;
    return call.fail(detail);
  }

  std::mutex lock_;
  std::map<uint64_t, std::shared_ptr<T>> objects_;
  uint64_t next_ = 1;
  std::string noun_;
  std::string closed_;
};

template <class T>
Expected<std::shared_ptr<T>> NativeCall::handle(size_t i, HandleTable<T>& table, std::string_view what) const {
  auto id = integer(i, what);
  if (!id) return ErrorText{std::move(id).error()};
  return table.get(*this, *id);
}

}  // namespace vemo
