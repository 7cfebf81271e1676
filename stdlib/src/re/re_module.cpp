// Every call compiles its pattern afresh and drops it at the end: nothing is cached, so a
// pattern never outlives the call that named it.
#include "re/re_module.h"

#include <string>
#include <vector>

#include "native/exports.h"
#include "native/patterns.h"
#include "re/re_matches.h"

namespace vemo {
namespace {

struct Prepared {
  CompiledPattern pattern;
  std::string_view subject;
};

Expected<Prepared> prepare_regex_call(NativeCall& call) {
  if (!call.has(0) || !call.arg(0).is_string()) return call.fail_text("re: first argument must be a pattern string");
  if (!call.has(1) || !call.arg(1).is_string()) return call.fail_text("re: second argument must be a subject string");
  const std::string_view text = call.arg(0).as_string();
  CompiledPattern compiled = compile_pattern(text);
  if (!compiled.ok()) {
    return call.fail_kind_text("parse", "re: invalid pattern '" + std::string(text) + "': " + compiled.fault,
                               {{"format", Value::string("regex")}});
  }
  return Prepared{std::move(compiled), call.arg(1).as_string()};
}

#define PREPARE(name)                       \
  auto name = prepare_regex_call(call);     \
  if (!name) return ErrorText{std::move(name).error()};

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
  const re2::StringPiece text(p->subject.data(), p->subject.size());
  return Value::boolean(p->pattern.re->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0));
}

Expected<Value> re_find(NativeCall& call) {
  PREPARE(p);
  Value found;
  for_each_match(*p->pattern.re, p->subject, 0, [&](const MatchGroups& m) {
    found = text_of(m[0]);
    return false;
  });
  return found;
}

Expected<Value> re_find_all(NativeCall& call) {
  PREPARE(p);
  std::vector<Value> all;
  for_each_match(*p->pattern.re, p->subject, 0, [&](const MatchGroups& m) {
    all.push_back(text_of(m[0]));
    return true;
  });
  return Value::list(std::move(all));
}

Expected<Value> re_captures(NativeCall& call) {
  PREPARE(p);
  Value groups = Value::list({});
  for_each_match(*p->pattern.re, p->subject, p->pattern.groups, [&](const MatchGroups& m) {
    groups = group_list(m);
    return false;
  });
  return groups;
}

Expected<Value> re_captures_all(NativeCall& call) {
  PREPARE(p);
  std::vector<Value> all;
  for_each_match(*p->pattern.re, p->subject, p->pattern.groups, [&](const MatchGroups& m) {
    all.push_back(group_list(m));
    return true;
  });
  return Value::list(std::move(all));
}

Expected<Value> re_split(NativeCall& call) {
  PREPARE(p);
  std::vector<Value> pieces;
  const char* rest = p->subject.data();
  for_each_match(*p->pattern.re, p->subject, 0, [&](const MatchGroups& m) {
    pieces.push_back(Value::string(std::string_view(rest, static_cast<size_t>(m[0].data() - rest))));
    rest = m[0].data() + m[0].size();
    return true;
  });
  const char* end = p->subject.data() + p->subject.size();
  pieces.push_back(Value::string(std::string_view(rest, static_cast<size_t>(end - rest))));
  return Value::list(std::move(pieces));
}

Expected<Value> replace(NativeCall& call, const bool& all) {
  PREPARE(p);
  if (!call.has(2) || !call.arg(2).is_string()) return call.needs("(pattern, subject, replacement)");
  const ReplacementTemplate replacement(call.arg(2).as_string(), p->pattern.groups, p->pattern.names);
  std::string out;
  const char* rest = p->subject.data();
  for_each_match(*p->pattern.re, p->subject, replacement.highest_group(), [&](const MatchGroups& m) {
    out.append(rest, static_cast<size_t>(m[0].data() - rest));
    replacement.append(out, m);
    rest = m[0].data() + m[0].size();
    return all;
  });
  out.append(rest, static_cast<size_t>(p->subject.data() + p->subject.size() - rest));
  return Value::string(out);
}

#undef PREPARE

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
