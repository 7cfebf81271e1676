#include "runtime/value.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "runtime/function_value.h"
#include "runtime/outcome.h"
#include "runtime/shared_cell.h"
#include "runtime/task_state.h"
#include "runtime/vm_function_value.h"
#include "support/huge_pages.h"
#include "support/small_blocks.h"

namespace vemo {

// --- construction ----------------------------------------------------------

Value Value::range_of(int64_t start, int64_t count) {
  if (count < (int64_t{1} << 48)) {
    Value v(Tag::Range);
    v.i_ = start;
    const auto bits = static_cast<uint64_t>(count);
    v.set_w16(static_cast<uint16_t>(bits));
    v.set_w32(static_cast<uint32_t>(bits >> 16));
    return v;
  }
  auto* obj = new RangeObj;
  obj->start = start;
  obj->count = count;
  return adopt(Tag::Range, obj);
}

namespace {

// A block for a string of at least `cap` bytes, its size set to `size`; throws
// std::bad_alloc when the memory can't be had. The room is rounded up to the whole block:
// a small block's multiple of 16, or what malloc hands out for a larger request anyway
// (blocks of 16n + 8 usable bytes), so every string has room for 15 bytes of text at
// least. The block's size is the room plus the header and the NUL, which tells which
// kind of block a string has when it goes.
constexpr size_t kStringExtra = sizeof(StringObj) + 1;
constexpr size_t kSmallStringRoom = kSmallBlockMax - kStringExtra;

StringObj* new_string_obj(size_t size, size_t cap) {
  if (cap > SIZE_MAX / 2) throw std::bad_alloc();
  void* block;
  size_t block_size;
  if (cap <= kSmallStringRoom) [[likely]] {
    block_size = small_block_size(std::max(cap, size_t{15}) + kStringExtra);
    block = take_small_block(block_size);
  } else {
    block_size = ((kStringExtra + cap + 8 + 15) & ~size_t{15}) - 8;
    block = ::operator new(block_size);
    // A text of several MB (a join, a file read whole) is about to be written end to end.
    if (block_size >= 2 * kHugePageBytes) [[unlikely]] advise_huge_pages(block, block_size);
  }
  auto* obj = new (block) StringObj;
  obj->size = size;
  obj->cap = block_size - kStringExtra;
  obj->text()[size] = '\0';
  return obj;
}

void delete_string_obj(StringObj* obj) {
  const size_t block_size = obj->cap + kStringExtra;
  obj->~StringObj();
  if (block_size <= kSmallBlockMax) [[likely]] {
    give_small_block(obj, block_size);
  } else {
    ::operator delete(obj);
  }
}

}  // namespace

Value Value::string(std::string_view text) {
  StringObj* obj = new_string_obj(text.size(), text.size());
  if (!text.empty()) std::memcpy(obj->text(), text.data(), text.size());
  return adopt(Tag::String, obj);
}

Value Value::string_to_fill(size_t size, char** out, size_t spare) {
  if (spare > SIZE_MAX / 2 - size) throw std::bad_alloc();
  StringObj* obj = new_string_obj(size, size + spare);
  *out = obj->text();
  return adopt(Tag::String, obj);
}

// The text copied into a new block: a shared one, or one without room left.
void Value::string_append_moved(std::string_view more) {
  auto* obj = static_cast<StringObj*>(p_);
  const size_t size = obj->size;
  if (more.size() > SIZE_MAX / 4 - size) throw std::bad_alloc();
  const size_t need = size + more.size();
  const bool unique = obj->refs.load(std::memory_order_acquire) == 1;
  // Grown by half again at least, so a text built by appending is copied a bounded
  // number of times per byte. `more` may lie in the old block, which goes last.
  StringObj* grown = new_string_obj(need, unique ? std::max(need, size + size / 2) : need);
  std::memcpy(grown->text(), obj->text(), size);
  std::memcpy(grown->text() + size, more.data(), more.size());
  release();
  p_ = grown;
}

Value Value::bytes(std::string data) {
  auto* obj = new BytesObj;
  obj->data = std::move(data);
  return adopt(Tag::Bytes, obj);
}

Value Value::list(std::vector<Value> items) {
  auto* obj = new ListObj;
  obj->items = std::move(items);
  return adopt(Tag::List, obj);
}

Value Value::map(ValueMap entries) {
  auto* obj = new MapObj;
  obj->entries = std::move(entries);
  return adopt(Tag::Map, obj);
}

Value Value::module(ValueMap exports) {
  auto* obj = new MapObj;
  obj->entries = std::move(exports);
  return adopt(Tag::Module, obj);
}

Value Value::structure(std::string name, ValueMap fields) {
  return structure_of(std::move(name), StructFields(fields));
}

Value Value::structure_of(std::string name, StructFields fields) {
  StructObj* obj = new_struct_obj();
  obj->name = std::move(name);
  obj->fields = std::move(fields);
  // Fields taken from another struct may carry the shape of another type name.
  obj->fields.set_shape(nullptr);
  return adopt(Tag::Struct, obj);
}

const StructShape* intern_struct_shape(std::string_view type_name, const std::vector<std::string>& field_names) {
  // Names cannot hold a NUL, so it separates them in the key.
  std::string key(type_name);
  for (const std::string& name : field_names) {
    key.push_back('\0');
    key += name;
  }
  static std::mutex lock;
  static auto* shapes = new std::unordered_map<std::string, std::unique_ptr<const StructShape>>();
  std::lock_guard guard(lock);
  auto& shape = (*shapes)[key];
  if (!shape) shape = std::make_unique<const StructShape>(StructShape{std::string(type_name), field_names});
  return shape.get();
}

StructFields::StructFields(const ValueMap& m) {
  entries_.reserve(m.size());
  for (const Entry& e : m) entries_.push_back(Entry{e.key, e.value, 0});
}

bool StructFields::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->key != key) continue;
    entries_.erase(it);
    shape_ = ShapeTag();
    return true;
  }
  return false;
}

Value Value::secret(Value inner) {
  auto* obj = new SecretObj;
  obj->inner = std::move(inner);
  return adopt(Tag::Secret, obj);
}

Value make_native_fn(std::string name, NativeCallable func, uint32_t arity, bool accepts_named,
                     bool raises_argument) {
  auto* obj = new NativeFnObj;
  obj->name = std::move(name);
  obj->func = std::move(func);
  obj->arity = arity;
  obj->accepts_named = accepts_named ? 1 : 0;
  obj->raises_argument = raises_argument ? 1 : 0;
  return Value::adopt(Tag::NativeFn, obj);
}

Value make_cell(Value v) { return Value::adopt(Tag::Cell, new SharedCell(std::move(v))); }

void grow_list_items(std::vector<Value>& items) {
  const size_t cap = items.capacity();
  // Smaller lists, and one too long to double, grow as any vector does.
  if (cap < kHugePageBytes / sizeof(Value) || cap > items.max_size() / 2) return;
  std::vector<Value> bigger;
  bigger.reserve(cap * 2);
  advise_huge_pages(bigger.data(), cap * 2 * sizeof(Value));
  bigger.insert(bigger.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  items.swap(bigger);
}

// --- release ---------------------------------------------------------------

// The strings of a list that nothing else holds, the usual elements of a list of texts,
// are freed here without the atomic decrement and the call of a release: the list is
// their only holder and is going away, so a count of one read here can't change under
// it (no other value, on any thread, holds them to copy from).
void free_list_payload(ListObj* list) {
  for (Value& v : list->items) {
    if (v.tag() == Tag::String && v.p_->refs.load(std::memory_order_acquire) == 1) {
      delete_string_obj(static_cast<StringObj*>(v.p_));
      v.reset_bits();
    }
  }
  delete list;
}

namespace {

// Struct objects this thread freed, kept with their field arrays. Plain memory, like the
// free queue below; what is left in it when the thread ends is freed by
// `StructPoolDrain`, after which the thread frees structs as before.
struct StructPool {
  static constexpr uint32_t kCapacity = 64;
  // A struct with more fields than this gives its array back instead of keeping it.
  static constexpr size_t kMaxFields = 16;
  StructObj* items[kCapacity];
  uint32_t size = 0;
  bool armed = false;
  bool closed = false;
};
thread_local StructPool t_struct_pool;

struct StructPoolDrain {
  bool armed = false;
  ~StructPoolDrain() {
    StructPool& pool = t_struct_pool;
    pool.closed = true;
    while (pool.size > 0) delete pool.items[--pool.size];
  }
};
thread_local StructPoolDrain t_struct_pool_drain;

void recycle_struct(StructObj* obj) {
  StructPool& pool = t_struct_pool;
  if (pool.size == StructPool::kCapacity || pool.closed || obj->fields.capacity() > StructPool::kMaxFields) {
    delete obj;
    return;
  }
  // May free structs the fields held, which come back here first. A struct with a shape
  // keeps its name and keys for the next struct of that shape.
  if (obj->fields.shape()) {
    for (size_t i = 0; i < obj->fields.size(); ++i) Value dropped = std::move(obj->fields.value_at(i));
  } else {
    obj->fields.clear();
  }
  if (pool.size == StructPool::kCapacity) {
    delete obj;
    return;
  }
  if (!pool.armed) [[unlikely]] {
    pool.armed = true;
    t_struct_pool_drain.armed = true;
  }
  pool.items[pool.size++] = obj;
}

}  // namespace

StructObj* new_struct_obj() {
  StructPool& pool = t_struct_pool;
  if (pool.size == 0) return new StructObj;
  StructObj* obj = pool.items[--pool.size];
  if (obj->fields.shape()) obj->fields.clear();
  obj->refs.store(1, std::memory_order_relaxed);
  return obj;
}

StructObj* reuse_struct_obj(const StructShape* shape) {
  StructPool& pool = t_struct_pool;
  // The newest few: a loop making structs of one shape frees them as it goes.
  for (uint32_t seen = 0; seen < 4 && seen < pool.size; ++seen) {
    StructObj*& slot = pool.items[pool.size - 1 - seen];
    if (slot->fields.shape() != shape) continue;
    StructObj* obj = slot;
    slot = pool.items[--pool.size];
    obj->refs.store(1, std::memory_order_relaxed);
    return obj;
  }
  return nullptr;
}

void StructObjDelete::operator()(StructObj* obj) const { delete obj; }

namespace {

void destroy_payload(Tag tag, HeapObject* obj) {
  switch (tag) {
    case Tag::String: delete_string_obj(static_cast<StringObj*>(obj)); return;
    case Tag::Bytes: delete static_cast<BytesObj*>(obj); return;
    case Tag::List: free_list_payload(static_cast<ListObj*>(obj)); return;
    case Tag::Range: delete static_cast<RangeObj*>(obj); return;
    case Tag::Map:
    case Tag::Module: delete static_cast<MapObj*>(obj); return;
    case Tag::Struct: recycle_struct(static_cast<StructObj*>(obj)); return;
    case Tag::Function: delete static_cast<FunctionValue*>(obj); return;
    case Tag::NativeFn: delete static_cast<NativeFnObj*>(obj); return;
    case Tag::Task: delete static_cast<TaskState*>(obj); return;
    case Tag::Channel: delete static_cast<ChannelState*>(obj); return;
    case Tag::StreamingResult: delete static_cast<StreamingState*>(obj); return;
    case Tag::Cell: delete static_cast<SharedCell*>(obj); return;
    case Tag::VmFunction: delete static_cast<VmClosure*>(obj); return;
    case Tag::Secret: delete static_cast<SecretObj*>(obj); return;
    case Tag::Null:
    case Tag::Bool:
    case Tag::Int:
    case Tag::Float:
    case Tag::Decimal: return;
  }
}

// Freeing a payload frees what it holds, which can nest a million levels deep. Past a
// fixed depth the payloads are queued and freed by the outermost call instead of
// recursing. The queue is plain memory: it must survive other thread-local destructors.
struct FreeQueue {
  struct Item {
    Tag tag;
    HeapObject* obj;
  };
  Item* items = nullptr;
  size_t size = 0;
  size_t cap = 0;
  int depth = 0;
};
thread_local FreeQueue t_free_queue;
constexpr int kMaxFreeDepth = 64;

void push_free(FreeQueue& q, Tag tag, HeapObject* obj) {
  if (q.size == q.cap) {
    size_t cap = q.cap ? q.cap * 2 : 256;
    auto* grown = static_cast<FreeQueue::Item*>(std::realloc(q.items, cap * sizeof(FreeQueue::Item)));
    if (!grown) std::abort();
    q.items = grown;
    q.cap = cap;
  }
  q.items[q.size++] = {tag, obj};
}

}  // namespace

void Value::free_payload(Tag tag, HeapObject* obj) {
  FreeQueue& q = t_free_queue;
  if (q.depth >= kMaxFreeDepth) {
    push_free(q, tag, obj);
    return;
  }
  ++q.depth;
  destroy_payload(tag, obj);
  --q.depth;
  if (q.depth == 0 && q.size > 0) {
    while (q.size > 0) {
      FreeQueue::Item item = q.items[--q.size];
      ++q.depth;
      destroy_payload(item.tag, item.obj);
      --q.depth;
    }
    std::free(q.items);
    q.items = nullptr;
    q.cap = 0;
  }
}

void Value::make_unique() {
  if (p_->refs.load(std::memory_order_acquire) == 1) return;
  // A copy that runs out of memory leaves this value as it was and leaks nothing.
  HeapObject* copy = nullptr;
  switch (tag()) {
    case Tag::Bytes: {
      auto o = std::make_unique<BytesObj>();
      o->data = static_cast<BytesObj*>(p_)->data;
      copy = o.release();
      break;
    }
    case Tag::List: {
      auto o = std::make_unique<ListObj>();
      o->items = static_cast<ListObj*>(p_)->items;
      copy = o.release();
      break;
    }
    case Tag::Map:
    case Tag::Module: {
      auto o = std::make_unique<MapObj>();
      o->entries = static_cast<MapObj*>(p_)->entries;
      copy = o.release();
      break;
    }
    case Tag::Struct: {
      std::unique_ptr<StructObj, StructObjDelete> o(new_struct_obj());
      o->name = static_cast<StructObj*>(p_)->name;
      o->fields = static_cast<StructObj*>(p_)->fields;
      copy = o.release();
      break;
    }
    default:
      return;  // other payloads are never written through a value
  }
  release();
  p_ = copy;
}

// --- queries ---------------------------------------------------------------

namespace {
constexpr std::string_view kTypeNames[kTagCount] = {
    "null",  "bool",   "int",    "float",           "decimal",         "string", "bytes",
    "list",  "list",   "map",    "struct",          "function",        "native_function",
    "task",  "channel", "module", "stream",         "cell",            "function", "secret",
};
}  // namespace

std::string_view type_name(Tag t) { return kTypeNames[static_cast<int>(t)]; }
std::string_view type_name(const Value& v) { return type_name(v.tag()); }

bool is_truthy_out_of_line(const Value& v) {
  switch (v.tag()) {
    case Tag::Null: return false;
    case Tag::Bool: return v.as_bool();
    case Tag::Int: return v.as_int() != 0;
    case Tag::Float: return v.as_float() != 0.0;
    case Tag::Decimal: return !v.as_decimal().is_zero();
    case Tag::String: return !v.as_string().empty();
    case Tag::Bytes: return !v.as_bytes().empty();
    case Tag::List: return !v.as_list().empty();
    case Tag::Range: return v.range_count() > 0;
    case Tag::Map: return !v.as_map().empty();
    default: return true;
  }
}

std::string range_span_text(const Value& range) {
  const int64_t start = range.range_start(), count = range.range_count();
  const int64_t last = count > 0 ? start + (count - 1) : start;
  if (count > 0 && last == INT64_MAX) return std::to_string(start) + "..=" + std::to_string(last);
  return std::to_string(start) + ".." + std::to_string(start + count);
}

int64_t range_position(const Value& range, int64_t n) {
  const int64_t start = range.range_start();
  if (n < start) return -1;
  const uint64_t at = static_cast<uint64_t>(n) - static_cast<uint64_t>(start);
  return at < static_cast<uint64_t>(range.range_count()) ? static_cast<int64_t>(at) : -1;
}

Expected<Value> range_to_list(const Value& v) {
  if (!v.is(Tag::Range)) return v;
  const int64_t start = v.range_start(), count = v.range_count();
  if (count > kMaxRangeListElements) {
    return error_text("range " + range_span_text(v) +
                      " is too large to turn into a list (" + std::to_string(count) +
                      " elements, max " + std::to_string(kMaxRangeListElements) +
                      ") - iterate it instead: a `for` loop or a range-aware builtin like "
                      "`sum` or `count` streams it without building the list");
  }
  std::vector<Value> items;
  items.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) items.push_back(Value::integer(start + i));
  return Value::list(std::move(items));
}

Expected<Value> force_value(const Value& v) {
  if (!v.is(Tag::StreamingResult)) return v;
  StreamingState& s = v.as_stream();
  const CancelToken& token = current_cancel_token();
  std::unique_lock lock(s.lock);
  ++s.value_waiters;
  s.changed.notify_all();
  bool cancelled = false;
  if (token) {
    // The flag goes first: a cancelled reader fails even when the result is there.
    for (;;) {
      if (cancel_requested(token)) {
        cancelled = true;
        break;
      }
      if (s.final_result) break;
      s.changed.wait_for(lock, std::chrono::milliseconds(10));
    }
  } else {
    s.changed.wait(lock, [&] { return s.final_result.has_value(); });
  }
  --s.value_waiters;
  if (cancelled) return error_text(cancellation_error());
  if (!s.final_result->ok() && s.error_value) park_error_value(s.final_result->error(), *s.error_value);
  return *s.final_result;
}

}  // namespace vemo
