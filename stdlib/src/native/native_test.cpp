// The convention every standard-library native follows: names, arities and named
// arguments as the builders record them, the texts of misuse and failure, and the calling
// contract as both engines keep it.
#include <gtest/gtest.h>

#include <new>

#include "runtime/outcome.h"
#include "runtime/value_text.h"
#include "native/exports.h"
#include "native/handles.h"
#include "harness/engines.h"

namespace vemo {
namespace {

// Stands in for the environment wherever a test builds a NativeCall by hand; the readers and
// failure texts tested that way get along with an empty one.
const EnvRef kNoContext;

// Takes a C string, so the text ends at its first NUL; data with a NUL inside has to be built with
// an explicit length, as the "data" cases do.
Value S(const char* text) { return Value::string(std::string(text)); }
Value I(int64_t i) { return Value::integer(i); }

// Answers with its arguments as a list, so a test sees what reached the body.
Expected<Value> echo(NativeCall& call) {
  return Value::list(std::vector<Value>(call.args(), call.args() + call.count()));
}

// The builder passes the datum of the row as the second argument, while the label carries the
// exported name. One body thus answers "log.debug at D" for the first row and "log.warn at W" for
// the last.
Expected<Value> level(NativeCall& call, const std::string_view& name) {
  return Value::string(std::string(call.label()) + " at " + std::string(name));
}

constexpr NativeTableRow<std::string_view> kLevels[] = {{"debug", "D"}, {"info", "I"}, {"warn", "W"}};

// `fill` is a plain function pointer, so the lambdas handed in can't capture anything. The builder
// writes into `exports` through a reference, which is why the map is declared before it.
ValueMap build(std::string_view short_name, InternalNames names, void (*fill)(ExportBuilder&)) {
  ValueMap exports;
  ExportBuilder b(exports, short_name, names);
  fill(b);
  return exports;
}

// The result refers to a function owned by a value in `exports`, so the map has to outlive it; the
// tests keep their maps in locals for that reason.
const NativeFnObj& native_at(const ValueMap& exports, std::string_view name) {
  const Value* v = exports.find(name);
  EXPECT_TRUE(v && v->is(Tag::NativeFn)) << name;
  return v->as_native();
}

// Calls the native's function pointer directly, with no engine between, so what comes back is the
// doing of the builder's wrapper and the body alone. `args` is taken by value because the native
// receives a mutable pointer to it.
Expected<Value> call_fn(const Value& fn, std::vector<Value> args) {
  return fn.as_native().func(args.data(), args.size(), nullptr);
}

// Folds success and failure into one string, so a test compares both with a single EXPECT_EQ. The
// "error: " prefix matches the one the engine results carry further down.
std::string shown(const Expected<Value>& r) { return r ? debug_value(*r) : "error: " + r.error(); }

// Under Prefixed the internal name is module, underscore, key, so "read" in "fs" becomes
// "fs_read"; under AsExported the key stays as it is. The key in the map is the bare one either
// way, and the displayed text shows the internal name.
TEST(NativeExports, InternalNamesArityAndNamedFlag) {
  ValueMap fs = build("fs", InternalNames::Prefixed, [](ExportBuilder& b) {
    b.function("read", 1, echo);
    b.function("walk", 1, echo, Named::Collected);
  });
  EXPECT_EQ(native_at(fs, "read").name, "fs_read");
  EXPECT_EQ(native_at(fs, "read").arity, 1u);
  EXPECT_EQ(native_at(fs, "read").accepts_named, 0);
  EXPECT_EQ(native_at(fs, "walk").accepts_named, 1);
  EXPECT_EQ(display_value(*fs.find("read")), "<native fs_read>");

  ValueMap encoding = build("encoding", InternalNames::AsExported,
                            [](ExportBuilder& b) { b.function("hex_encode", 1, echo); });
  EXPECT_EQ(native_at(encoding, "hex_encode").name, "hex_encode");
  EXPECT_EQ(native_internal_name("term", "bright_red", InternalNames::Prefixed), "term_bright_red");
}

// `functions` makes one native for each row, in row order, all with the given arity. The calls
// pass no arguments although the arity is 1, since the body uses just the label and the datum.
TEST(NativeExports, TableRowsShareOneBodyAndCarryTheirDatum) {
  ValueMap log = build("log", InternalNames::Prefixed, [](ExportBuilder& b) { b.functions(kLevels, 1, level); });
  ASSERT_EQ(log.size(), 3u);
  const char* names[] = {"debug", "info", "warn"};
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(log.entry_at(i).key, names[i]);  // row order
  EXPECT_EQ(native_at(log, "info").name, "log_info");
  EXPECT_EQ(native_at(log, "warn").arity, 1u);
  EXPECT_EQ(shown(call_fn(*log.find("debug"), {})), "String(\"log.debug at D\")");
  EXPECT_EQ(shown(call_fn(*log.find("warn"), {})), "String(\"log.warn at W\")");
}

// The second "sign" replaces the function instead of standing beside it: three registrations leave
// two entries, and the lookup finds Int(7).
TEST(NativeExports, ConstantsAreValuesAndALaterKeyWins) {
  ValueMap m = build("math", InternalNames::Prefixed, [](ExportBuilder& b) {
    b.constant("pi", Value::floating(3.5));
    b.function("sign", 1, echo);
    b.constant("sign", I(7));
  });
  EXPECT_EQ(debug_value(*m.find("pi")), "Float(3.5)");
  EXPECT_EQ(debug_value(*m.find("sign")), "Int(7)");
  EXPECT_EQ(m.size(), 2u);
}

// Called with none or with three arguments, a native of arity 1 still runs and sees exactly what
// was passed. A body therefore has to check its arguments itself, which is what the readers are
// for.
TEST(NativeExports, ArityIsRecordedNotEnforced) {
  ValueMap t = build("t", InternalNames::Prefixed, [](ExportBuilder& b) { b.function("f", 1, echo); });
  EXPECT_EQ(shown(call_fn(*t.find("f"), {})), "List([])");
  EXPECT_EQ(shown(call_fn(*t.find("f"), {I(1), I(2), I(3)})), "List([Int(1), Int(2), Int(3)])");
}

TEST(NativeExports, RunningOutOfMemoryIsTheCallsError) {
  ValueMap t = build("t", InternalNames::Prefixed, [](ExportBuilder& b) {
    // The return type is spelled out because a body that just throws would otherwise deduce void.
    // The exception must not leave the native: the caller gets an ordinary error that begins with
    // the label.
    b.function("grow", 0, [](NativeCall&) -> Expected<Value> { throw std::bad_alloc(); });
  });
  EXPECT_EQ(shown(call_fn(*t.find("grow"), {})), "error: t.grow: not enough memory");
}

// --- reading arguments ------------------------------------------------------

struct ReaderCase {
  std::vector<Value> args;
  std::string want;
};

// Runs one reader over each case under the fixed label "fs.copy", which is why the expected errors
// begin with it. The arguments are copied first, because NativeCall wants mutable values and the
// cases are const.
template <class Read>
void check_reader(const char* reader, Read read, const std::vector<ReaderCase>& cases) {
  for (const ReaderCase& c : cases) {
    std::vector<Value> args = c.args;
    NativeCall call("fs.copy", args.data(), args.size(), kNoContext);
    std::string args_text;
    for (const Value& a : c.args) args_text += debug_value(a) + " ";
    EXPECT_EQ(read(call), c.want) << reader << " of " << args_text;
  }
}

// Views are copied out as they are and everything else goes through std::to_string, so a double
// shows six decimals and a Bool shows as 1 or 0. The branch must be `if constexpr`, as
// std::to_string takes no string_view.
template <class T>
std::string text_of(const Expected<T>& r) {
  if (!r) return "error: " + r.error();
  if constexpr (std::is_same_v<T, std::string_view>) return std::string(*r);
  else return std::to_string(*r);
}

TEST(NativeCall, ReadersNameWhatIsNeeded) {
  const Value list = Value::list({I(1)});
  // Reads index 1, so a single argument counts as missing. Missing and wrong kind give the same
  // text, and a secret is refused even when it wraps a string.
  check_reader("string", [](NativeCall& c) { return text_of(c.string(1, "(src, dst) path strings")); },
               {{{S("a"), S("b")}, "b"},
                {{S("a")}, "error: fs.copy needs (src, dst) path strings"},
                {{S("a"), I(2)}, "error: fs.copy needs (src, dst) path strings"},
                {{S("a"), Value::secret(S("b"))}, "error: fs.copy needs (src, dst) path strings"}});
  // Strings and bytes both pass, and the length of 3 keeps the NUL inside "a\0b" part of the data.
  check_reader("data", [](NativeCall& c) { return text_of(c.data(0, "bytes or a string")); },
               {{{S("h\xc3\xa9")}, "h\xc3\xa9"},
                {{Value::bytes(std::string("a\0b", 3))}, std::string("a\0b", 3)},
                {{I(1)}, "error: fs.copy needs bytes or a string"},
                {{}, "error: fs.copy needs bytes or a string"}});
  check_reader("bytes", [](NativeCall& c) { return text_of(c.bytes(0, "bytes")); },
               {{{Value::bytes("xy")}, "xy"}, {{S("xy")}, "error: fs.copy needs bytes"}});
  // A Float is refused even when it is whole: 4.0 does not turn into 4.
  check_reader("integer", [](NativeCall& c) { return text_of(c.integer(0, "an Int")); },
               {{{I(-4)}, "-4"},
                {{Value::floating(4.0)}, "error: fs.copy needs an Int"},
                {{}, "error: fs.copy needs an Int"}});
  // An Int is widened to a double, so 3 reads as 3.000000; a Bool does not count as a number.
  check_reader("number", [](NativeCall& c) { return text_of(c.number(0, "a number")); },
               {{{I(3)}, "3.000000"},
                {{Value::floating(0.5)}, "0.500000"},
                {{S("3")}, "error: fs.copy needs a number"},
                {{Value::boolean(true)}, "error: fs.copy needs a number"}});
  check_reader("boolean", [](NativeCall& c) { return text_of(c.boolean(0, "a Bool")); },
               {{{Value::boolean(true)}, "1"}, {{I(1)}, "error: fs.copy needs a Bool"}});
  check_reader("map", [](NativeCall& c) {
    auto m = c.map(0, "a map");
    return m ? std::to_string((*m)->size()) : "error: " + m.error();
  }, {{{Value::map(ValueMap())}, "0"}, {{list}, "error: fs.copy needs a map"}});
}

// A range can stand in for a list. `range_of` takes a start and a length, so (2, 3) yields 2, 3
// and 4, and the reader's result gives them by index just as it gives list elements.
TEST(NativeCall, ListsAndRangesReadAlike) {
  auto read = [](NativeCall& c) {
    auto l = c.list(0, "a list");
    if (!l) return "error: " + l.error();
    std::string out;
    for (size_t i = 0; i < l->size(); ++i) out += debug_value(l->at(i)) + " ";
    return out;
  };
  check_reader("list", read,
               {{{Value::list({I(1), S("x")})}, "Int(1) String(\"x\") "},
                {{Value::range_of(2, 3)}, "Int(2) Int(3) Int(4) "},
                {{S("abc")}, "error: fs.copy needs a list"}});
}

// There are three outcomes to tell apart: an error for a value that isn't a map, a null pointer
// inside a success when the argument is absent, and otherwise a pointer to the map. Hence the
// check of `o` before the check of `*o`.
TEST(NativeCall, OptionsAreATrailingMapOrNothing) {
  ValueMap opts;
  opts.set("k", I(3));
  auto read = [](NativeCall& c) {
    auto o = c.options(1, "options as a map");
    if (!o) return "error: " + o.error();
    if (!*o) return std::string("none");
    return debug_value(*(*o)->find("k"));
  };
  check_reader("options", read,
               {{{S("q")}, "none"},
                {{S("q"), Value::map(opts)}, "Int(3)"},
                {{S("q"), I(3)}, "error: fs.copy needs options as a map"}});
}

// `needs` joins the label and the wish with " needs ", `fail` with a colon. `fail_kind` keeps the
// same readable text but also ties a map to it, which `take_error_value` finds from that text:
// kind and message first, then the extra pairs.
TEST(NativeCall, FailuresBeginWithTheLabel) {
  NativeCall call("random.choice", nullptr, 0, kNoContext);
  EXPECT_EQ(call.needs("a list").text, "random.choice needs a list");
  EXPECT_EQ(call.fail("empty list").text, "random.choice: empty list");

  NativeCall copy("fs.copy", nullptr, 0, kNoContext);
  std::string text = copy.fail_kind("fs", "can't copy 'a' to 'b': gone", {{"path", S("a")}}).text;
  EXPECT_EQ(text, "fs.copy: can't copy 'a' to 'b': gone");
  auto value = take_error_value(text);
  ASSERT_TRUE(value);
  EXPECT_EQ(debug_value(*value),
            "Map({\"kind\": String(\"fs\"), \"message\": String(\"fs.copy: can't copy 'a' to 'b': gone\"), "
            "\"path\": String(\"a\")})");
}

TEST(NativeCall, RangesValuesTagsAndCallables) {
  // Both bounds are included: 0 and 255 pass, 256 and -1 fail. Out of range, wrong kind and
  // missing share one text.
  check_reader("integer_in", [](NativeCall& c) { return text_of(c.integer_in(0, 0, 255, "a byte")); },
               {{{I(0)}, "0"},
                {{I(255)}, "255"},
                {{I(256)}, "error: fs.copy needs a byte"},
                {{I(-1)}, "error: fs.copy needs a byte"},
                {{S("1")}, "error: fs.copy needs a byte"},
                {{}, "error: fs.copy needs a byte"}});
  auto shown_value = [](const Expected<Value*>& r) { return r ? debug_value(**r) : "error: " + r.error(); };
  // An explicit null is a value like any other; an argument that was not passed is what fails.
  check_reader("value", [&](NativeCall& c) { return shown_value(c.value(1, "two values")); },
               {{{I(1), Value::null()}, "Null"}, {{I(1)}, "error: fs.copy needs two values"}});
  // The tag has to match exactly, so a range is refused here although the `list` reader accepts
  // it.
  check_reader("tagged", [&](NativeCall& c) { return shown_value(c.tagged(0, Tag::List, "a list")); },
               {{{Value::list({})}, "List([])"},
                {{Value::range_of(0, 2)}, "error: fs.copy needs a list"},
                {{}, "error: fs.copy needs a list"}});
  ValueMap fns = build("t", InternalNames::Prefixed, [](ExportBuilder& b) { b.function("f", 0, echo); });
  const Value native = *fns.find("f");
  // A string that happens to spell a function's name is no callable; the value itself must be one.
  check_reader("callable", [](NativeCall& c) {
    auto r = c.callable(0, "a function");
    return r ? std::string((*r)->is(Tag::NativeFn) ? "native" : "other") : "error: " + r.error();
  }, {{{native}, "native"}, {{S("f")}, "error: fs.copy needs a function"}, {{}, "error: fs.copy needs a function"}});
}

TEST(NativeCall, PathsListsOfStringsAndHandlesOfAKind) {
  // Bytes are refused as a path even when they hold the same characters as an accepted string.
  check_reader("path", [](NativeCall& c) {
    auto r = c.path(0, "a path string");
    return r ? *r : "error: " + r.error();
  },
               {{{S("a/b")}, "a/b"},
                {{Value::bytes("a/b")}, "error: fs.copy needs a path string"},
                {{}, "error: fs.copy needs a path string"}});
  // One element of another kind fails the whole list with the same text as a wrong argument, while
  // an empty list is fine and joins to nothing.
  auto joined = [](NativeCall& c) {
    auto r = c.strings(0, "a list of strings");
    if (!r) return "error: " + r.error();
    std::string out;
    for (std::string_view t : *r) out += std::string(t) + ";";
    return out;
  };
  check_reader("strings", joined,
               {{{Value::list({S("a"), S("b")})}, "a;b;"},
                {{Value::list({})}, ""},
                {{Value::list({S("a"), I(1)})}, "error: fs.copy needs a list of strings"},
                {{S("a")}, "error: fs.copy needs a list of strings"},
                {{Value::range_of(0, 2)}, "error: fs.copy needs a list of strings"}});
  // The two texts go into the message for an unknown id, around the number: "widget 2 is closed or
  // was never made" for id 2.
  HandleTable<std::string> table("widget", "is closed or was never made");
  const int64_t id = static_cast<int64_t>(table.add(std::make_shared<std::string>("w")));
  // With one handle added, `id + 1` belongs to nothing in the table. That is a failure with a
  // colon after the label, unlike a value that is no integer at all, which reads as a "needs"
  // text.
  check_reader("handle", [&](NativeCall& c) {
    auto r = c.handle(0, table, "a widget handle");
    return r ? **r : "error: " + r.error();
  }, {{{I(id)}, "w"},
      {{I(id + 1)}, "error: fs.copy: widget " + std::to_string(id + 1) + " is closed or was never made"},
      {{S("1")}, "error: fs.copy needs a widget handle"},
      {{}, "error: fs.copy needs a widget handle"}});
}

// In the module form the message starts with the module and a colon, not with "proc.run", and even
// `needs` and `fail` carry the module as their kind. `fail_kind` changes the kind to "other" but
// leaves the "proc: " prefix alone.
TEST(NativeCall, TheModuleFormNamesTheModuleAndCarriesItsKind) {
  NativeCall call("proc.run", nullptr, 0, kNoContext, FailureForm::Module);
  EXPECT_EQ(call.name(), "run");
  EXPECT_EQ(call.needs("a command name").text, make_error_value("proc", "proc: run needs a command name"));
  EXPECT_EQ(call.fail("wait: gone").text, make_error_value("proc", "proc: wait: gone"));
  EXPECT_EQ(call.fail_kind("other", "x").text, make_error_value("other", "proc: x"));

  NativeCall open("watch.open", nullptr, 0, kNoContext);
  EXPECT_EQ(open.name(), "open");
  // The subject goes between the label and the colon, so 'd' ends up in "watch.open 'd': no room".
  EXPECT_EQ(open.fail_kind_about("watch", "'d'", "no room").text, make_error_value("watch", "watch.open 'd': no room"));

  // The form reaches a body through the builder.
  ValueMap m;
  ExportBuilder b(m, "proc", InternalNames::Prefixed, FailureForm::Module);
  // Without a table `handle` just reads the integer, so 4 comes back as 4 with no lookup. The
  // error is moved on unchanged, which keeps the text that `make_error_value` produces for the
  // same kind and message.
  b.function("pid", 1, [](NativeCall& c) -> Expected<Value> {
    auto h = c.handle(0, "a handle");
    if (!h) return ErrorText{std::move(h).error()};
    return I(*h);
  });
  EXPECT_EQ(shown(call_fn(*m.find("pid"), {S("x")})), "error: " + make_error_value("proc", "proc: pid needs a handle"));
  EXPECT_EQ(shown(call_fn(*m.find("pid"), {I(4)})), "Int(4)");
}

// --- the calling contract on both engines ------------------------------------

TEST(NativeCallingContract, NamedArgumentsAreRefusedOrCollectedIntoATrailingMap) {
  // Both natives share body and arity and differ in the named flag alone, so any difference in the
  // rows comes from how the engines treat that flag.
  ValueMap t = build("t", InternalNames::Prefixed, [](ExportBuilder& b) {
    b.function("plain", 1, echo);
    b.function("opts", 1, echo, Named::Collected);
  });
  test::Globals globals = {{"t", Value::module(t)}};
  struct Row {
    const char* source;
    std::string want;
  };
  // Collected names arrive in written order as one map after the positional arguments, the same as
  // a map written out by hand. With no positional argument the map comes first, and with no named
  // one no empty map is added. A refusal shows the internal name, even when the call goes through
  // the variable `f`.
  const Row rows[] = {
      {"t.plain(1, 2, 3)", "List([Int(1), Int(2), Int(3)])"},
      {"t.plain(1, k: 2)", "error: t_plain() is a native function and doesn't accept named arguments"},
      {"let f = t.plain\nf(k: 2)", "error: t_plain() is a native function and doesn't accept named arguments"},
      {"t.opts(1, k: 2, j: \"x\")", "List([Int(1), Map({\"k\": Int(2), \"j\": String(\"x\")})])"},
      {"t.opts(1, {k: 2, j: \"x\"})", "List([Int(1), Map({\"k\": Int(2), \"j\": String(\"x\")})])"},
      {"t.opts(k: 2)", "List([Map({\"k\": Int(2)})])"},
      {"t.opts(1)", "List([Int(1)])"},
  };
  // Each engine is held to the literal text instead of to the other one, so a mistake they both
  // make still shows.
  for (const Row& row : rows) {
    test::EngineResults r = test::run_on_both_engines(row.source, globals);
    EXPECT_EQ(r.vm, row.want) << "vm: " << row.source;
    EXPECT_EQ(r.tree, row.want) << "tree: " << row.source;
  }
}

}  // namespace
}  // namespace vemo
