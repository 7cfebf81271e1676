/*
 * Pins the exact text a runtime error renders to, and follows error values and cancellations that
 * travel beside a plain string. An EvalError carries its message, call stack, position and cause;
 * place_import fills in where a failed import was written, and error_at_origin turns a chain of
 * causes into the innermost error before it is rendered. make_error_value returns only text and
 * parks the structured value, which error_outcome or take_error_value picks up again when handed
 * the same text. That parked state outlives the call that made it, so the order of calls inside a
 * test matters.
 */
#include <gtest/gtest.h>

#include "runtime/outcome.h"
#include "runtime/value_text.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;

TEST(Errors, RenderRuntimeError) {
  EvalError plain{"boom", {}, std::nullopt, std::nullopt};
  EXPECT_EQ(render_runtime_error(plain), "Runtime error: boom");

  EvalError zero{"boom", {}, std::nullopt, Position{0, 0}};
  EXPECT_EQ(render_runtime_error(zero), "Runtime error: boom");

  // The stack is stored outermost call first and printed in reverse, so g, pushed last, becomes
  // entry 1 and f entry 2.
  EvalError nested{"bad", {{"f", 10, 1}, {"g", 4, 5}}, std::nullopt, Position{7, 3}};
  EXPECT_EQ(render_runtime_error(nested),
            "Runtime error: bad (line 7, col 3)\n"
            "  Call stack (most recent first):\n"
            "    1. g (line 4, col 5)\n"
            "    2. f (line 10, col 1)");

  // A frame whose line is 0 still gets its entry, with "(?)" in place of the position.
  EvalError unknown{"x", {{"cb", 0, 0}}, std::nullopt, std::nullopt};
  EXPECT_EQ(render_runtime_error(unknown), "Runtime error: x\n  Call stack (most recent first):\n    1. cb (?)");

  // A NUL that a script put in its message is shown, and the position follows it.
  EvalError nul{std::string("x\0y", 3), {}, std::nullopt, Position{1, 1}};
  EXPECT_EQ(render_runtime_error(nul), "Runtime error: x\\0y (line 1, col 1)");

  // A message that is a runtime error already (a callback's failure) keeps one prefix.
  EvalError again{"Runtime error: boom", {}, std::nullopt, Position{2, 14}};
  EXPECT_EQ(render_runtime_error(again), "Runtime error: boom (line 2, col 14)");
}

TEST(Errors, PositionsInAModuleNameIt) {
  auto lib = std::make_shared<const SourceFile>(SourceFile{"lib/util.vemo", ""});
  EvalError e{"bad", {{"f", 10, 1}, {"g", 4, 5, lib}, {"h", 0, 0, lib}}, std::nullopt, Position{7, 3}, lib};
  EXPECT_EQ(render_runtime_error(e),
            "Runtime error: bad (lib/util.vemo, line 7, col 3)\n"
            "  Call stack (most recent first):\n"
            "    1. h (?)\n"
            "    2. g (lib/util.vemo, line 4, col 5)\n"
            "    3. f (line 10, col 1)");
  // Rendered for the module itself, its own positions go unnamed.
  EXPECT_EQ(render_runtime_error(e, lib.get()),
            "Runtime error: bad (line 7, col 3)\n"
            "  Call stack (most recent first):\n"
            "    1. h (?)\n"
            "    2. g (line 4, col 5)\n"
            "    3. f (line 10, col 1)");
  EXPECT_TRUE(error_leaves_main_file(e));
  // With no file on the error or on its frame, everything lies in the main file.
  EXPECT_FALSE(error_leaves_main_file(EvalError{"bad", {{"f", 10, 1}}, std::nullopt, Position{7, 3}}));
  // One frame in a module is enough, even though the error's own position has no file.
  EXPECT_TRUE(error_leaves_main_file(EvalError{"bad", {{"f", 10, 1, lib}}, std::nullopt, Position{7, 3}}));
}

// main imports outer.vemo at its line 5, inside `main`; outer.vemo imports inner.vemo
// at its line 2; inner.vemo fails in `size`, called at its line 4.
TEST(Errors, AFailedLoadLeadsToTheModulesOwnError) {
  auto inner_file = std::make_shared<const SourceFile>(SourceFile{"inner.vemo", ""});
  auto outer_file = std::make_shared<const SourceFile>(SourceFile{"outer.vemo", ""});
  // The "<import>" frame starts at 0, 0 because the failing module does not know where it was
  // imported; place_import supplies that later.
  std::shared_ptr<const EvalError> inner = std::make_shared<const EvalError>(
      EvalError{"boom", {{"<import>", 0, 0}, {"size", 4, 19, inner_file}}, std::nullopt, Position{3, 21}, inner_file});
  std::shared_ptr<const EvalError> in_outer = inner;
  place_import(in_outer, Position{2, 1}, outer_file);
  EXPECT_EQ(inner->stack.front().line, 0u) << "a cause is shared: placing the site copies it";
  // This error has no position of its own, only a cause, so it serves as a link in the chain
  // towards inner.vemo's error.
  std::shared_ptr<const EvalError> outer = std::make_shared<const EvalError>(
      EvalError{"In module 'inner.vemo': ...", {{"<import>", 0, 0}}, std::nullopt, std::nullopt, nullptr, in_outer});
  EvalError importer{"In module 'outer.vemo': ...", {{"main", 9, 1}}, std::nullopt, Position{5, 3}, nullptr, outer};
  place_import(importer.cause, Position{5, 3}, nullptr);
  place_import(importer.cause, Position{8, 8}, nullptr);  // a placed site stays
  // The stacks are joined along the chain: main from the importer, then the import at 5, 3 from
  // outer, then the import at 2, 1 and size from inner. Printed in reverse, size comes first and
  // main last. The "In module ..." messages of the two outer links are dropped in favour of
  // "boom".
  EXPECT_EQ(render_runtime_error(error_at_origin(importer)),
            "Runtime error: boom (inner.vemo, line 3, col 21)\n"
            "  Call stack (most recent first):\n"
            "    1. size (inner.vemo, line 4, col 19)\n"
            "    2. <import> (outer.vemo, line 2, col 1)\n"
            "    3. <import> (line 5, col 3)\n"
            "    4. main (line 9, col 1)");
  // Without a position at the end of the chain the error stays as it is.
  EvalError unplaced{"top", {}, std::nullopt, Position{1, 1}, nullptr,
                     std::make_shared<const EvalError>(EvalError{"lost", {{"<import>", 0, 0}}})};
  // The cause "lost" has no position, so there is no origin to move to and the outer message is
  // kept.
  EXPECT_EQ(error_at_origin(unplaced).message, "top");
}

TEST(Errors, RuntimeErrorPrefixOnce) {
  EXPECT_EQ(runtime_error_text("boom"), "Runtime error: boom");
  EXPECT_EQ(runtime_error_text("Runtime error: boom"), "Runtime error: boom");
  // The whole prefix has to be there, colon included: "Runtime errors" shares its first 13
  // characters but has an "s" where the colon belongs, so the prefix is added.
  EXPECT_EQ(runtime_error_text("Runtime errors"), "Runtime error: Runtime errors");
  EXPECT_EQ(runtime_error_text(""), "Runtime error: ");
}

TEST(Errors, ErrorValueTravelsBesideItsText) {
  // The caller gets back just the message; kind, message and the extra path key go into the parked
  // map.
  std::string text = make_error_value("fs", "no such file", {{"path", S("/tmp/x")}});
  EXPECT_EQ(text, "no such file");
  Signal s = error_outcome(text);
  ASSERT_TRUE(s.is_error());
  ASSERT_TRUE(s.err().value.has_value());
  // The display text lists keys in sorted order, which here is also the order they were given in.
  EXPECT_EQ(display_value(*s.err().value), "{kind: fs, message: no such file, path: /tmp/x}");
  EXPECT_TRUE(s.err().stack.empty());
  EXPECT_FALSE(s.err().position.has_value());
  // The slot was emptied by the conversion.
  EXPECT_FALSE(take_error_value(text).has_value());
}

TEST(Errors, OnlyTheLatestParkedValueIsKept) {
  // There is room for one value, so parking "second" discards the one for "first" although its
  // text is still in use.
  std::string first = make_error_value("sql", "first", {});
  std::string second = make_error_value("proc", "second", {});
  // The outdated text yields an error without a value, and the failed lookup does not disturb the
  // value parked for "second", which the next conversion still finds.
  EXPECT_FALSE(error_outcome(first).err().value.has_value());
  Signal s = error_outcome(second);
  ASSERT_TRUE(s.err().value.has_value());
  EXPECT_EQ(s.err().value->as_map().find("kind")->as_string(), "proc");
  // A text that matches nothing leaves the slot alone.
  make_error_value("net", "third", {});
  // A lookup with the wrong text must not empty the slot, or the matching lookup on the next line
  // would find nothing.
  EXPECT_FALSE(take_error_value("other").has_value());
  EXPECT_TRUE(take_error_value("third").has_value());
}

TEST(Errors, ExtraKeysRepeatReplace) {
  // The second "calls" overwrites the first, so the map ends with calls 4 and a single entry for
  // that key.
  std::string text = make_error_value("budget", "over", {{"calls", I(3)}, {"calls", I(4)}, {"max", I(2)}});
  auto v = take_error_value(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(display_value(*v), "{calls: 4, kind: budget, max: 2, message: over}");
}

TEST(Errors, CancellationMarker) {
  std::string text = cancellation_error();
  EXPECT_EQ(text, "task was cancelled");
  // The text alone does not mean cancellation: the marker left by cancellation_error turns this
  // first conversion into a Cancelled signal.
  EXPECT_EQ(error_outcome(text).kind(), Signal::Kind::Cancelled);
  // The marker was consumed: the same text is now an ordinary error.
  Signal again = error_outcome(text);
  ASSERT_TRUE(again.is_error());
  EXPECT_EQ(again.err().message, "task was cancelled");
}

TEST(Errors, ControlFlowTexts) {
  // A signal that escapes every construct able to handle it is turned into a message; the value it
  // carries, here 1, plays no part in the text.
  EXPECT_EQ(control_flow_error(Signal::ret(I(1))), "'return' outside of a function");
  EXPECT_EQ(control_flow_error(Signal::brk(N())), "'break' outside of a loop");
  EXPECT_EQ(control_flow_error(Signal::cont()), "'continue' outside of a loop");
  std::string cancelled = control_flow_error(Signal::cancelled());
  EXPECT_EQ(cancelled, "task cancelled");
  // This text differs from that of cancellation_error and comes with no marker, so it converts to
  // an ordinary error, not to a Cancelled signal.
  EXPECT_TRUE(error_outcome(cancelled).is_error());
  EXPECT_EQ(control_flow_error(Signal::error(EvalError{"m", {}, std::nullopt, std::nullopt})), "m");
}

}  // namespace
}  // namespace vemo
