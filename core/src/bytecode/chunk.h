// A compiled function body: fixed-size instructions, the constant pool, one source
// position per instruction, and the side tables that instructions index by record.
// A finished chunk is shared and read-only, except its call-site records, each of which
// is filled once at run time.
#pragma once

#include <algorithm>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/builtin_rebinds.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "runtime/type_decl.h"
#include "runtime/value.h"
#include "parser/ast.h"
#include "bytecode/instruction.h"

namespace vemo {

// The declared variants that one pattern names, their field names shared with the
// compiler's table.
using VariantMap = std::map<std::string, FieldNamesRef, std::less<>>;

// An ImportModule constant is a list: an import's starts with its path and alias, then
// the selected (name, alias) pairs. A re-export's starts with one of these kinds and its
// source; `export { ... } from` adds its (name, alias) pairs.
constexpr int64_t kReExportAll = 1;     // export * from
constexpr int64_t kReExportNamed = 2;   // export { ... } from
constexpr int64_t kReExportModule = 3;  // export import

struct StructLiteral {
  std::string type_name;  // empty for a sql block
  std::vector<std::string> field_names;
  bool repeats_name = false;  // some field is given twice
  // The shape of the structs it makes; null for a sql block and when a name repeats.
  const StructShape* shape = nullptr;
};

struct AstCapture {
  uint64_t kind = 0;  // 0: local slot of the defining frame; otherwise an upvalue
  uint64_t index = 0;
  std::string name;
  uint8_t mutable_ = 0;
};

// A function the tree-walking evaluator runs: its syntax is shared with every function
// value made from it, never copied per call.
struct AstPrototype {
  std::string name;
  std::shared_ptr<const std::vector<Param>> params;
  std::shared_ptr<const std::vector<FnAttr>> attrs;
  std::vector<AstCapture> captures;
  std::shared_ptr<const Expr> body;
  bool is_async = false;
};

struct AiDescriptor {
  std::optional<std::vector<std::string>> tool_names;
  std::shared_ptr<const TypeAnn> type_ann;
  std::shared_ptr<const Expr> tools;
  uint32_t line = 0;
  uint32_t col = 0;
  uint32_t votes = 0;
  bool stream = false;
  bool has_session = false;
  bool has_images = false;
  bool has_input = false;
};

// A write-once cache of the builtin native that a call by name resolved to. It holds
// only until some builtin binding is replaced; from then on the site looks the name up
// like a plain call by name.
struct CallSite {
  static constexpr uint32_t kEmpty = 0;
  static constexpr uint32_t kFilling = 1;
  static constexpr uint32_t kFilled = 2;

  CallSite() = default;
  // Records are copied only while a chunk is being built, before any thread runs it.
  CallSite(const CallSite& o)
      : cached_callee(o.cached_callee),
        filled_at(o.filled_at),
        appends(o.appends),
        stringifies(o.stringifies),
        fill_state(o.fill_state.load(std::memory_order_relaxed)) {}
  CallSite& operator=(const CallSite& o) {
    cached_callee = o.cached_callee;
    filled_at = o.filled_at;
    appends = o.appends;
    stringifies = o.stringifies;
    fill_state.store(o.fill_state.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  // The cached native while no builtin has been rebound since it was looked up, else null.
  const Value* cached() const {
    return fill_state.load(std::memory_order_acquire) == kFilled && filled_at == builtin_rebinds() ? &cached_callee
                                                                                                  : nullptr;
  }
  // `looked_up_at`: the rebinding count read before the lookup that found `native`, so a
  // rebinding that races with the lookup leaves the site stale. The first filler wins.
  // `push`, `string`: the native is that builtin.
  void fill(Value native, uint64_t looked_up_at, bool push, bool string) const {
    uint32_t expected = kEmpty;
    if (!fill_state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) return;
    cached_callee = std::move(native);
    filled_at = looked_up_at;
    appends = push;
    stringifies = string;
    fill_state.store(kFilled, std::memory_order_release);
  }

  mutable Value cached_callee;
  mutable uint64_t filled_at = 0;
  // Read only through a filled site, like the callee.
  mutable bool appends = false;
  mutable bool stringifies = false;
  mutable std::atomic<uint32_t> fill_state{kEmpty};
};

struct Binding;

// The binding a global-name instruction found in the globals scope, with that scope's
// shape at the time: it is the scope's own binding of the name while the shape is the
// same (shapes are never reused). Threads running one chunk may fill a site at once (a
// task runs the chunks of its starter on a copy of the globals), so its fields are
// written under a sequence count and read only when the count is even and unchanged
// around the read.
//
// A call by name also keeps the compiled function that the binding held, when the
// binding is immutable: such a binding changes only when it is bound anew or the scope
// emptied, and both give the scope a fresh shape, so the callee stays right while the
// shape does.
struct CompiledFunction;

struct alignas(2 * sizeof(Instruction)) GlobalSite {
  Binding* find(uint64_t shape) const {
    uint32_t before = seq_.load(std::memory_order_acquire);
    if (before & 1) return nullptr;
    uint64_t seen = shape_.load(std::memory_order_relaxed);
    Binding* b = binding_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) != before || seen != shape) return nullptr;
    return b;
  }
  // The function an immutable binding held at `shape` and its record, or nulls. The
  // record is kept beside the closure so that a call reaches its code one load sooner.
  struct Callee {
    const VmClosure* closure;
    const CompiledFunction* function;
  };
  Callee callee(uint64_t shape) const {
    // An odd count (a fill under way) never equals the even one it is compared with.
    uint32_t before = seq_.load(std::memory_order_acquire) & ~1u;
    uint64_t seen = shape_.load(std::memory_order_relaxed);
    const VmClosure* c = callee_.load(std::memory_order_relaxed);
    const CompiledFunction* f = callee_function_.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (seq_.load(std::memory_order_relaxed) != before || seen != shape) return {nullptr, nullptr};
    return {c, f};
  }
  // A filler that finds another one at work leaves the site to it. `callee`: the
  // function `b` holds, given only for an immutable binding.
  // Out of line: it runs once per change, and inlined it crowds the dispatch loop.
  [[gnu::noinline, gnu::cold]] void fill(uint64_t shape, Binding* b, const VmClosure* callee = nullptr,
                                         const CompiledFunction* callee_function = nullptr) const {
    uint32_t before = seq_.load(std::memory_order_relaxed);
    if ((before & 1) || !seq_.compare_exchange_strong(before, before + 1, std::memory_order_acquire)) return;
    std::atomic_thread_fence(std::memory_order_release);
    shape_.store(shape, std::memory_order_relaxed);
    binding_.store(b, std::memory_order_relaxed);
    callee_.store(callee, std::memory_order_relaxed);
    callee_function_.store(callee_function, std::memory_order_relaxed);
    seq_.store(before + 2, std::memory_order_release);
  }

 private:
  mutable std::atomic<uint32_t> seq_{0};
  mutable std::atomic<uint64_t> shape_{0};
  mutable std::atomic<Binding*> binding_{nullptr};
  mutable std::atomic<const VmClosure*> callee_{nullptr};
  mutable std::atomic<const CompiledFunction*> callee_function_{nullptr};
};

// A site is twice as large as an instruction, so twice an instruction's byte offset in its
// chunk is its site's: the machine finds it with a shift.
static_assert(sizeof(GlobalSite) == 2 * sizeof(Instruction));

// One `GlobalSite` per instruction of a chunk, made when the chunk first runs a
// global-name instruction. A copy of a chunk starts without them.
class GlobalSites {
 public:
  GlobalSites() = default;
  GlobalSites(const GlobalSites&) {}
  GlobalSites& operator=(const GlobalSites&) { return *this; }
  ~GlobalSites() { delete[] sites_.load(std::memory_order_relaxed); }

  // The site of the instruction `offset` bytes into `code`.
  const GlobalSite& at(size_t offset, const std::vector<Instruction>& code) const {
    GlobalSite* sites = sites_.load(std::memory_order_acquire);
    if (!sites) [[unlikely]] sites = make(code.size());
    return *reinterpret_cast<const GlobalSite*>(reinterpret_cast<const char*>(sites) + 2 * offset);
  }

 private:
  GlobalSite* make(size_t count) const {
    GlobalSite* made = new GlobalSite[count];
    GlobalSite* expected = nullptr;
    if (sites_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    delete[] made;
    return expected;
  }
  mutable std::atomic<GlobalSite*> sites_{nullptr};
};

// One word per instruction of a chunk, the inline cache of a field read: the shape of
// the struct last read there and the field's place in it (`pack_field_site`). Made when
// the chunk first reads a field of a struct with a shape; a copy of a chunk starts
// without them. A word is read and written whole, so threads sharing the chunk see one
// fill or another, each true of its shape.
class FieldSites {
 public:
  FieldSites() = default;
  FieldSites(const FieldSites&) {}
  FieldSites& operator=(const FieldSites&) { return *this; }
  ~FieldSites() { delete[] words_.load(std::memory_order_relaxed); }

  // The word of instruction `index` of a chunk of `count` instructions.
  std::atomic<uint64_t>& at(size_t index, size_t count) const {
    std::atomic<uint64_t>* words = words_.load(std::memory_order_acquire);
    if (!words) [[unlikely]] words = make(count);
    return words[index];
  }

 private:
  [[gnu::noinline]] std::atomic<uint64_t>* make(size_t count) const {
    auto* made = new std::atomic<uint64_t>[count]();
    std::atomic<uint64_t>* expected = nullptr;
    if (words_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    delete[] made;
    return expected;
  }
  mutable std::atomic<std::atomic<uint64_t>*> words_{nullptr};
};

// A shape and a field's place in one word: the place in the top 16 bits, above any
// user-space address. Places that don't fit are never kept.
inline constexpr size_t kMaxFieldSitePlace = 0xffff;
inline uint64_t pack_field_site(const StructShape* shape, size_t place) {
  return reinterpret_cast<uint64_t>(shape) | (static_cast<uint64_t>(place) << 48);
}
inline const StructShape* field_site_shape(uint64_t word) {
  return reinterpret_cast<const StructShape*>(word & ((uint64_t{1} << 48) - 1));
}
inline size_t field_site_place(uint64_t word) { return static_cast<size_t>(word >> 48); }

// The code of one contract's expression, [begin, end): an error that leaves it gets the
// contract's prefix, "@requires error: " or "@ensures error: ".
struct ContractRegion {
  uint64_t begin = 0;
  uint64_t end = 0;
  bool ensures = false;
};

// A call's place in a call stack: the callee as written (`f` of `f(x)`, `obj.m` of
// `obj.m(x)`), where a failure of the call itself is at the call's own place, and the
// name its frame shows: the callee's name when it is written as one, whatever function
// it holds. An in-place sum stored to a global has one too, unnamed: its operator, where
// a failed addition is placed, while a failed store is at the statement.
struct CalleePlace {
  uint64_t index = 0;  // of the call instruction
  Position position;
  std::string name;
};

// A record of `Chunk::patterns` that asks whether the running program has declared a
// variant: a guard without a condition around a variant pattern naming the variant's
// hidden field list ("__variant_fields__" and its name). It takes any subject and binds
// nothing when that binding, seen from the globals, holds a list. No other guard record
// is ever made whole: a guard nested in a pattern is a fault of the code.
inline Pattern declaration_test(std::string hidden) {
  Pattern::Guard test;
  test.pattern = std::make_unique<Pattern>(Pattern::Enum{std::nullopt, std::move(hidden), {}});
  return test;
}
// The hidden name a declaration test asks about; null for any other guard.
inline const std::string* declaration_asked(const Pattern::Guard& guard) {
  const auto* asked = guard.condition || !guard.pattern ? nullptr : std::get_if<Pattern::Enum>(guard.pattern.get());
  return asked ? &asked->variant : nullptr;
}

struct Chunk {
  std::vector<Instruction> code;
  std::vector<Value> constants;
  std::vector<Position> positions;  // entry i belongs to code entry i
  std::vector<CalleePlace> callee_places;  // by instruction, ascending
  std::string name;                 // empty for the main function
  std::vector<std::string> declared_names;
  // A function's: the main frame's top-level variables kept in slots, which a misspelt
  // name is offered as it would be offered them as globals (sorted; shared).
  std::shared_ptr<const std::vector<std::string>> top_slot_names;
  std::vector<Pattern> patterns;
  std::vector<VariantMap> pattern_variants;  // parallel to `patterns`
  std::vector<AstPrototype> ast_prototypes;
  std::vector<AiDescriptor> ai_descriptors;
  std::vector<StructLiteral> struct_literals;
  std::vector<CallSite> name_call_sites;
  std::vector<TypeDecl> type_decls;
  std::vector<ContractRegion> contract_regions;
  GlobalSites global_sites;
  FieldSites field_sites;
  Position current_position;  // stamped on each emitted instruction while compiling
  SourceFileRef file;         // where the code is written; null for the program's main file
  // The package whose capabilities govern the code while it runs; null outside packages.
  // The machine switches the thread's package context where a call crosses into code of
  // another package, as a tree-walker call of a package's function does.
  PackageContextRef package;
};

using ChunkRef = std::shared_ptr<const Chunk>;

inline const CalleePlace* callee_place(const Chunk& chunk, uint64_t index) {
  auto it = std::lower_bound(chunk.callee_places.begin(), chunk.callee_places.end(), index,
                             [](const CalleePlace& p, uint64_t i) { return p.index < i; });
  return it != chunk.callee_places.end() && it->index == index ? &*it : nullptr;
}

// Where a call stack places the call at instruction `index`: its callee's place, else the
// instruction's own.
inline Position frame_position(const Chunk& chunk, uint64_t index) {
  if (const CalleePlace* p = callee_place(chunk, index)) return p->position;
  return index < chunk.positions.size() ? chunk.positions[index] : Position{};
}

// The function name that call stacks show: "<fn>" for an unnamed chunk.
inline const std::string& frame_name(const Chunk& chunk) {
  static const std::string kUnnamed = "<fn>";
  return chunk.name.empty() ? kUnnamed : chunk.name;
}

// The name a call stack shows for the call at instruction `index` of `caller` into
// `callee`: the callee as written there, else the callee's own name.
inline const std::string& frame_name(const Chunk& caller, uint64_t index, const Chunk& callee) {
  if (const CalleePlace* p = callee_place(caller, index)) return p->name;
  return frame_name(callee);
}

}  // namespace vemo
