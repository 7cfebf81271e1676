// Snippets run one after another over one global scope: what one defines, the next uses.
#include "driver/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "runtime/value_text.h"
#include "lib/std_modules.h"

namespace vemo {
namespace {
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string value_of(const Expected<Value>& r) { return r.ok() ? debug_value(r.value()) : "error: " + r.error(); }

struct Step {
  const char* source;
  const char* expected;  // debug text of the value, or "error: " and the start of the text
};

void run_steps(const std::vector<Step>& steps) {
  register_std_modules();
  VmSession session = new_vm_session();
  for (const Step& step : steps) {
    std::string got = value_of(run_snippet(session, step.source));
    EXPECT_THAT(got, StartsWith(step.expected)) << "snippet: " << step.source;
  }
}

TEST(VmSession, DefinitionsOfOneSnippetServeTheNext) {
  run_steps({
      {"", "Null"},
      {"let x = 40", "Null"},
      {"x + 2", "Int(42)"},
      {"let mut n = 1", "Null"},
      {"n = n + 1\nn", "Int(2)"},
      {"n", "Int(2)"},
      {"fn double(v) = v * 2", "Null"},
      {"double(x)", "Int(80)"},
      // A later snippet's function calls an earlier one's.
      {"fn quad(v) = double(double(v))\nquad(3)", "Int(12)"},
      {"let add = fn(a, b) => a + b", "Null"},
      {"add(1, 2)", "Int(3)"},
  });
}

TEST(VmSession, TypesDeclaredEarlierAreKnownToLaterSnippets) {
  run_steps({
      {"type Point = Point { x: Int, y: Int }", "Null"},
      {"let p = Point { x: 1, y: 2 }\np.x + p.y", "Int(3)"},
      {"type Shape = Circle { r: Float } | Empty", "Null"},
      // Known as a variant, `Empty` is a pattern that only an Empty matches: were it a
      // plain name, it would bind anything.
      {"match Circle(2.0) { Empty => \"empty\", Circle(r) => r }", "Float(2"},
      {"match Empty() { Circle(r) => r, Empty => \"empty\" }", "String(\"empty\")"},
  });
}

// An async or attributed function looks a bare name in its patterns up when the match
// runs, so a variant a later snippet declares is a variant there; a plain function decides
// when it compiles.
TEST(VmSession, TreeWalkerFunctionsSeeVariantsOfLaterSnippets) {
  run_steps({
      {"async fn f(v) = match v { Dot => \"dot-arm\"  _ => \"other\" }", "Null"},
      {"@requires(v != null)\nfn g(v) = match v { Sq => \"sq-arm\"  w => \"bound\" }", "Null"},
      {"fn h(v) = match v { Dot => \"dot-arm\"  _ => \"other\" }", "Null"},
      {"type Shape = Circle { r: Float } | Dot\ntype T = Sq | Tri", "Null"},
      {"await f(Circle(1.0))", "String(\"other\")"},
      {"await f(Dot())", "String(\"dot-arm\")"},
      {"g(Tri())", "String(\"bound\")"},
      {"g(Sq())", "String(\"sq-arm\")"},
      {"h(Circle(1.0))", "String(\"dot-arm\")"},
  });
}

// A name an earlier snippet bound is that binding in later snippets, though a builtin
// variant has the name too.
TEST(VmSession, NamesOfEarlierSnippetsAreTheirBindings) {
  run_steps({
      {"Some(1).value", "Int(1)"},
      {"let Some = fn(x) \"mine\"", "Null"},
      {"Some(1)", "String(\"mine\")"},
  });
}

TEST(VmSession, ImportsStayForLaterSnippets) {
  run_steps({
      {"import std.string as s", "Null"},
      {"s.upper(\"abc\")", "String(\"ABC\")"},
      {"import std.string { title }", "Null"},
      {"title(\"a b\")", "String(\"A B\")"},
  });
}

TEST(VmSession, FailuresLeaveTheSessionUsable) {
  register_std_modules();
  VmSession session = new_vm_session();
  // Front-end and compile errors are the raw texts, and nothing of the snippet runs.
  auto parse = run_snippet(session, "let kept = 1\nlet = 2");
  ASSERT_FALSE(parse.ok());
  EXPECT_THAT(parse.error(), Not(StartsWith("Runtime error")));
  EXPECT_THAT(value_of(run_snippet(session, "kept")), HasSubstr("Undefined variable 'kept'"));
  // A runtime error in the standard rendering; what ran before it stays defined.
  auto failed = run_snippet(session, "let before = 5\nfn boom() = 1 / 0\nboom()");
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error(), StartsWith("Runtime error: "));
  EXPECT_THAT(failed.error(), HasSubstr("boom"));
  EXPECT_EQ(value_of(run_snippet(session, "before + 1")), "Int(6)");
  EXPECT_EQ(value_of(run_snippet(session, "let after = before * 2\nafter")), "Int(10)");
}

TEST(VmSession, CollectsUserNamesButNoBuiltins) {
  register_std_modules();
  VmSession session = new_vm_session();
  ASSERT_TRUE(run_snippet(session, "let mine = 1\ntype T = A | B").ok());
  std::vector<std::string> names;
  {
    std::unique_lock lock(session.globals->lock);
    names = collect_global_bindings(*session.globals);
  }
  auto has = [&](std::string_view n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  EXPECT_TRUE(has("mine"));
  EXPECT_TRUE(has("__variant_fields__A"));
  EXPECT_FALSE(has("len"));
  EXPECT_FALSE(has("print"));
}

TEST(VmSession, FileImportsResolveAgainstTheSourcePath) {
  register_std_modules();
  auto dir = std::filesystem::temp_directory_path() / ("vemo_session_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "helper.vemo") << "export fn triple(n) = n * 3\n";
  {
    VmSession session = new_vm_session();
    session.source_path = dir.string();
    EXPECT_EQ(value_of(run_snippet(session, "import \"./helper\"")), "Null");
    EXPECT_EQ(value_of(run_snippet(session, "helper.triple(5)")), "Int(15)");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vemo
