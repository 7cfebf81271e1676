// A script that matches one pattern in a loop would compile it on every call, and RE2
// takes milliseconds over a Unicode class such as \w: each thread keeps the patterns it
// used last. What a call answers never depends on the cache.
#include "re/re_module.h"

#include <re2/re2.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "native/exports.h"
#include "native/patterns.h"
#include "re/re_matches.h"

namespace vemo {
namespace {

// What each function works from. The reference points into the object that compiled owns, so a
// call can go on using a pattern the cache has dropped; subject is a view and does not own its
// text.
struct Prepared {
  std::shared_ptr<const CompiledPattern> compiled;
  const CompiledPattern& pattern;
  std::string_view subject;
};

// The last patterns a thread compiled, most recent first. Large compiled forms are not
// kept, so the cache stays within a few megabytes per thread.
class PatternCache {
 public:
  // A hit is spliced to the front, which relinks the node without copying it, so the back holds
  // the entry unused for longest.
  std::shared_ptr<const CompiledPattern> find(std::string_view text) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->first != text) continue;
      entries_.splice(entries_.begin(), entries_, it);
      return entries_.front().second;
    }
    return nullptr;
  }
  // Called only after find has missed, so no text is held twice. A form too large to keep still
  // serves the current call through the caller's own pointer.
  void keep(std::string_view text, std::shared_ptr<const CompiledPattern> compiled) {
    if (compiled->re->ProgramSize() > kLargestKept) return;
    entries_.emplace_front(std::string(text), std::move(compiled));
    if (entries_.size() > kEntries) entries_.pop_back();
  }

 private:
  static constexpr size_t kEntries = 32;
  static constexpr int kLargestKept = 20000;
  std::list<std::pair<std::string, std::shared_ptr<const CompiledPattern>>> entries_;
};

Expected<Prepared> prepare_regex_call(NativeCall& call) {
  // The module's own texts for a misuse, not the readers' "needs".
  auto text = call.string(0, "a pattern string");
  if (!text) return call.fail_text("re: first argument must be a pattern string");
  auto subject = call.string(1, "a subject string");
  if (!subject) return call.fail_text("re: second argument must be a subject string");
  // One cache per thread, so it needs no lock.
  thread_local PatternCache cache;
  std::shared_ptr<const CompiledPattern> compiled = cache.find(*text);
  if (!compiled) {
    // A pattern that fails to compile is never kept, so using it again compiles it again.
    auto fresh = std::make_shared<CompiledPattern>(compile_pattern(*text));
    if (!fresh->ok()) {
      return call.fail_kind_text("parse", "re: invalid pattern '" + std::string(*text) + "': " + fresh->fault,
                                 {{"format", Value::string("regex")}});
    }
    cache.keep(*text, fresh);
    compiled = std::move(fresh);
  }
  // Bound before the move below empties compiled; the pattern object itself does not move.
  const CompiledPattern& pattern = *compiled;
  return Prepared{std::move(compiled), pattern, *subject};
}

// Returns from the enclosing function on failure. On success the name is still an Expected, hence
// the p-> in the functions below.
#define PREPARE(name)                       \
  auto name = prepare_regex_call(call);     \
  if (!name) return ErrorText{std::move(name).error()};

// A group that took no part reads as empty text, the same as one that matched nothing.
Value text_of(const re2::StringPiece& piece) {
  return piece.data() == nullptr ? Value::string("") : Value::string(std::string_view(piece.data(), piece.size()));
}

Value group_list(const MatchGroups& m) {
  std::vector<Value> items;
  items.reserve(m.size());
  for (const re2::StringPiece& g : m) items.push_back(text_of(g));
  return Value::list(std::move(items));
}

Expected<Value> re_test(NativeCall& call) {
  PREPARE(p);
  return Value::boolean(p->pattern.match(p->subject, 0, nullptr, 0));
}

Expected<Value> re_find(NativeCall& call) {
  PREPARE(p);
  Value found;
  for_each_match(p->pattern, p->subject, 0, [&](const MatchGroups& m) {
    found = text_of(m[0]);
    // Ends the walk at the first match; without one, found stays a default Value.
    return false;
  });
  return found;
}

Expected<Value> re_find_all(NativeCall& call) {
  PREPARE(p);
  std::vector<Value> all;
  for_each_match(p->pattern, p->subject, 0, [&](const MatchGroups& m) {
    all.push_back(text_of(m[0]));
    return true;
  });
  return Value::list(std::move(all));
}

// The whole match comes first, so a match gives a list of at least one item and no match gives an
// empty list.
Expected<Value> re_captures(NativeCall& call) {
  PREPARE(p);
  Value groups = Value::list({});
  for_each_match(p->pattern, p->subject, p->pattern.groups, [&](const MatchGroups& m) {
    groups = group_list(m);
    return false;
  });
  return groups;
}

// One inner list for each match, all of the same length: (a)(b)? over "a ab" gives a, a, empty and
// then ab, a, b.
Expected<Value> re_captures_all(NativeCall& call) {
  PREPARE(p);
  std::vector<Value> all;
  for_each_match(p->pattern, p->subject, p->pattern.groups, [&](const MatchGroups& m) {
    all.push_back(group_list(m));
    return true;
  });
  return Value::list(std::move(all));
}

// Each match closes the piece that began where the previous match ended, and the tail is added
// even when empty, so N matches give N + 1 pieces. Splitting "a,b," at commas gives a, b and an
// empty piece; an empty pattern over "ab" gives empty, a, b, empty.
Expected<Value> re_split(NativeCall& call) {
  PREPARE(p);
  std::vector<Value> pieces;
  const char* rest = p->subject.data();
  for_each_match(p->pattern, p->subject, 0, [&](const MatchGroups& m) {
    pieces.push_back(Value::string(std::string_view(rest, static_cast<size_t>(m[0].data() - rest))));
    rest = m[0].data() + m[0].size();
    return true;
  });
  const char* end = p->subject.data() + p->subject.size();
  pieces.push_back(Value::string(std::string_view(rest, static_cast<size_t>(end - rest))));
  return Value::list(std::move(pieces));
}

// Copies the text between matches and lets the template write in place of each match. Replacing \d
// by <$0> in a1b2 gives a<1>b<2>; with all false the walk stops after one match and the rest is
// copied as it stands, giving a<1>b2.
Expected<Value> replace(NativeCall& call, const bool& all) {
  PREPARE(p);
  auto text = call.string(2, "(pattern, subject, replacement)");
  if (!text) return ErrorText{std::move(text).error()};
  const ReplacementTemplate replacement(*text, p->pattern.groups, p->pattern.names);
  std::string out;
  const char* rest = p->subject.data();
  // Asks for groups only as high as the template inserts, which is as far as append indexes.
  for_each_match(p->pattern, p->subject, replacement.highest_group(), [&](const MatchGroups& m) {
    out.append(rest, static_cast<size_t>(m[0].data() - rest));
    replacement.append(out, m);
    rest = m[0].data() + m[0].size();
    return all;
  });
  out.append(rest, static_cast<size_t>(p->subject.data() + p->subject.size() - rest));
  return Value::string(out);
}

#undef PREPARE

// The bool in a row reaches replace as all, so one function serves both names.
constexpr NativeTableRow<bool> kReplaceAll[] = {{"replace", true}};
constexpr NativeTableRow<bool> kReplaceFirst[] = {{"replace_first", false}};

}  // namespace

void module_init_re(ValueMap& exports) {
  ExportBuilder re(exports, "re");
  re.function("test", 2, re_test);
  re.function("find", 2, re_find);
  re.function("find_all", 2, re_find_all);
  re.function("captures", 2, re_captures);
  re.function("split", 2, re_split);
  re.functions(kReplaceAll, 3, replace);
  re.function("captures_all", 2, re_captures_all);
  re.functions(kReplaceFirst, 3, replace);
}

}  // namespace vemo
