// MatchPattern: one arm's compiled pattern against the subject, through the shared
// matcher. Bound values go straight onto the value stack, where the arm's code finds
// them as locals; the compiler has already made variant names into variant patterns,
// or asks with a declaration test which ones are, and lowered the arm's guard into code.
#include <shared_mutex>

#include "runtime/match.h"
#include "runtime/shared_cell.h"
#include "runtime/type_decl.h"
#include "vm/vm_data.h"

namespace vemo {
namespace {

class VmMatch final : public MatchHooks {
 public:
  VmMatch(VmState& state, const VariantMap& variants) : MatchHooks(false), state_(state), variants_(variants) {}

  // The pattern's own map first; a variant the compiler did not know is looked up in
  // the running program.
  const std::vector<std::string>* variant_fields(const std::string& variant,
                                                 std::vector<std::string>& names) override {
    if (auto known = variants_.find(variant); known != variants_.end() && known->second) return known->second.get();
    std::shared_lock lock(state_.globals->lock);
    return declared_variant_fields(*state_.globals, variant, names) ? &names : nullptr;
  }

  void bind(const std::string&, const Value& value) override { state_.stack.push_back(value); }

  MatchResult guard(const Pattern::Guard& guard, const Value&) override {
    if (const std::string* hidden = declaration_asked(guard)) {
      std::shared_lock lock(state_.globals->lock);
      return variant_declared(*state_.globals, *hidden) ? MatchResult::Matched : MatchResult::NotMatched;
    }
    error_ = vm_internal_error("guard pattern reached the runtime matcher");
    return MatchResult::Failed;
  }

  void fail(std::string message) override { error_ = vm_error_new(std::move(message)); }

  VmError take_error() { return std::move(error_); }

 private:
  VmState& state_;
  const VariantMap& variants_;
  VmError error_;
};

}  // namespace

VmExpected<bool> match_pattern(VmState& state, const Chunk& chunk, uint64_t record, uint64_t base, uint64_t subject) {
  if (record >= chunk.patterns.size() || record >= chunk.pattern_variants.size())
    return vm_internal_error("pattern index out of range");
  if (base + subject >= state.stack.size()) return vm_internal_error("local slot out of range");
  // A copy: binding pushes onto the stack, which may move the slot.
  const Value& slot = state.stack[base + subject];
  Value value = slot.is(Tag::Cell) ? slot.as_cell().get() : slot;
  if (value.is(Tag::StreamingResult)) [[unlikely]] {
    auto forced = force_value(value);
    if (!forced) return vm_error_new(std::move(forced).error());
    value = std::move(*forced);
  }
  const size_t mark = state.stack.size();
  VmMatch hooks(state, chunk.pattern_variants[record]);
  MatchResult r = match_pattern(chunk.patterns[record], value, hooks);
  if (r == MatchResult::Matched) return true;
  state.stack.truncate(mark);
  if (r == MatchResult::Failed) return hooks.take_error();
  return false;
}

}  // namespace vemo
