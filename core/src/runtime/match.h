// The pattern matcher of `match`, one for both engines. What differs between them is
// asked of the caller's hooks: where a variant's declared fields come from, where bound
// values go, and what a guard means.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/type_decl.h"
#include "runtime/value.h"
#include "parser/ast.h"

namespace vemo {

enum class MatchResult : uint8_t { Matched, NotMatched, Failed };

class MatchHooks {
 public:
  // `bare_names_may_be_variants`: a bare name is tested against the declared variants
  // while matching (the tree-walker); the compiler settles that before, turning each
  // variant's name into a variant pattern.
  explicit MatchHooks(bool bare_names_may_be_variants) : bare_names_may_be_variants_(bare_names_may_be_variants) {}

  // The declared field names of `variant`, or null when no declaration is known. A hook
  // that keeps no list of its own to point at fills `names` and points at it.
  virtual const std::vector<std::string>* variant_fields(const std::string& variant,
                                                         std::vector<std::string>& names) = 0;
  // One bound value, in the order of the pattern's binding names. A failed attempt's
  // values are the caller's to drop.
  virtual void bind(const std::string& name, const Value& value) = 0;
  // A guard and the subject its pattern is matched against.
  virtual MatchResult guard(const Pattern::Guard& guard, const Value& subject) = 0;
  // The matcher's own failure; `Failed` is returned right after.
  virtual void fail(std::string message) = 0;

  bool bare_names_may_be_variants() const { return bare_names_may_be_variants_; }

 protected:
  ~MatchHooks() = default;

 private:
  bool bare_names_may_be_variants_;
};

// Matches `subject` against `pattern`, handing each bound value to `hooks`. `Failed`
// when a guard stopped the attempt, a variant pattern has more arguments than the
// variant has fields ("Pattern {variant}(..) has {n} arguments but the variant has {m}
// fields") or the pattern nests deeper than the native stack allows.
MatchResult match_pattern(const Pattern& pattern, const Value& subject, MatchHooks& hooks);

// Whether a literal pattern accepts `subject`: an Int and a Float compare as floats,
// everything else by `values_equal`.
bool literal_matches(const Literal& literal, const Value& subject);

}  // namespace vemo
