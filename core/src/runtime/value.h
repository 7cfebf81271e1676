// The runtime value: a 16-byte tagged record. Scalars, decimals and ranges live inline;
// every other variant holds one pointer to a heap payload with an atomic reference count.
// Strings, byte strings, lists, maps and struct fields are copied on write: a writer
// changes the payload in place only when its value is the only holder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.h"
#include "support/decimal.h"

namespace vemo {

// Fixed order: type-name tables and the operator and VM dispatch tables index by it.
enum class Tag : uint8_t {
  Null,
  Bool,
  Int,
  Float,
  Decimal,
  String,
  Bytes,
  List,
  Range,
  Map,
  Struct,
  Function,
  NativeFn,
  Task,
  Channel,
  Module,
  StreamingResult,
  Cell,
  VmFunction,
  Secret,
};
inline constexpr int kTagCount = 20;

// Every shared payload starts with its reference count.
struct HeapObject {
  std::atomic<uint32_t> refs{1};
};

class Environment;
using EnvRef = std::shared_ptr<Environment>;
class ValueMap;
struct StringObj;
struct BytesObj;
struct ListObj;
struct MapObj;
struct StructObj;
class StructFields;
struct SecretObj;
struct NativeFnObj;
struct FunctionValue;
struct TaskState;
struct ChannelState;
struct StreamingState;
struct SharedCell;
struct VmClosure;

class Value {
 public:
  Value() noexcept : head_(0), u_(0) {}
  [[gnu::always_inline]] Value(const Value& o) noexcept : head_(o.head_), u_(o.u_) {
    if (is_heap()) p_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  [[gnu::always_inline]] Value(Value&& o) noexcept : head_(o.head_), u_(o.u_) { o.reset_bits(); }
  [[gnu::always_inline]] Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      if (o.is_heap()) o.p_->refs.fetch_add(1, std::memory_order_relaxed);
      release();
      copy_bits(o);
    }
    return *this;
  }
  [[gnu::always_inline]] Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      copy_bits(o);
      o.reset_bits();
    }
    return *this;
  }
  [[gnu::always_inline]] ~Value() { release(); }

  // --- construction -------------------------------------------------------
  static Value null() { return Value(); }
  static Value boolean(bool b) {
    Value v(Tag::Bool);
    v.u_ = b ? 1 : 0;
    return v;
  }
  static Value integer(int64_t i) {
    Value v(Tag::Int);
    v.i_ = i;
    return v;
  }
  static Value floating(double f) {
    Value v(Tag::Float);
    v.f_ = f;
    return v;
  }
  static Value decimal(const Decimal& d) {
    Value v(Tag::Decimal);
    v.set_flags(static_cast<uint8_t>(d.scale() | (d.is_negative() ? kDecimalNegative : 0)));
    v.set_w32(d.hi());
    v.u_ = d.lo();
    return v;
  }
  // `count` Ints from `start` on. The count is at least 0 and the last of them is an Int:
  // `make_range_value` and `counted_range` check both for every range a script makes.
  static Value range_of(int64_t start, int64_t count);
  static Value string(std::string_view text);
  static Value string(const char* text) { return string(std::string_view(text)); }
  // A string of `size` bytes that the caller fills through `*out` before the value is
  // read or shared. A filler may write up to `spare` bytes past the text; one that does
  // writes the NUL at `(*out)[size]` again afterwards.
  static Value string_to_fill(size_t size, char** out, size_t spare = 0);
  static Value bytes(std::string data);
  static Value list(std::vector<Value> items);
  static Value map(ValueMap entries);
  static Value module(ValueMap exports);
  static Value structure(std::string name, ValueMap fields);
  static Value structure_of(std::string name, StructFields fields);
  static Value secret(Value inner);
  // Takes over one reference to `obj`, whose concrete type must match `tag`.
  static Value adopt(Tag tag, HeapObject* obj) {
    Value v(tag);
    v.set_flags(kHeap);
    v.p_ = obj;
    return v;
  }

  // --- inspection ---------------------------------------------------------
  Tag tag() const { return static_cast<Tag>(head_ & 0xff); }
  bool is(Tag t) const { return tag() == t; }
  bool is_null() const { return tag() == Tag::Null; }
  bool is_int() const { return tag() == Tag::Int; }
  bool is_float() const { return tag() == Tag::Float; }
  bool is_string() const { return tag() == Tag::String; }
  bool is_list() const { return tag() == Tag::List; }
  bool is_map() const { return tag() == Tag::Map; }
  bool is_heap() const { return (flags() & kHeap) != 0; }

  bool as_bool() const { return u_ != 0; }
  int64_t as_int() const { return i_; }
  double as_float() const { return f_; }
  Decimal as_decimal() const {
    return Decimal::from_parts(u_, w32(), flags() & kDecimalScaleMask, (flags() & kDecimalNegative) != 0);
  }
  int64_t range_start() const;
  // How many Ints the range holds: the one length every use of a range reads.
  int64_t range_count() const;

  // Payload readers; the tag must match. A string's text is followed by a NUL.
  std::string_view as_string() const;
  const std::string& as_bytes() const;
  const std::vector<Value>& as_list() const;
  const ValueMap& as_map() const;  // Map and Module
  const StructObj& as_struct() const;
  const Value& secret_inner() const;
  const NativeFnObj& as_native() const;
  const FunctionValue& as_function() const;
  TaskState& as_task() const;
  ChannelState& as_channel() const;
  StreamingState& as_stream() const;
  SharedCell& as_cell() const;
  const VmClosure& as_vm_function() const;
  HeapObject* heap_object() const { return is_heap() ? p_ : nullptr; }

  // Payload writers: copy the payload first when another value holds it.
  // Appends to a string; when room can't be had it throws and the text stays as it was.
  // `more` may be a part of this very text.
  void string_append(std::string_view more);
  // The append when this value alone holds the text and its block has room; else false,
  // with the text as it was.
  bool string_append_in_place(std::string_view more);
  // Puts `more` (not a part of this text) in front of a text this value alone holds,
  // when its block has room; false, with the text as it was, otherwise.
  bool string_prepend_in_place(std::string_view more);
  std::vector<Value>& list_mut();
  ValueMap& map_mut();  // Map and Module
  StructObj& struct_mut();

  // True when both values hold the very same heap payload.
  bool shares_payload_with(const Value& o) const {
    return is_heap() && o.is_heap() && p_ == o.p_;
  }
  // Overwrites a value the caller knows holds no heap payload (an Int or Bool it has
  // just checked): no release, no temporary.
  void overwrite_inline_with_int(int64_t i) {
    head_ = static_cast<uint64_t>(Tag::Int);
    i_ = i;
  }
  // Replaces the number of a value the caller has checked is an Int: its first word
  // stays as it is.
  void set_int_payload(int64_t i) { i_ = i; }
  void overwrite_inline_with_bool(bool b) {
    head_ = static_cast<uint64_t>(Tag::Bool);
    u_ = b ? 1 : 0;
  }
  // A value's two words read as relaxed atomic loads, for a read that a sequence check
  // validates afterwards (`RwSpinLock::stamp`); nothing is done with a payload.
  struct Words {
    uint64_t head;
    uint64_t word;
    Tag tag() const { return static_cast<Tag>(head & 0xff); }
    bool is_heap() const { return ((head >> 8) & kHeap) != 0; }
  };
  static Words read_words_relaxed(const Value& src) {
    return Words{__atomic_load_n(&src.head_, __ATOMIC_RELAXED), __atomic_load_n(&src.u_, __ATOMIC_RELAXED)};
  }
  // Words taken over without a count: the holder knows that something else keeps the
  // payload alive while it holds them, and lets go with `forget`, never a release.
  static Value borrowed(Words w) {
    Value v;
    v.head_ = w.head;
    v.u_ = w.word;
    return v;
  }
  void forget() { reset_bits(); }
  // The first word of a value made by `adopt(t, ...)`.
  static constexpr uint64_t heap_head(Tag t) { return static_cast<uint64_t>(t) | (uint64_t{kHeap} << 8); }
  // True when this value is the only holder of its payload (always for inline values).
  bool is_unique() const {
    return !is_heap() || p_->refs.load(std::memory_order_acquire) == 1;
  }

 private:
  static constexpr uint8_t kHeap = 0x80;
  static constexpr uint8_t kDecimalNegative = 0x40;
  static constexpr uint8_t kDecimalScaleMask = 0x1f;

  explicit Value(Tag t) : head_(static_cast<uint64_t>(t)), u_(0) {}

  uint8_t flags() const { return static_cast<uint8_t>(head_ >> 8); }
  uint32_t w32() const { return static_cast<uint32_t>(head_ >> 32); }
  void set_flags(uint8_t f) { head_ = (head_ & ~(uint64_t{0xff} << 8)) | (uint64_t{f} << 8); }
  void set_w16(uint16_t w) { head_ = (head_ & ~(uint64_t{0xffff} << 16)) | (uint64_t{w} << 16); }
  void set_w32(uint32_t w) { head_ = (head_ & 0xffffffffull) | (uint64_t{w} << 32); }

  void copy_bits(const Value& o) {
    head_ = o.head_;
    u_ = o.u_;
  }
  void reset_bits() {
    head_ = 0;
    u_ = 0;
  }
  [[gnu::always_inline]] void release() {
    if (is_heap() && p_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_payload(tag(), p_);
  }
  static void free_payload(Tag tag, HeapObject* obj);
  friend void free_list_payload(ListObj* list);
  void string_append_moved(std::string_view more);
  void make_unique();

  // Byte 0 the tag, byte 1 the flags, bytes 2-3 and 4-7 two spare fields: a range whose
  // count fits 48 bits keeps it there (w16 low, w32 high); a decimal keeps bits
  // 64..95 of its magnitude in w32. One word, so a copy moves two words.
  uint64_t head_;
  union {
    uint64_t u_;
    int64_t i_;
    double f_;
    HeapObject* p_;
  };
};
static_assert(sizeof(Value) == 16, "Value must stay a 16-byte record");

// The record of every builtin and standard-library function. The callable may move
// from its arguments; it checks their count and kinds itself.
using NativeCallable = std::function<Expected<Value>(Value* args, size_t argc, const EnvRef& scope)>;

}  // namespace vemo

#include "runtime/value_map.h"

namespace vemo {

// A string's text follows its header in the same block, then a NUL; `cap` is the room
// for text after the header, the NUL not counted, and is 15 at least, so 16 bytes can
// be read from the start of any string's text. One allocation per string: most are
// built once at their exact size and never grow.
struct StringObj : HeapObject {
  size_t size = 0;
  size_t cap = 0;
  char* text() { return reinterpret_cast<char*>(this + 1); }
  const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};
// A String value's text written at `w`, which has 16 bytes to spare past it: a short
// text moves as one 16-byte block whatever its length (its block has 16 readable bytes).
inline char* put_string_text(char* w, std::string_view text) {
  if (text.size() <= 16) {
    std::memcpy(w, text.data(), 16);  // a constant size: one move, no call
  } else {
    std::memcpy(w, text.data(), text.size());
  }
  return w + text.size();
}
// Moves n bytes, sizeof(Word) <= n <= 2 * sizeof(Word), as two overlapping words.
template <class Word>
inline void move_overlapping_words(char* w, const char* s, size_t n) {
  Word head, tail;
  std::memcpy(&head, s, sizeof(Word));
  std::memcpy(&tail, s + n - sizeof(Word), sizeof(Word));
  std::memcpy(w, &head, sizeof(Word));
  std::memcpy(w + n - sizeof(Word), &tail, sizeof(Word));
}
// The same where nothing may be written past the text: a short text moves as two
// overlapping words, still without a call.
inline char* put_text_exact(char* w, std::string_view text) {
  const char* s = text.data();
  const size_t n = text.size();
  if (n > 16) {
    std::memcpy(w, s, n);
  } else if (n >= 8) {
    move_overlapping_words<uint64_t>(w, s, n);
  } else if (n >= 4) {
    move_overlapping_words<uint32_t>(w, s, n);
  } else if (n > 0) {
    w[0] = s[0];
    w[n / 2] = s[n / 2];
    w[n - 1] = s[n - 1];
  }
  return w + n;
}
struct BytesObj : HeapObject {
  std::string data;
};
struct ListObj : HeapObject {
  std::vector<Value> items;
};

// Makes room in a full list for the next item. Past 2 MB the list moves to a buffer the
// kernel backs with huge pages, so a list built by appending faults once per 2 MB.
void grow_list_items(std::vector<Value>& items);
inline void push_list_item(std::vector<Value>& items, Value&& item) {
  if (items.size() == items.capacity()) [[unlikely]] grow_list_items(items);
  items.push_back(std::move(item));
}
// Holds Map and Module payloads alike.
struct MapObj : HeapObject {
  ValueMap entries;
};
// The type name and the field names, in order, of the structs one kind of literal makes:
// one record per distinct name and list for the whole process, never freed, so that two
// structs holding the same record have the same name and the same keys at the same
// places, and a field's place found once holds for every struct of the record.
struct StructShape {
  std::string type_name;
  std::vector<std::string> field_names;
};
// The one record of this name and list of names.
const StructShape* intern_struct_shape(std::string_view type_name, const std::vector<std::string>& field_names);

// A struct's fields in the order they were given, in one flat array: a struct has few
// fields, so a scan finds one sooner than a hash would, and a literal builds its struct
// with one allocation and no hashing.
class StructFields : public EntryArray<std::vector<MapEntry>> {
 public:
  StructFields() = default;
  // The entries of `m` in its order.
  explicit StructFields(const ValueMap& m);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void reserve(size_t n) { entries_.reserve(n); }
  size_t capacity() const { return entries_.capacity(); }
  // Drops every field and keeps the array for the next ones.
  void clear() {
    entries_.clear();
    shape_ = ShapeTag();
  }

  // The shape whose field names these keys are, in its order, or null. Only the maker of
  // a struct, which sets its type name too, gives it one; any change to the keys drops it.
  const StructShape* shape() const { return shape_.p; }
  void set_shape(const StructShape* shape) { shape_.p = shape; }

  const Value* find(std::string_view key) const {
    for (const Entry& e : entries_) {
      if (e.key == key) return &e.value;
    }
    return nullptr;
  }
  Value* find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Inserts the key or replaces its value; returns the stored value.
  Value& set(std::string key, Value value) {
    if (Value* found = find(key)) return *found = std::move(value);
    shape_ = ShapeTag();
    return entries_.push_back(Entry{std::move(key), std::move(value), 0}), entries_.back().value;
  }
  // The value under `key`, appended as null when missing.
  Value& slot(std::string key) {
    if (Value* found = find(key)) return *found;
    shape_ = ShapeTag();
    return entries_.push_back(Entry{std::move(key), Value(), 0}), entries_.back().value;
  }
  // Appends a field the caller knows is not there yet.
  void append(const std::string& key, Value value) {
    shape_ = ShapeTag();
    entries_.push_back(Entry{key, std::move(value), 0});
  }
  // Removes the key, keeping the order of the others; returns whether it was present.
  bool erase(std::string_view key);

 private:
  // Moves with the entries: the array left behind is empty, and so is its shape.
  struct ShapeTag {
    const StructShape* p = nullptr;
    ShapeTag() = default;
    ShapeTag(const ShapeTag&) = default;
    ShapeTag& operator=(const ShapeTag&) = default;
    ShapeTag(ShapeTag&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    ShapeTag& operator=(ShapeTag&& o) noexcept {
      p = std::exchange(o.p, nullptr);
      return *this;
    }
  };
  ShapeTag shape_;
};

struct StructObj : HeapObject {
  std::string name;
  StructFields fields;
};
// A struct object with no fields, counted once, for the caller to fill and adopt; taken
// from those this thread freed lately when it can, so that a loop making structs reuses
// the objects and field arrays it let go of.
StructObj* new_struct_obj();
// A struct object counted once whose name and keys are those of `shape`, every value
// null, for the caller to fill by place; the last struct of that shape this thread freed
// when it is at hand, which keeps its name and keys, else null.
StructObj* reuse_struct_obj(const StructShape* shape);
struct StructObjDelete {
  void operator()(StructObj* obj) const;
};
struct SecretObj : HeapObject {
  Value inner;
};
// Ranges too long to keep their length inline.
struct RangeObj : HeapObject {
  int64_t start = 0;
  int64_t count = 0;
};
struct NativeFnObj : HeapObject {
  std::string name;
  NativeCallable func;
  uint32_t arity = 0;
  uint8_t accepts_named = 0;
  // Set on the builtin `error` alone, which a direct call does not run (`raises_its_argument`).
  uint8_t raises_argument = 0;
  // Set on a variant's constructor (`make_type_constructor`), whose name is the variant's:
  // exporting it carries the variant's type along.
  uint8_t constructs_variant = 0;
};

Value make_native_fn(std::string name, NativeCallable func, uint32_t arity, bool accepts_named,
                     bool raises_argument = false);

inline std::string_view Value::as_string() const {
  const auto* obj = static_cast<const StringObj*>(p_);
  return {obj->text(), obj->size};
}
inline const std::string& Value::as_bytes() const { return static_cast<BytesObj*>(p_)->data; }
// Inline for the common case of `s = s + t` in a loop: room left in a text held once.
// A part of this text ends at or before its end, where the copy starts: no overlap.
inline bool Value::string_append_in_place(std::string_view more) {
  auto* obj = static_cast<StringObj*>(p_);
  if (obj->cap - obj->size < more.size() || obj->refs.load(std::memory_order_acquire) != 1) return false;
  char* end = put_text_exact(obj->text() + obj->size, more);
  *end = '\0';
  obj->size += more.size();
  return true;
}
inline void Value::string_append(std::string_view more) {
  if (!string_append_in_place(more)) string_append_moved(more);
}
inline bool Value::string_prepend_in_place(std::string_view more) {
  auto* obj = static_cast<StringObj*>(p_);
  if (obj->cap - obj->size < more.size() || obj->refs.load(std::memory_order_acquire) != 1) return false;
  char* text = obj->text();
  std::memmove(text + more.size(), text, obj->size + 1);  // the NUL moves with it
  if (!more.empty()) std::memcpy(text, more.data(), more.size());
  obj->size += more.size();
  return true;
}
inline const std::vector<Value>& Value::as_list() const { return static_cast<ListObj*>(p_)->items; }
inline const ValueMap& Value::as_map() const { return static_cast<MapObj*>(p_)->entries; }
inline const StructObj& Value::as_struct() const { return *static_cast<StructObj*>(p_); }
inline const Value& Value::secret_inner() const { return static_cast<SecretObj*>(p_)->inner; }
inline const NativeFnObj& Value::as_native() const { return *static_cast<NativeFnObj*>(p_); }

inline std::vector<Value>& Value::list_mut() {
  make_unique();
  return static_cast<ListObj*>(p_)->items;
}
inline ValueMap& Value::map_mut() {
  make_unique();
  return static_cast<MapObj*>(p_)->entries;
}
inline StructObj& Value::struct_mut() {
  make_unique();
  return *static_cast<StructObj*>(p_);
}

inline int64_t Value::range_start() const {
  return is_heap() ? static_cast<RangeObj*>(p_)->start : i_;
}
inline int64_t Value::range_count() const {
  return is_heap() ? static_cast<RangeObj*>(p_)->count : static_cast<int64_t>(head_ >> 16);
}

// --- operations every subsystem uses -------------------------------------

// The copy that shares payloads (a `Struct` shares its fields too).
inline Value clone_value(const Value& v) { return v; }
// The script-visible type name; a range is "list", a compiled function "function".
std::string_view type_name(const Value& v);
std::string_view type_name(Tag t);
// The kinds other than `Bool` and `Int`, which `is_truthy` decides inline.
bool is_truthy_out_of_line(const Value& v);
inline bool is_truthy(const Value& v) {
  if (v.is(Tag::Bool)) return v.as_bool();
  if (v.is_int()) return v.as_int() != 0;
  return is_truthy_out_of_line(v);
}
// A `Range` becomes a `List` of its integers (at most 10,000,000); other values pass.
Expected<Value> range_to_list(const Value& v);
inline constexpr int64_t kMaxRangeListElements = 10'000'000;
// A range named by its bounds for messages, "start..end" with the end left out, or
// "start..=last" when the last value is the largest Int, which no end past it can name.
std::string range_span_text(const Value& range);
// Where the Int `n` stands among a range's values, counted from 0, or -1 when it is not one.
int64_t range_position(const Value& range, int64_t n);
// A `StreamingResult` is waited for and replaced by its final result.
Expected<Value> force_value(const Value& v);

}  // namespace vemo
