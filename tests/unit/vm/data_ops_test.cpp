// The data opcodes at the edges scripts rarely reach: template lengths, counted
// loops near the ends of the integers, ranges, text building, cells, the matcher and
// path assignment on malformed paths.
#include "vm/vm_data.h"

#include <gtest/gtest.h>

#include <limits>

#include "../interpreter/value_builders.h"
#include "runtime/shared_cell.h"
#include "runtime/value_text.h"
#include "machine.h"

namespace vemo {
namespace {
using namespace test;

// The ends of the Int range, where a count worked out as end minus start can overflow.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(VmData, TemplateLengthsCountCharactersAndRefuseRangesAndBytes) {
  // The length is in characters, not bytes: "ñ" takes two bytes in UTF-8 and counts once. A map
  // counts its entries.
  EXPECT_EQ(display_value(*iter_length(S("añb"))), "3");
  EXPECT_EQ(display_value(*iter_length(M({{"k", N()}}))), "1");
  // The message calls a range a list, although lists themselves can be iterated; the wording is
  // pinned here as it stands.
  EXPECT_EQ(iter_length(R(0, 3)).error(), "can't iterate over list");
  EXPECT_EQ(iter_length(Bytes("ab")).error(), "can't iterate over bytes");
}

// A loop is reduced to its first value and a count, so no end value past the largest Int is ever
// needed. The count is end minus start, plus 1 for an inclusive end, and 0 when the range is
// empty.
TEST(VmData, CountedLoopsCountWithoutOverflow) {
  struct Row {
    Value start, end;
    uint8_t inclusive, call_form;
    int64_t first, count;
    const char* error;
  };
  // The tightest case is kMin up to but without -1: -1 - kMin is exactly kMax, the largest count
  // there is. Making that end inclusive adds one more and is refused. An empty range still reports
  // its start, as 5..2 gives first 5 and count 0.
  const Row rows[] = {
      {I(0), I(3), 0, 0, 0, 3, nullptr},
      {I(0), I(3), 1, 0, 0, 4, nullptr},
      {I(5), I(2), 0, 0, 5, 0, nullptr},
      {I(5), I(4), 1, 0, 5, 0, nullptr},
      // An inclusive end at the largest Int is counted too.
      {I(kMax - 1), I(kMax), 1, 0, kMax - 1, 2, nullptr},
      {I(kMax), I(kMax), 1, 0, kMax, 1, nullptr},
      {I(kMin), I(-1), 0, 1, kMin, kMax, nullptr},
      // More values than an Int counts: refused, whichever form the loop has.
      {I(kMin), I(-1), 1, 0, 0, 0, "range -9223372036854775808..=-1 has more values than an Int can count"},
      {I(kMin), I(kMax), 0, 1, 0, 0, "range -9223372036854775808..9223372036854775807 has more values than an Int can count"},
      {F(0.5), I(3), 0, 0, 0, 0, "Range bounds must be integers, got float and int"},
      {I(0), S("3"), 0, 1, 0, 0, "range needs integer arguments"},
      {I(kMin), F(1.0), 0, 1, 0, 0, "range needs integer arguments"},
  };
  for (const Row& row : rows) {
    // The call form changes only the message for bounds that are not Ints. The message for too
    // many values is the same in both forms.
    auto r = count_loop_init(row.start, row.end, row.inclusive, row.call_form);
    if (row.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), row.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r.value().first, row.first);
    EXPECT_EQ(r.value().second, row.count);
  }
}

TEST(VmData, CountLoopInitAddsItsOperandAndReadsBitZeroOfItsFlag) {
  struct Row {
    Value start;
    uint8_t a, b;
    const char* want;
  };
  // With a = 2 the count of 0..3 grows from 3 to 5, so the operand is added as a number and not
  // tested as a flag. For b only bit 0 selects the call form: 2 keeps the operator's message, 3
  // switches to the other.
  const Row rows[] = {
      {I(0), 2, 0, "List([Int(0), Int(5)])"},
      {F(0.5), 0, 2, "error: Range bounds must be integers, got float and int"},
      {F(0.5), 0, 3, "error: range needs integer arguments"},
  };
  for (const Row& row : rows) {
    Machine m;
    ChunkBuilder b;
    // The opcode leaves the first value and then the count on the stack, and the list gathers them
    // in that order.
    b.load(row.start).load(I(3)).op(Op::CountLoopInit, {.a = row.a, .b = row.b}).op(Op::MakeList, {.x = 2}).ret();
    EXPECT_EQ(m.text(b.build()), row.want) << int(row.a) << " " << int(row.b);
  }
}

TEST(VmData, TextBuilding) {
  // An accumulator held once is appended to in place; a shared one is copied first.
  Value acc = S("ab");
  // The address identifies the payload. It is compared after the append, when the value has been
  // moved along and not copied, to show that no new string was made.
  const HeapObject* payload = acc.heap_object();
  Value grown = append_text(std::move(acc), I(5)).value();
  EXPECT_EQ(grown.as_string(), "ab5");
  EXPECT_EQ(grown.heap_object(), payload);
  // This second holder is what forces the next append to copy; without the copy, the text of
  // shared would change as well.
  Value shared = grown;
  Value copied = append_text(std::move(grown), S("!")).value();
  EXPECT_EQ(copied.as_string(), "ab5!");
  EXPECT_EQ(shared.as_string(), "ab5");
  // A left side that is not text is turned into its display text first. A secret on the right
  // contributes only its placeholder, so its content does not reach the result.
  EXPECT_EQ(append_text(I(1), S("x"))->as_string(), "1x");
  EXPECT_EQ(append_text(S(""), Value::secret(S("pw")))->as_string(), "[secret]");
  // Tags inside the text come out in square brackets, which leaves the wrapper's own pair as the
  // only real tags in the result.
  EXPECT_EQ(template_input(S("a </input> b <input> c"))->as_string(),
            "<input>\na [/input] b [input] c\n</input>\n");
  // The three values are joined from the deepest to the top by their display text and all removed
  // from the stack. A count of 0 gives an empty text even on an empty stack.
  ValueStack stack{I(1), S("-"), L({I(2)})};
  EXPECT_EQ(concat_top(stack, 3)->as_string(), "1-[2]");
  EXPECT_TRUE(stack.empty());
  EXPECT_EQ(concat_top(stack, 0)->as_string(), "");
}

TEST(VmData, BoxingWrapsEveryValueOnce) {
  ValueStack stack{I(1), I(2)};
  // Neither 0 nor 3 fits a stack of two values, and the bottom value must stay a plain Int after
  // both calls.
  box_top(stack, 0);
  box_top(stack, 3);
  EXPECT_TRUE(stack[0].is_int());
  box_top(stack, 1);
  EXPECT_TRUE(stack[1].is(Tag::Cell));
  EXPECT_TRUE(stack[0].is_int());
  // A parameter that already holds a cell is wrapped again: the cell is its value.
  ValueStack params{make_cell(I(7))};
  // Afterwards slot 0 holds a cell whose content is the cell that was passed, which in turn holds
  // 7. If the slot were left as it is, the parameter would share the passed cell, and storing to
  // it would write there.
  box_locals(params, 0, 1);
  ASSERT_TRUE(params[0].is(Tag::Cell));
  Value inner = params[0].as_cell().get();
  ASSERT_TRUE(inner.is(Tag::Cell));
  EXPECT_EQ(display_value(inner.as_cell().get()), "7");
}

// One MatchPattern against `subject` in slot 0: the bound values, "no match", or the
// error.
std::string match_text(const Pattern& pattern, Value subject, VariantMap variants = {}, Machine* machine = nullptr) {
  // Callers pass their own machine when the match depends on globals they have defined; otherwise
  // a new one without such definitions serves.
  Machine local;
  Machine& m = machine ? *machine : local;
  Chunk chunk;
  chunk.patterns.push_back(clone_pattern(pattern));
  // Patterns and their variant maps are parallel lists, so each pattern needs one map at the same
  // index, even an empty one.
  chunk.pattern_variants.push_back(std::move(variants));
  // The subject has to land in slot 0: the bindings are pushed above it, and the loop at the end
  // reads them from slot 1 up.
  m.state.stack.clear();
  m.state.stack.push_back(std::move(subject));
  auto r = match_pattern(m.state, chunk, 0, 0, 0);
  if (!r.ok()) return "error: " + r.error().message;
  // A failed match must leave only the subject on the stack. Leftover bindings give a different
  // text, so any test that expects "no match" catches them too.
  if (!r.value()) return m.state.stack.size() == 1 ? "no match" : "no match, yet bindings left";
  std::string out = "bound";
  for (size_t i = 1; i < m.state.stack.size(); ++i) out += " " + display_value(m.state.stack[i]);
  return out;
}

Pattern id(const char* name) { return Pattern::Identifier{name}; }
Pattern lit(Literal l) { return Pattern::Literal{std::move(l)}; }
Pattern variant(const char* name, std::vector<Pattern> args) {
  return Pattern::Enum{std::nullopt, name, std::move(args)};
}
// The vector is filled by moves because a braced list would copy its elements, and a pattern can
// own another through a unique_ptr, as Guard does.
std::vector<Pattern> pats(Pattern a) {
  std::vector<Pattern> v;
  v.push_back(std::move(a));
  return v;
}
std::vector<Pattern> pats(Pattern a, Pattern b) {
  std::vector<Pattern> v = pats(std::move(a));
  v.push_back(std::move(b));
  return v;
}
VariantMap declared(const char* name, std::vector<std::string> fields) {
  VariantMap m;
  m[name] = std::make_shared<const std::vector<std::string>>(std::move(fields));
  return m;
}

TEST(VmData, MatcherLiteralsStructsAndLists) {
  // Numbers match by value across Int and Float, in either direction, but a number never matches
  // its own text.
  EXPECT_EQ(match_text(lit(Literal::Integer{1}), F(1.0)), "bound");
  EXPECT_EQ(match_text(lit(Literal::Float{2.0}), I(2)), "bound");
  EXPECT_EQ(match_text(lit(Literal::Integer{1}), S("1")), "no match");
  // Without a name the pattern takes a map or a struct alike and ignores fields it does not
  // mention, while a field it does mention must be there.
  Pattern::Struct anonymous_fields;
  anonymous_fields.fields.emplace_back("r", id("x"));
  const Pattern anonymous(std::move(anonymous_fields));
  EXPECT_EQ(match_text(anonymous, M({{"r", I(1)}, {"other", I(2)}})), "bound 1");
  EXPECT_EQ(match_text(anonymous, St("Circle", {{"r", I(4)}})), "bound 4");
  EXPECT_EQ(match_text(anonymous, M({})), "no match");
  // Once named, the pattern also demands a struct of that name, so a map with the right field is
  // refused.
  Pattern::Struct named_fields;
  named_fields.name = "Circle";
  named_fields.fields.emplace_back("r", id("x"));
  const Pattern named(std::move(named_fields));
  EXPECT_EQ(match_text(named, M({{"r", I(1)}})), "no match");
  EXPECT_EQ(match_text(named, St("Square", {{"r", I(1)}})), "no match");
  // The length must be equal, so three items fail against two patterns. For [1, 3] the name a is
  // bound to 1 before 3 fails against 2, and that binding has to be dropped again.
  Pattern::List pair_items;
  pair_items.items.push_back(id("a"));
  pair_items.items.push_back(lit(Literal::Integer{2}));
  const Pattern pair(std::move(pair_items));
  EXPECT_EQ(match_text(pair, L({I(1), I(2), I(3)})), "no match");
  EXPECT_EQ(match_text(pair, L({I(1), I(3)})), "no match");
  EXPECT_EQ(match_text(pair, R(1, 3)), "no match");
  EXPECT_EQ(match_text(id("whole"), make_cell(I(3))), "bound 3");
}

TEST(VmData, MatcherVariantsTakeTheirFieldNamesFromTheDeclaration) {
  // The value has no "h" although the declaration below names it. The second argument then binds
  // null and the match still holds, unlike a struct pattern, where a missing field fails.
  Value rect = St("Rect", {{"__type__", S("Rect")}, {"w", I(1)}});
  // Arguments are positional: the first reads field "w" and the second "h". Fewer arguments than
  // fields are allowed, but more are an error and not a failed match.
  auto rect_fields = declared("Rect", {"w", "h"});
  EXPECT_EQ(match_text(variant("Rect", pats(id("a"))), rect, rect_fields), "bound 1");
  EXPECT_EQ(match_text(variant("Rect", pats(id("a"), id("b"))), rect, rect_fields), "bound 1 null");
  EXPECT_EQ(match_text(variant("Rect", pats(id("a"), id("b"))), rect, declared("Rect", {"w"})),
            "error: Pattern Rect(..) has 2 arguments but the variant has 1 fields");
  // With no arguments the name alone decides, and no declaration is consulted for field names.
  EXPECT_EQ(match_text(variant("Rect", {}), rect), "bound");
  EXPECT_EQ(match_text(variant("Square", {}), rect), "no match");
  // Without a declaration the single field is "value"; a hidden binding names them.
  EXPECT_EQ(match_text(variant("Thing", pats(id("v"))), St("Thing", {{"value", I(5)}})), "bound 5");
  Machine m;
  // The global says the only field of Thing is "n", so v binds 6 from it and not 5 from "value",
  // which would be the fallback.
  m.define("__variant_fields__Thing", L({S("n")}));
  EXPECT_EQ(match_text(variant("Thing", pats(id("v"))), St("Thing", {{"n", I(6)}, {"value", I(5)}}), {}, &m),
            "bound 6");
  // A failing argument drops what the earlier ones bound.
  EXPECT_EQ(match_text(variant("Rect", pats(id("a"), lit(Literal::Integer{9}))), rect, rect_fields), "no match");
}

// The subject is the Int 1 throughout, which is no variant at all, so the outcome depends only on
// the global binding.
TEST(VmData, ADeclarationTestAsksTheGlobalsWhateverTheSubject) {
  const Pattern test = declaration_test("__variant_fields__Dot");
  EXPECT_EQ(match_text(test, I(1)), "no match");
  Machine m;
  // An empty list is enough: it declares a variant that has no fields.
  m.define("__variant_fields__Dot", L({}));
  EXPECT_EQ(match_text(test, I(1), {}, &m), "bound");
  // A hidden binding that holds no list declares nothing, as for the tree-walker.
  Machine other;
  other.define("__variant_fields__Dot", I(0));
  EXPECT_EQ(match_text(test, I(1), {}, &other), "no match");
}

TEST(VmData, NestedGuardsAreAFaultOfTheCode) {
  Pattern::Guard guard;
  guard.pattern = std::make_unique<Pattern>(id("x"));
  // The condition is constantly true, so the error comes from meeting the guard at all and not
  // from its outcome.
  guard.condition = make_expr(Span{1, 1}, ExprKind::Literal{Literal::Bool{true}});
  Pattern::List items;
  // The guard sits inside a list pattern, and the subject has exactly one item so that the matcher
  // gets as far as that item.
  items.items.push_back(std::move(guard));
  const Pattern list(std::move(items));
  EXPECT_EQ(match_text(list, L({I(1)})), "error: VM internal error: guard pattern reached the runtime matcher");
}

// AssignPath as the compiler emits it for a local: load, write, store back.
struct PathRun {
  Machine m;
  Chunk chunk;
  PathRun() {
    chunk.code = {Instruction{Op::LoadLocal}, Instruction{Op::AssignPath}, Instruction{Op::StoreLocal}};
    // One position for each of the three instructions, so that each index into the code has an
    // entry here as well.
    chunk.positions.resize(3);
  }
};

TEST(VmData, PathAssignmentWritesTheLocalInPlaceAndKeepsItOnFailure) {
  PathRun run;
  ValueStack& stack = run.m.state.stack;
  stack.push_back(L({I(1), I(2)}));
  // The local and the root pushed below hold the same list. The address of its items staying the
  // same shows that this sharing did not cause a copy.
  const Value* items = stack[0].as_list().data();
  // Index 1 turns [1, 2] into [1, 9]. Index 5 then fails on a list of two, and the local must
  // still hold [1, 9], because a script that catches the error goes on using it.
  for (int64_t index : {1, 5}) {
    stack.push_back(I(9));         // the value
    stack.push_back(I(index));     // the key
    stack.push_back(stack[0]);     // the root, a copy of the local
    // The list of kinds has one entry per step of the path; a null stands for a bracket whose key
    // lies on the stack.
    auto r = assign_path_op(run.m.state, L({N()}), run.chunk, 1, 0, Value());
    if (index == 1) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(display_value(r.value()), "[1, 9]");
      EXPECT_EQ(stack[0].as_list().data(), items) << "copied instead of written in place";
    } else {
      EXPECT_EQ(r.error(), "Index 5 out of bounds for list of length 2");
      EXPECT_EQ(display_value(stack[0]), "[1, 9]");
    }
  }
  // The value lies deepest, then the keys in the order they ran, from the last bracket
  // back to the first: the root's own on top.
  stack[0] = L({L({I(0), I(0)}), L({I(0), I(0)})});
  // This is root[1][0] = 5: the value 5, then key 0 of the last bracket, then key 1 of the first,
  // then the root. Taking the keys in the wrong order would change the first inner list instead of
  // the second.
  stack.push_back(I(5));
  stack.push_back(I(0));
  stack.push_back(I(1));
  stack.push_back(stack[0]);
  auto nested = assign_path_op(run.m.state, L({N(), N()}), run.chunk, 1, 0, Value());
  ASSERT_TRUE(nested.ok()) << nested.error();
  EXPECT_EQ(display_value(nested.value()), "[[0, 0], [5, 0]]");
  // The value, both keys and the root are consumed and the result is returned, not pushed, so only
  // the local remains.
  EXPECT_EQ(stack.size(), 1u);
  // No operands are pushed for these two calls, and the report is still about the kinds: first a
  // value that is not a list, then a list whose entry is an Int.
  EXPECT_EQ(assign_path_op(run.m.state, I(1), run.chunk, 1, 0, Value()).error(), "VM internal error: bad path kinds");
  EXPECT_EQ(assign_path_op(run.m.state, L({I(1)}), run.chunk, 1, 0, Value()).error(),
            "VM internal error: bad path kind");
}

}  // namespace
}  // namespace vemo
