// The std.string module: its export map, and each method called as an import calls it.
#include <gtest/gtest.h>

#include "tree/evaluator.h"
#include "runtime/task_state.h"
#include "string/string_module.h"
#include "unit/builtins/builtin_harness.h"

namespace vemo {
namespace {
using namespace test;

// Holds the filled export map and the environment each call is given.
struct StringModule {
  ValueMap exports;
  EnvRef scope = new_root_env();
  StringModule() { module_init_string(exports); }

  // Calls a method's function directly, with no evaluator in between, so nothing checks the
  // argument count before the body runs. An unknown name comes back as text, which makes the case
  // fail with a readable message instead of dereferencing null.
  std::string run(std::string_view method, std::vector<Value> args) const {
    const Value* f = exports.find(method);
    if (!f) return "no method " + std::string(method);
    return show(f->as_native().func(args.data(), args.size(), scope));
  }
};

// One call and the text that `show` must give for its result: strings appear in quotes, errors
// after "error: ".
struct MethodCase {
  const char* method;
  std::vector<Value> args;
  std::string want;
};

// Runs the cases against one module. `EXPECT_EQ` doesn't stop at a failure, so a single run
// reports each wrong case, labelled with the call as it would be written.
void run_methods(const std::vector<MethodCase>& cases) {
  StringModule m;
  for (const MethodCase& c : cases) {
    std::string args;
    for (const Value& a : c.args) args += (args.empty() ? "" : ", ") + show(a);
    EXPECT_EQ(m.run(c.method, c.args), c.want) << "string." << c.method << "(" << args << ")";
  }
}

// Builds a stream that has already ended, with a value or an error as its final result, so a
// conversion can read it without any producer running. The state is created with `new` and handed
// to the value by `Value::adopt`; nothing here deletes it.
Value finished_stream(Expected<Value> result) {
  auto* state = new StreamingState;
  state->final_result = std::move(result);
  state->done = true;
  return Value::adopt(Tag::StreamingResult, state);
}

// Pins the public list of methods: their names, their order, their recorded arity and that none
// accepts named arguments. A method that is added, moved or renamed has to be changed in this
// table too.
TEST(StringModule, ExportsEveryMethodInCatalogueOrder) {
  // The number is the arity the export records, not a limit kept by the bodies: "split" is listed
  // with 2, yet the tests below call it with three and four arguments.
  const std::vector<std::pair<std::string, uint32_t>> catalogue = {
      {"from", 1}, {"from_utf8", 1}, {"from_utf8_lossy", 1}, {"upper", 1}, {"lower", 1}, {"capitalize", 1},
      {"title", 1}, {"trim", 1}, {"trim_start", 1}, {"trim_end", 1}, {"trim_prefix", 2}, {"trim_suffix", 2},
      {"pad_start", 3}, {"pad_end", 3}, {"center", 3}, {"zfill", 2}, {"swapcase", 1}, {"eq_ignore_case", 2},
      {"is_digit", 1}, {"is_alpha", 1}, {"is_alnum", 1}, {"is_space", 1}, {"is_ascii", 1}, {"is_upper", 1},
      {"is_lower", 1}, {"substring", 3}, {"ord", 1}, {"chr", 1}, {"char_at", 2}, {"contains", 2},
      {"starts_with", 2}, {"ends_with", 2}, {"index_of", 2}, {"last_index_of", 2}, {"count", 2}, {"replace", 3},
      {"replace_first", 3}, {"split", 2}, {"rsplit", 2}, {"partition", 2}, {"rpartition", 2},
      {"split_whitespace", 1}, {"lines", 1}, {"join", 2}, {"chars", 1}, {"reverse", 1}, {"len", 1},
      {"is_empty", 1}, {"is_blank", 1}, {"repeat", 2},
  };
  ValueMap exports;
  exports.set("upper", I(1));  // an entry already there is replaced
  module_init_string(exports);
  // Fatal on a mismatch. The size also shows that the earlier "upper" was replaced rather than
  // kept beside the new entry.
  ASSERT_EQ(exports.size(), catalogue.size());
  for (size_t i = 0; i < catalogue.size(); ++i) {
    const auto& [name, arity] = catalogue[i];
    const Value* v = exports.find(name);
    // Fatal as well, since the lines after it dereference `v` as a native function.
    ASSERT_TRUE(v && v->is(Tag::NativeFn)) << name;
    // The function is named with an underscore, "string_split", while error messages from the
    // bodies write "string.split".
    EXPECT_EQ(v->as_native().name, "string_" + name);
    EXPECT_EQ(v->as_native().arity, arity) << name;
    EXPECT_EQ(v->as_native().accepts_named, 0) << name;
    EXPECT_EQ(display_value(*v), "<native string_" + name + ">");
  }
  // The order is checked on a fresh map, because "upper" was put into `exports` before the module
  // filled it.
  ValueMap fresh;
  module_init_string(fresh);
  for (size_t i = 0; i < catalogue.size(); ++i) EXPECT_EQ(fresh.entry_at(i).key, catalogue[i].first);
}

// Goes through `call_function` rather than `run`, because the refusal comes from the call
// machinery and not from the method's body.
TEST(StringModule, NamedArgumentsAreRefusedBeforeTheMethodRuns) {
  StringModule m;
  Evaluator ev = new_evaluator(m.scope);
  NamedArgs named;
  named.emplace_back("limit", I(1));
  // The two positional arguments would be a valid call on their own, so if the named one were
  // quietly dropped, the result would be a list and the test would fail.
  Outcome o = call_function(ev, *m.exports.find("split"), {S("a,b"), S(",")}, std::move(named), StackFrame{});
  // Fatal, because the next line reads the error out of the signal.
  ASSERT_TRUE(!o.is_value() && o.signal().is_error());
  EXPECT_EQ(o.signal().err().message, "string_split() is a native function and doesn't accept named arguments");
}

// Conversion keeps secrets hidden: a secret becomes "[secret]". A finished stream converts as its
// final result, and its error is passed on. `from_utf8` is strict but keeps a byte order mark and
// an inner NUL; that case gives its length, 3 + 3 = 6 bytes, because a C string would end at the
// NUL. In the lossy form, a sequence cut off after two bytes gives one replacement character,
// while the overlong start gives one for each of its 3 bytes. Literals are split after some hex
// escapes, since a following "a" or "b" would be read as another hex digit.
TEST(StringModule, ConversionsAndAccess) {
  run_methods({
      {"from", {N()}, "\"null\""},
      {"from", {L({I(1), S("a")})}, "\"[1, a]\""},
      {"from", {Value::secret(S("pw"))}, "\"[secret]\""},
      {"from", {S("same")}, "\"same\""},
      {"from", {F(2.0)}, "\"2\""},
      {"from", {finished_stream(Expected<Value>(I(42)))}, "\"42\""},
      {"from", {finished_stream(error_text("the stream broke"))}, "error: the stream broke"},
      {"from", {}, "error: string.from needs at least 1 argument(s)"},

      {"from_utf8", {Bytes("\xc3\xa9")}, "\"é\""},
      {"from_utf8", {Bytes(std::string("\xef\xbb\xbf" "a\0b", 6))}, "\"\xef\xbb\xbf" "a" + std::string(1, '\0') + "b\""},
      {"from_utf8", {Bytes("\xff")},
       "error: string.from_utf8: these bytes aren't valid UTF-8 - use string.from_utf8_lossy(b) for replacement chars"},
      {"from_utf8", {S("text")}, "error: string.from_utf8 needs bytes, got string"},
      {"from_utf8", {}, "error: string.from_utf8 needs at least 1 argument(s)"},
      {"from_utf8_lossy", {Bytes("a\xff" "b")}, "\"a\uFFFDb\""},
      {"from_utf8_lossy", {Bytes("\xe2\x82" "a")}, "\"\uFFFDa\""},  // a cut-off sequence is one
      {"from_utf8_lossy", {Bytes("\xf0\x80\x80")}, "\"\uFFFD\uFFFD\uFFFD\""},  // an overlong start is not
      {"from_utf8_lossy", {Bytes("ok \xef\xbf\xbd")}, "\"ok \uFFFD\""},
      {"from_utf8_lossy", {N()}, "error: string.from_utf8_lossy needs bytes, got null"},

      {"len", {S("héllo")}, "5"},
      {"len", {S("he\u0301llo")}, "6"},
      {"len", {S("")}, "0"},
      {"len", {I(5)}, "error: string.len needs a string, got int"},
      {"len", {R(0, 2)}, "error: string.len needs a string, got list"},
      {"len", {}, "error: string.len needs at least 1 argument(s)"},
      {"is_empty", {S("")}, "true"},
      {"is_empty", {S(" ")}, "false"},
      {"is_blank", {S("")}, "true"},
      {"is_blank", {S(" \t\n")}, "true"},
      {"is_blank", {S("\u00a0")}, "true"},
      {"is_blank", {S(" a ")}, "false"},
      {"chars", {S("")}, "[]"},
      {"chars", {I(1)}, "error: string.chars needs a string, got int"},
      {"reverse", {S("abc")}, "\"cba\""},
      {"reverse", {S("aé😀")}, "\"😀éa\""},

      {"ord", {S("€uro")}, "8364"},
      {"ord", {S("")}, "error: string.ord: empty string has no code point"},
      {"chr", {I(8364)}, "\"€\""},
      {"chr", {I(0)}, "\"" + std::string(1, '\0') + "\""},
      {"chr", {I(0x10FFFF)}, "\"\U0010FFFF\""},
      {"chr", {I(55296)}, "error: string.chr: 55296 is not a Unicode code point"},
      {"chr", {I(57343)}, "error: string.chr: 57343 is not a Unicode code point"},
      {"chr", {I(57344)}, "\"\uE000\""},
      {"chr", {I(-1)}, "error: string.chr: -1 is not a Unicode code point"},
      {"chr", {I(1114112)}, "error: string.chr: 1114112 is not a Unicode code point"},
      {"chr", {S("A")}, "error: string.chr needs an integer at position 1"},
      {"chr", {}, "error: string.chr needs an integer at position 1"},

      {"char_at", {S("héllo"), I(1)}, "\"é\""},
      {"char_at", {S("abc"), I(-1)}, "\"c\""},
      {"char_at", {S("abc"), I(3)}, "error: string.char_at: index 3 out of range for length 3"},
      {"char_at", {S("abc"), I(-4)}, "error: string.char_at: index -4 out of range for length 3"},
      {"char_at", {S(""), I(0)}, "error: string.char_at: index 0 out of range for length 0"},
      {"char_at", {S("abc"), I(INT64_MIN)},
       "error: string.char_at: index -9223372036854775808 out of range for length 3"},
      {"char_at", {S("abc"), F(1.0)}, "error: string.char_at needs an integer at position 2"},

      {"substring", {S("hello"), I(1), I(3)}, "\"el\""},
      {"substring", {S("hello"), I(-3)}, "\"llo\""},
      {"substring", {S("hello"), I(2), I(-1)}, "\"ll\""},
      {"substring", {S("hello"), I(10)}, "\"\""},
      {"substring", {S("hello"), I(3), I(1)}, "\"\""},
      {"substring", {S("hello"), I(-10), I(2)}, "\"he\""},
      {"substring", {S("hello"), I(1), N()}, "\"ello\""},
      {"substring", {S("hello"), I(1), I(-10)}, "\"\""},
      {"substring", {S("hello"), I(INT64_MIN), I(INT64_MAX)}, "\"hello\""},
      {"substring", {S("héllo"), I(1), I(2)}, "\"é\""},
      {"substring", {S("hello"), I(1), F(2.0)}, "error: string.substring end must be an integer"},
      {"substring", {S("hello")}, "error: string.substring needs an integer at position 2"},
      {"substring", {I(1), S("x")}, "error: string.substring needs a string, got int"},

      {"repeat", {S("ab"), I(3)}, "\"ababab\""},
      {"repeat", {S("ab"), I(0)}, "\"\""},
      {"repeat", {S(""), I(5)}, "\"\""},
      {"repeat", {S("é"), I(5)}, "\"ééééé\""},
      {"repeat", {S("ab"), I(-1)}, "error: string.repeat: count must not be negative"},
      {"repeat", {S("ab"), F(2.0)}, "error: string.repeat needs an integer at position 2"},
      {"repeat", {S("ab"), I(INT64_MAX)}, "error: string.repeat: the result would be too large"},
      {"repeat", {S(""), I(INT64_MAX)}, "\"\""},
  });
}

// Search results are in characters: the first "l" of "héllo" is at 2, though its byte offset is 3.
// `last_index_of` may find an overlapping match, so "aa" in "aaa" gives 1, while `count` goes on
// after each match: "aba" fits into "abababa" at 0 and 4, which makes 2. An empty needle is found
// at 0 or at the length, is counted 0 times, and in `replace` matches around each character.
// `trim_prefix` and `trim_suffix` take off a single copy.
TEST(StringModule, SearchReplaceSplitJoin) {
  // The split limit counts cuts, not pieces: 1 gives two pieces, 0 leaves the text whole and -1
  // cuts everywhere. `rsplit` searches from the right but lists its pieces from left to right, so
  // "aaa" cut by "aa" gives "a" and "", where `split` gives "" and "a". An empty separator yields
  // the characters, and `rsplit` then ignores its limit. When nothing is found, `partition` puts
  // the text first and `rpartition` puts it last. A final line break adds no empty line, and a
  // lone "\r" is not a break. `join` converts its items to text, and secrets stay hidden.
  run_methods({
      {"contains", {S("abc"), S("")}, "true"},
      {"contains", {S("abc"), S("bc")}, "true"},
      {"contains", {S("abc"), S("cb")}, "false"},
      {"contains", {L({S("a")}), S("a")}, "error: string.contains needs a string, got list"},
      {"starts_with", {S(""), S("")}, "true"},
      {"starts_with", {S("ab"), S("abc")}, "false"},
      {"ends_with", {S("héllo"), S("llo")}, "true"},

      {"index_of", {S("héllo"), S("l")}, "2"},
      {"index_of", {S("abc"), S("x")}, "-1"},
      {"index_of", {S("abc"), S("")}, "0"},
      {"index_of", {L({I(1)}), I(1)}, "error: string.index_of needs a string, got list"},
      {"last_index_of", {S("héllo"), S("l")}, "3"},
      {"last_index_of", {S("abc"), S("")}, "3"},
      {"last_index_of", {S("héllo"), S("")}, "5"},
      {"last_index_of", {S("aaa"), S("aa")}, "1"},
      {"last_index_of", {S("abc"), S("x")}, "-1"},
      {"count", {S("aaaa"), S("aa")}, "2"},
      {"count", {S("abababa"), S("aba")}, "2"},
      {"count", {S("abc"), S("")}, "0"},
      {"count", {S("ééé"), S("é")}, "3"},

      {"replace", {S("a.b.c"), S("."), S("-")}, "\"a-b-c\""},
      {"replace", {S("abc"), S(""), S("-")}, "\"-a-b-c-\""},
      {"replace_first", {S("a.b.c"), S("."), S("-")}, "\"a-b.c\""},
      {"replace_first", {S("abc"), S(""), S("x")}, "\"xabc\""},
      {"replace_first", {S("abc"), S("z"), S("x")}, "\"abc\""},
      {"replace_first", {S(""), S(""), S("x")}, "\"x\""},
      {"replace_first", {S("abc"), S("b")}, "error: string.replace_first needs at least 3 argument(s)"},
      {"trim_prefix", {S("foofoobar"), S("foo")}, "\"foobar\""},
      {"trim_prefix", {S("abc"), S("abc")}, "\"\""},
      {"trim_prefix", {S("abc"), S("")}, "\"abc\""},
      {"trim_prefix", {S("abc"), S("b")}, "\"abc\""},
      {"trim_suffix", {S("file.txt"), S(".md")}, "\"file.txt\""},
      {"trim_suffix", {S("file.txt.txt"), S(".txt")}, "\"file.txt\""},

      {"split", {S("a,b,,c"), S(",")}, "[\"a\", \"b\", \"\", \"c\"]"},
      {"split", {S(",a,"), S(",")}, "[\"\", \"a\", \"\"]"},
      {"split", {S(""), S(",")}, "[\"\"]"},
      {"split", {S("abc"), S("")}, "[\"a\", \"b\", \"c\"]"},
      {"split", {S("a,b,c"), S(","), I(1)}, "[\"a\", \"b,c\"]"},
      {"split", {S("a,b,c"), S(","), I(0)}, "[\"a,b,c\"]"},
      {"split", {S("a,b,c"), S(","), I(-1)}, "[\"a\", \"b\", \"c\"]"},
      {"split", {S("a,b,c"), S(","), F(1.5)}, "error: string.split limit must be an integer, got float"},
      {"split", {S("a,b,c"), S(","), N()}, "error: string.split limit must be an integer, got null"},
      {"split", {S("a,b,c"), S(","), I(1), S("ignored")}, "[\"a\", \"b,c\"]"},
      {"rsplit", {S("a,b,c"), S(","), I(1)}, "[\"a,b\", \"c\"]"},
      {"rsplit", {S("a,b,c"), S(","), I(0)}, "[\"a,b,c\"]"},
      {"rsplit", {S("a,b,c"), S(",")}, "[\"a\", \"b\", \"c\"]"},
      {"rsplit", {S("aaa"), S("aa")}, "[\"a\", \"\"]"},
      {"split", {S("aaa"), S("aa")}, "[\"\", \"a\"]"},
      {"rsplit", {S(",a,"), S(",")}, "[\"\", \"a\", \"\"]"},
      {"rsplit", {S(""), S(",")}, "[\"\"]"},
      {"rsplit", {S("abc"), S(""), I(1)}, "[\"a\", \"b\", \"c\"]"},
      {"rsplit", {S(""), S("")}, "[]"},
      {"rsplit", {S("a::b::c"), S("::"), I(1)}, "[\"a::b\", \"c\"]"},
      {"rsplit", {S("a,b"), S(","), S("1")}, "error: string.rsplit limit must be an integer, got string"},

      {"partition", {S("key=val=x"), S("=")}, "[\"key\", \"=\", \"val=x\"]"},
      {"rpartition", {S("key=val=x"), S("=")}, "[\"key=val\", \"=\", \"x\"]"},
      {"partition", {S("abc"), S("=")}, "[\"abc\", \"\", \"\"]"},
      {"rpartition", {S("abc"), S("=")}, "[\"\", \"\", \"abc\"]"},
      {"partition", {S("a::b"), S("::")}, "[\"a\", \"::\", \"b\"]"},
      {"partition", {S("abc"), S("")}, "error: string.partition separator must be non-empty"},
      {"rpartition", {S("abc"), S("")}, "error: string.rpartition separator must be non-empty"},
      {"partition", {I(1), S("")}, "error: string.partition needs a string, got int"},
      {"partition", {S("abc")}, "error: string.partition needs at least 2 argument(s)"},

      {"split_whitespace", {S("  a \t b\u3000c  ")}, "[\"a\", \"b\", \"c\"]"},
      {"split_whitespace", {S("   ")}, "[]"},
      {"split_whitespace", {S("")}, "[]"},
      {"split_whitespace", {S("one")}, "[\"one\"]"},
      {"lines", {S("a\nb\n")}, "[\"a\", \"b\"]"},
      {"lines", {S("a\r\nb")}, "[\"a\", \"b\"]"},
      {"lines", {S("a\n\nb")}, "[\"a\", \"\", \"b\"]"},
      {"lines", {S("\n")}, "[\"\"]"},
      {"lines", {S("a\rb")}, "[\"a\rb\"]"},
      {"lines", {S("")}, "[]"},

      {"join", {L({I(1), S("a"), N()}), S(", ")}, "\"1, a, null\""},
      {"join", {L({Value::secret(S("pw")), S("a")}), S(" ")}, "\"[secret] a\""},
      {"join", {L({}), S("-")}, "\"\""},
      {"join", {R(1, 4), S("+")}, "\"1+2+3\""},
      {"join", {S("abc"), S("-")}, "error: string.join needs a list, got string"},
      {"join", {L({I(1)})}, "error: string.join needs at least 2 argument(s)"},
      {"join", {}, "error: string.join needs at least 1 argument(s)"},
  });
}

// Lowering a whole text knows the final sigma, so "ΟΔΟΣ" ends in "ς", but `title` and `swapcase`
// map one character at a time and end in "σ". Results can be longer than the input: "ß" becomes
// "SS", and "İ" becomes "i" with a combining dot. "ª" counts as lowercase for `is_lower`, yet
// `swapcase` leaves it alone because it has no uppercase form. "ǅ" is titlecase, so it is neither
// swapped nor lower.
TEST(StringModule, CaseTrimFillClassify) {
  // The trim charset is a set of characters, not a prefix: "xy" takes "xx" and "xy" off "xxhixy".
  // An empty charset trims nothing, whereas null is an error. Widths count characters, so "é" at
  // width 3 gets two spaces. A lone "-" at width 3 is treated as a sign: 1 character is there, 2
  // zeros follow it. The largest integer as a width has to end in the size error, not in an
  // attempt to allocate. Empty text is false for the classification methods tried with it, and
  // `is_digit` accepts "²½Ⅻ٣" but not the point in "1.5".
  run_methods({
      {"upper", {S("straße")}, "\"STRASSE\""},
      {"upper", {S("a"), S("ignored")}, "\"A\""},
      {"lower", {S("ΟΔΟΣ")}, "\"οδος\""},
      {"lower", {S("ΣΑ")}, "\"σα\""},
      {"lower", {S("İ")}, "\"i\u0307\""},
      {"capitalize", {S("hELLO wORLD")}, "\"Hello world\""},
      {"capitalize", {S("")}, "\"\""},
      {"capitalize", {S("ßa")}, "\"SSa\""},
      {"capitalize", {S("1ABC")}, "\"1abc\""},
      {"capitalize", {S("ΣΑΣ")}, "\"Σας\""},
      {"title", {S("hello wORLD")}, "\"Hello World\""},
      {"title", {S("hello-world")}, "\"Hello-world\""},
      {"title", {S("1st place")}, "\"1st Place\""},
      {"title", {S("a\u3000b")}, "\"A\u3000B\""},
      {"title", {S("don't stop")}, "\"Don't Stop\""},
      {"title", {S("ΟΔΟΣ ßig")}, "\"Οδοσ SSig\""},
      {"swapcase", {S("Hello World")}, "\"hELLO wORLD\""},
      {"swapcase", {S("ß")}, "\"SS\""},
      {"swapcase", {S("ǅ")}, "\"ǅ\""},
      {"swapcase", {S("ª")}, "\"ª\""},
      {"swapcase", {S("123")}, "\"123\""},
      {"swapcase", {S("ΟΔΟΣ")}, "\"οδοσ\""},
      {"eq_ignore_case", {S("HeLLo"), S("hello")}, "true"},
      {"eq_ignore_case", {S("Straße"), S("STRASSE")}, "false"},
      {"eq_ignore_case", {S(""), S("")}, "true"},
      {"eq_ignore_case", {S("a"), I(1)}, "error: string.eq_ignore_case needs a string, got int"},

      {"trim", {S("  a b  ")}, "\"a b\""},
      {"trim_start", {S("  a  ")}, "\"a  \""},
      {"trim_end", {S("  a  ")}, "\"  a\""},
      {"trim", {S("xxhixy"), S("xy")}, "\"hi\""},
      {"trim_start", {S("xxhixy"), S("xy")}, "\"hixy\""},
      {"trim_end", {S("xxhixy"), S("xy")}, "\"xxhi\""},
      {"trim", {S("abc"), S("")}, "\"abc\""},
      {"trim", {S("\u00a0a\u00a0")}, "\"a\""},
      {"trim", {S("a"), I(5)}, "error: string.trim charset must be a string, got int"},
      {"trim_end", {S("a"), N()}, "error: string.trim_end charset must be a string, got null"},

      {"pad_start", {S("5"), I(3)}, "\"  5\""},
      {"pad_start", {S("5"), I(4), S("ab")}, "\"aba5\""},
      {"pad_end", {S("5"), I(4), S("ab")}, "\"5aba\""},
      {"pad_start", {S("hello"), I(3)}, "\"hello\""},
      {"pad_start", {S("hello"), I(-2)}, "\"hello\""},
      {"pad_start", {S("x"), I(5), S("")}, "\"x\""},
      {"pad_start", {S("é"), I(3)}, "\"  é\""},
      {"pad_end", {S("x"), I(4), S("é😀")}, "\"xé😀é\""},
      {"pad_end", {S("5"), I(3), N()}, "error: string.pad_end needs a string, got null"},
      {"pad_start", {S("5"), S("3")}, "error: string.pad_start needs an integer at position 2"},
      {"pad_start", {S("5"), I(INT64_MAX)}, "error: string.pad_start: the result would be too large"},
      {"center", {S("ab"), I(5)}, "\" ab  \""},
      {"center", {S("x"), I(5), S("ab")}, "\"abxab\""},
      {"center", {S("x"), I(6), S("ab")}, "\"abxaba\""},
      {"center", {S("abc"), I(2)}, "\"abc\""},
      {"zfill", {S("42"), I(5)}, "\"00042\""},
      {"zfill", {S("-42"), I(5)}, "\"-0042\""},
      {"zfill", {S("+7"), I(3)}, "\"+07\""},
      {"zfill", {S("-"), I(3)}, "\"-00\""},
      {"zfill", {S("abc"), I(5)}, "\"00abc\""},
      {"zfill", {S("12345"), I(3)}, "\"12345\""},
      {"zfill", {S("é"), I(3)}, "\"00é\""},
      {"zfill", {S("1"), I(-5)}, "\"1\""},
      {"zfill", {S("42"), F(5.0)}, "error: string.zfill needs an integer at position 2"},
      {"zfill", {S("1"), I(INT64_MAX)}, "error: string.zfill: the result would be too large"},

      {"is_digit", {S("0123")}, "true"},
      {"is_digit", {S("²½Ⅻ٣")}, "true"},
      {"is_digit", {S("1.5")}, "false"},
      {"is_digit", {S("")}, "false"},
      {"is_alpha", {S("héllo")}, "true"},
      {"is_alpha", {S("a1")}, "false"},
      {"is_alpha", {S("日本")}, "true"},
      {"is_alnum", {S("a1")}, "true"},
      {"is_alnum", {S("a 1")}, "false"},
      {"is_alnum", {S("")}, "false"},
      {"is_space", {S(" \t\n")}, "true"},
      {"is_space", {S("\u2028\u3000")}, "true"},
      {"is_space", {S("")}, "false"},
      {"is_space", {S(" a")}, "false"},
      {"is_ascii", {S("abc")}, "true"},
      {"is_ascii", {S("é")}, "false"},
      {"is_ascii", {S("")}, "false"},
      {"is_upper", {S("ABC 123")}, "true"},
      {"is_upper", {S("ABc")}, "false"},
      {"is_upper", {S("123")}, "false"},
      {"is_upper", {S("")}, "false"},
      {"is_upper", {S("ÉΣ")}, "true"},
      {"is_lower", {S("abc!")}, "true"},
      {"is_lower", {S("aBc")}, "false"},
      {"is_lower", {S("ǅ")}, "false"},
      {"is_lower", {S("ßª")}, "true"},
      {"is_digit", {I(1)}, "error: string.is_digit needs a string, got int"},
  });
}

}  // namespace
}  // namespace vemo
