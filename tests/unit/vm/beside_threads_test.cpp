// A variable grown by `x = push(x, v)` (or a sibling) or by `x = x + e` while threads run
// beside the program keeps its payload, on both engines, as it does alone: the update is
// made in place under the variable's lock instead of on a copy, which made a growing loop
// quadratic. No script sees a payload; the probe below does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/session.h"
#include "harness/engines.h"
#include "runtime/environment.h"
#include "runtime/value_text.h"

namespace vemo {
namespace {

enum class Engine { Vm, Tree };

struct GrowthRun {
  std::string result;  // the debug text of the last statement's value, or "error: " and the text
  std::vector<const HeapObject*> seen;  // the payload of each `probe(v)`'s argument
};

// Runs `source` over globals with the builtins and `probe`, on one engine, while `beside`
// says other threads run. The machine runs it as a session runs a snippet, so that its
// top-level variables are globals.
GrowthRun run_growth(Engine engine, const std::string& source, bool beside) {
  GrowthRun run;
  std::optional<SideBySideThreads> threads;
  if (beside) threads.emplace(1);
  auto record = [&run](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
    run.seen.push_back(argc > 0 && args[0].is_heap() ? args[0].heap_object() : nullptr);
    return Value();
  };
  const Value probe = make_native_fn("probe", record, 1, false);
  if (engine == Engine::Tree) {
    auto stmts = test::detail::parse_source(source);
    run.result = stmts ? test::detail::run_tree(*stmts, {{"probe", probe}}) : "parse error: " + stmts.error();
    return run;
  }
  VmSession session = new_vm_session();
  test::detail::bind_globals(session.globals, {{"probe", probe}});
  Expected<Value> r = run_snippet(session, source);
  run.result = r.ok() ? debug_value(r.value()) : "error: " + r.error();
  return run;
}

TEST(BesideThreads, GrowingAVariableKeepsItsPayload) {
  struct Row {
    const char* what;
    const char* source;  // probes the variable before and after it grows
    const char* want;
    bool on_vm;  // the machine updates an outer function's variable from a closure on a copy
  };
  const Row rows[] = {
      {"a global list", "mut xs = [0]\nprobe(xs)\nfor i in 0..100 { xs = push(xs, i) }\nprobe(xs)\nlen(xs)",
       "Int(101)", true},
      {"a global list, the variable moved to a slot before the last argument",
       "mut xs = [0]\nprobe(xs)\nfor i in 0..100 { xs = insert(xs, 0, i) }\nprobe(xs)\nxs[0]", "Int(99)", true},
      {"a global list a function may reassign while a later argument runs",
       "mut xs = [0]\nfn reset() { xs = [] }\nprobe(xs)\nfor i in 0..100 { xs = push(xs, len(\"ab\")) }\n"
       "probe(xs)\nlen(xs)",
       "Int(101)", true},
      // A text made as the program runs: a literal's is shared with the code.
      {"a global text", "mut s = string(1)\nprobe(s)\nfor i in 0..6 { s = s + \"b\" }\nprobe(s)\ns",
       "String(\"1bbbbbb\")", true},
      {"a global list added to", "mut xs = [0]\nprobe(xs)\nfor i in 0..100 { xs = xs + [i] }\nprobe(xs)\nlen(xs)",
       "Int(101)", true},
      {"a function's list that a closure holds",
       "fn grow() {\n  mut ys = [0]\n  let peek = fn() len(ys)\n  probe(ys)\n  for i in 0..100 { ys = push(ys, i) }\n"
       "  probe(ys)\n  peek()\n}\ngrow()",
       "Int(101)", true},
      {"a function's list that a closure may reassign while a later argument runs",
       "fn grow() {\n  mut ys = [0]\n  let reset = fn() { ys = [] }\n  probe(ys)\n"
       "  for i in 0..100 { ys = push(ys, len(\"ab\")) }\n  probe(ys)\n  len(ys)\n}\ngrow()",
       "Int(101)", true},
      {"a list grown by the closure that holds it",
       "fn grow() {\n  mut ys = [0]\n  let add = fn(v) { ys = push(ys, v) }\n  probe(ys)\n  for i in 0..100 { add(i) }\n"
       "  probe(ys)\n  len(ys)\n}\ngrow()",
       "Int(101)", false},
  };
  for (Engine engine : {Engine::Vm, Engine::Tree}) {
    for (bool beside : {false, true}) {
      for (const Row& row : rows) {
        if (engine == Engine::Vm && !row.on_vm) continue;
        const std::string where = std::string(row.what) + (engine == Engine::Vm ? " (vm" : " (tree") +
                                  (beside ? ", beside other threads)" : ", alone)");
        GrowthRun run = run_growth(engine, row.source, beside);
        EXPECT_EQ(run.result, row.want) << where;
        ASSERT_EQ(run.seen.size(), 2u) << where;
        EXPECT_NE(run.seen[0], nullptr) << where;
        EXPECT_EQ(run.seen[0], run.seen[1]) << where;
      }
    }
  }
}

// An update that fails beside other threads fails as it does alone, and the variable
// keeps its value.
TEST(BesideThreads, AFailedUpdateLeavesTheVariable) {
  struct Row {
    const char* source;
    const char* want;
  };
  const Row rows[] = {
      {"mut x = 1.5\nlet r = try { x = push(x, 2) } catch (e) { e }\n[r, x]",
       "List([String(\"push needs a list, got float\"), Float(1.5)])"},
      {"mut x = 1.5\nfn reset() { x = 0 }\nlet r = try { x = push(x, len(\"ab\")) } catch (e) { e }\n[r, x]",
       "List([String(\"push needs a list, got float\"), Float(1.5)])"},
      {"fn f() {\n  mut x = 1.5\n  let peek = fn() x\n  let r = try { x = push(x, 2) } catch (e) { e }\n"
       "  [r, peek()]\n}\nf()",
       "List([String(\"push needs a list, got float\"), Float(1.5)])"},
      {"mut s = \"a\"\nlet b = bytes(\"x\")\nlet r = try { s = s + b } catch (e) { e }\n[r, s]",
       "List([String(\"Can't add bytes and string - decode with string(b) or encode with bytes(s) to pick a side "
       "explicitly\"), String(\"a\")])"},
  };
  for (Engine engine : {Engine::Vm, Engine::Tree}) {
    for (const Row& row : rows) {
      const char* where = engine == Engine::Vm ? "vm" : "tree";
      EXPECT_EQ(run_growth(engine, row.source, false).result, row.want) << where << ": " << row.source;
      EXPECT_EQ(run_growth(engine, row.source, true).result, row.want) << where << ": " << row.source;
    }
  }
}

}  // namespace
}  // namespace vemo
