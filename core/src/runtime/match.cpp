/*
 * Walks a pattern and a value together, with match_pattern choosing by the pattern's kind and the
 * helpers calling it again for nested parts. The first part that doesn't match ends the walk, and
 * its result, NotMatched or Failed, is passed up unchanged. Values are bound as they are met, so
 * some may have reached the hooks before a later part fails.
 */
#include "runtime/match.h"

#include <variant>

#include "runtime/value_compare.h"
#include "runtime/value_helpers.h"
#include "support/native_stack.h"

namespace vemo {
namespace {

constexpr MatchResult as_result(bool matched) { return matched ? MatchResult::Matched : MatchResult::NotMatched; }

// A variant declared without named fields carries its payload in "value".
const std::vector<std::string>& value_field_names() {
  static const std::vector<std::string> names{"value"};
  return names;
}

// Shared by maps and structs. A field the pattern names must be present, but extra ones are
// ignored: a pattern on x accepts a value with x and y.
template <class Members>
MatchResult match_fields(const std::vector<std::pair<std::string, Pattern>>& fields, const Members& from,
                         MatchHooks& hooks) {
  for (const auto& [name, sub] : fields) {
    const Value* found = from.find(name);
    if (!found) return MatchResult::NotMatched;
    MatchResult r = match_pattern(sub, *found, hooks);
    if (r != MatchResult::Matched) return r;
  }
  return MatchResult::Matched;
}

MatchResult match_struct(const Pattern::Struct& p, const Value& subject, MatchHooks& hooks) {
  // A map has no name, so only an anonymous pattern can take it.
  if (subject.is_map() && p.name) return MatchResult::NotMatched;
  // A pattern without a name accepts a struct of any name.
  if (subject.is(Tag::Struct) && p.name && subject.as_struct().name != *p.name) return MatchResult::NotMatched;
  if (subject.is_map()) return match_fields(p.fields, subject.as_map(), hooks);
  if (subject.is(Tag::Struct)) return match_fields(p.fields, subject.as_struct().fields, hooks);
  return MatchResult::NotMatched;
}

[[gnu::noinline]] MatchResult match_variant(const Pattern::Enum& p, const Value& subject, MatchHooks& hooks) {
  if (!subject.is(Tag::Struct) || subject.as_struct().name != p.variant) return MatchResult::NotMatched;
  // Without arguments only the name counts; the payload isn't looked at.
  if (p.args.empty()) return MatchResult::Matched;
  // Must live as long as names, since the hook may fill it and return a pointer to it.
  std::vector<std::string> storage;
  const std::vector<std::string>* declared = hooks.variant_fields(p.variant, storage);
  const std::vector<std::string>& names = declared ? *declared : value_field_names();
  // Fewer arguments than fields is allowed, and they take the first fields in declared order. With
  // fields a and b, one argument tests a alone, while three arguments fail the whole match.
  if (p.args.size() > names.size()) {
    hooks.fail("Pattern " + p.variant + "(..) has " + std::to_string(p.args.size()) +
               " arguments but the variant has " + std::to_string(names.size()) + " fields");
    return MatchResult::Failed;
  }
  // Stands in for a declared field the struct lacks, so a wildcard or a binding there still
  // matches. Named fields in match_fields don't get this.
  static const Value kAbsent;
  const StructFields& fields = subject.as_struct().fields;
  for (size_t i = 0; i < p.args.size(); ++i) {
    const Value* found = fields.find(names[i]);
    MatchResult r = match_pattern(p.args[i], found ? *found : kAbsent, hooks);
    if (r != MatchResult::Matched) return r;
  }
  return MatchResult::Matched;
}

MatchResult match_list(const Pattern::List& p, const Value& subject, MatchHooks& hooks) {
  // The lengths must be equal, which also keeps p.items[i] in range below.
  if (!subject.is_list() || subject.as_list().size() != p.items.size()) return MatchResult::NotMatched;
  const std::vector<Value>& items = subject.as_list();
  for (size_t i = 0; i < items.size(); ++i) {
    MatchResult r = match_pattern(p.items[i], items[i], hooks);
    if (r != MatchResult::Matched) return r;
  }
  return MatchResult::Matched;
}

}  // namespace

bool literal_matches(const Literal& literal, const Value& subject) {
  Value expected = literal_value(literal);
  // The Int side is converted, so literal 1 accepts 1.0. Above 2^53 the conversion rounds:
  // 9007199254740993 accepts 9007199254740992.0.
  if (expected.is_int() && subject.is_float()) return static_cast<double>(expected.as_int()) == subject.as_float();
  if (expected.is_float() && subject.is_int()) return expected.as_float() == static_cast<double>(subject.as_int());
  return values_equal(expected, subject);
}

MatchResult match_pattern(const Pattern& pattern, const Value& subject, MatchHooks& hooks) {
  // Nested patterns all come back through here, so this one check bounds the recursion at each
  // level.
  if (native_stack_below(kTreeWalkStackMargin)) [[unlikely]] {
    hooks.fail("pattern nests too deeply to match - split it into smaller parts");
    return MatchResult::Failed;
  }
  // The case numbers follow the order of Pattern's alternatives. Change both together, or std::get
  // throws on the wrong one.
  switch (pattern.index()) {
    case 0: return MatchResult::Matched;
    case 1: return as_result(literal_matches(std::get<Pattern::Literal>(pattern).value, subject));
    case 2: {
      const std::string& name = std::get<Pattern::Identifier>(pattern).name;
      // A variant's name stands for the variant and binds nothing.
      std::vector<std::string> storage;
      if (hooks.bare_names_may_be_variants() && hooks.variant_fields(name, storage))
        return as_result(subject.is(Tag::Struct) && subject.as_struct().name == name);
      hooks.bind(name, subject);
      return MatchResult::Matched;
    }
    case 3: return match_struct(std::get<Pattern::Struct>(pattern), subject, hooks);
    case 4: return match_variant(std::get<Pattern::Enum>(pattern), subject, hooks);
    case 5: return match_list(std::get<Pattern::List>(pattern), subject, hooks);
    case 6: {
      // Unlike a struct pattern this has no name to compare, so a map or any struct with the
      // fields will do.
      const auto& fields = std::get<Pattern::Destructure>(pattern).fields;
      if (subject.is_map()) return match_fields(fields, subject.as_map(), hooks);
      if (subject.is(Tag::Struct)) return match_fields(fields, subject.as_struct().fields, hooks);
      return MatchResult::NotMatched;
    }
    case 7: return hooks.guard(std::get<Pattern::Guard>(pattern), subject);
  }
  return MatchResult::NotMatched;
}

}  // namespace vemo
