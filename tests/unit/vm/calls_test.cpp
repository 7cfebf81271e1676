// Calls by slot, by name (with the call-site cache) and by value; natives, the builtin
// `error`, arity, the depth limit, program switches and returns.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "machine.h"
#include "runtime/builtins/registry.h"
#include "runtime/function_value.h"
#include "../interpreter/value_builders.h"

namespace vemo {
namespace {
using namespace test;

// fn sub(a, b) { a - b }
ChunkRef sub_body() {
  ChunkBuilder b("sub");
  b.op(Op::LoadLocal, {.x = 0}).op(Op::LoadLocal, {.x = 1}).op(Op::BinSub).ret();
  return b.build();
}

// fn fib(n) { if n < 2 { return n } fib(n - 1) + fib(n - 2) }
ChunkRef fib_body(uint64_t slot, Op call = Op::CallFunctionSlot) {
  ChunkBuilder b("fib");
  uint32_t two = static_cast<uint32_t>(b.constant(I(2)));
  b.jump(Op::CompareLocalConstJump, "recurse", {.x = pack_const_target(two, 0), .a = 0, .d = 0});
  b.op(Op::LoadLocal, {.x = 0}).ret();
  b.label("recurse").op(Op::LocalOpConst, {.x = 0, .y = b.constant(I(1)), .a = 1});
  b.op(call, {.x = slot, .y = 1});
  b.op(Op::LocalOpConst, {.x = 0, .y = b.constant(I(2)), .a = 1});
  b.op(call, {.x = slot, .y = 1}).op(Op::BinAdd).ret();
  return b.build();
}

Value native(const std::string& name, NativeCallable fn, bool accepts_named = false) {
  return make_native_fn(name, std::move(fn), 0, accepts_named);
}

// A native that shows the arguments it received.
Value echo_native(const std::string& name, bool accepts_named = false) {
  return native(
      name,
      [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
        return Value::list(std::vector<Value>(args, args + argc));
      },
      accepts_named);
}

TEST(VmCalls, CallFunctionSlotRunsInTheSameLoop) {
  Machine m;
  m.install({function("sub", {"a", "b"}, sub_body())});
  ChunkBuilder main;
  main.load(I(10)).load(I(3)).op(Op::CallFunctionSlot, {.x = 0, .y = 2}).ret();
  EXPECT_EQ(m.text(main.build()), "Int(7)");
  EXPECT_TRUE(m.state.stack.empty());
}

// Both ways of calling a slot: with the arity settled at run time, and as the compiler
// emits a call that gives every parameter a value.
const Op kSlotCalls[] = {Op::CallFunctionSlot, Op::CallSlotExact};

TEST(VmCalls, RecursiveFibonacci) {
  for (Op call : kSlotCalls) {
    Machine m;
    m.install({function("fib", {"n"}, fib_body(0, call))});
    ChunkBuilder main;
    main.load(I(20)).op(call, {.x = 0, .y = 1}).ret();
    EXPECT_EQ(m.text(main.build()), "Int(6765)") << op_name(static_cast<uint8_t>(call));
    EXPECT_TRUE(m.state.stack.empty());
  }
}

TEST(VmCalls, SlotCalledBeforeItsDefinition) {
  for (Op call : kSlotCalls) {
    Machine m;
    m.install({function("total", {}, sub_body())}, /*all_defined=*/false);
    m.define("totals", I(1));
    ChunkBuilder main;
    main.op(call, {.x = 0}).ret();
    EXPECT_EQ(m.text(main.build()), "error: Undefined variable 'total' - did you mean 'totals'?");

    Machine bare;
    bare.install({function("total", {}, sub_body())}, false);
    ChunkBuilder again;
    again.op(call, {.x = 0}).ret();
    EXPECT_EQ(bare.text(again.build()), "error: Undefined variable 'total' - is it defined, in scope, and spelled right?");
  }
}

// A closure as the machine makes it, with its function's record at hand, which a call
// site may keep.
Value made_closure(const Machine& m, uint64_t index) {
  Value v = m.closure(index);
  const_cast<VmClosure&>(v.as_vm_function()).function = &(*m.table)[index];
  return v;
}

// A call that goes straight to its frame (an exact slot call, or a callee the name's
// site proved before), made from a function with a closure and a default left to fill:
// the callee runs on its own bitset and closure, and the caller gets both back.
TEST(VmCalls, ADirectCallGivesTheCallerBackItsClosureAndBitset) {
  for (const bool by_name : {false, true}) {
    Machine m;
    // fn outer(a, b = 10) { sub(a, 1) + b + up } where `up` is outer's first upvalue.
    ChunkBuilder outer("outer");
    outer.jump(Op::JumpIfArgGiven, "given", {.x = 1}).load(I(10)).op(Op::StoreLocal, {.x = 1}).label("given");
    outer.op(Op::LoadLocal, {.x = 0}).load(I(1));
    if (by_name) {
      outer.named(Op::CallName, "sub", {.y = 2});
    } else {
      outer.op(Op::CallSlotExact, {.x = 1, .y = 2});
    }
    outer.op(Op::LoadLocal, {.x = 1}).op(Op::BinAdd);
    // Read again after the call: a bit the callee's frame changed would show here.
    outer.jump(Op::JumpIfArgGiven, "still", {.x = 1}).load(I(1000)).op(Op::BinAdd).label("still");
    outer.op(Op::LoadUpvalue, {.x = 0}).op(Op::BinAdd).ret();
    CompiledFunction f = function("outer", {"a", "b"}, outer.build(), {1});
    f.upvalues = {UpvalueDescriptor{1, 0}};
    m.install({std::move(f), function("sub", {"a", "b"}, sub_body())});
    m.define("sub", made_closure(m, 1));
    // Three times: the site keeps the binding at the first call by name, the callee at
    // the second, and the third goes straight to the callee's frame.
    ChunkBuilder main;
    main.load(I(100)).op(Op::MakeCell).op(Op::MakeClosure, {.x = 0});
    for (int64_t a : {5, 7, 9}) main.op(Op::LoadLocal, {.x = 1}).load(I(a)).op(Op::CallValue, {.x = 1});
    main.op(Op::MakeList, {.x = 3}).ret();
    EXPECT_EQ(m.text(main.build()), "List([Int(1114), Int(1116), Int(1118)])") << "by name " << by_name;
  }
}

// fn down(n) { if n == 0 { 0 } else { down(n - 1) } }, calling itself through a name
// bound once: every call after the first takes the callee its site kept.
TEST(VmCalls, ACalleeKeptByItsSiteStillCountsTowardsTheDepthLimit) {
  ChunkBuilder b("down");
  uint32_t zero = static_cast<uint32_t>(b.constant(I(0)));
  b.jump(Op::CompareLocalConstJump, "more", {.x = pack_const_target(zero, 0), .a = 4, .d = 0});
  b.load(I(0)).ret();
  b.label("more").op(Op::LocalOpConst, {.x = 0, .y = b.constant(I(1)), .a = 1});
  b.named(Op::CallName, "down", {.y = 1}).ret();
  ChunkRef body = b.build();
  for (const auto& [n, want] : std::vector<std::pair<int64_t, std::string>>{
           {9, "Int(0)"},
           {10, "error: recursion limit exceeded (10 calls deep) - a function may be calling itself without a base "
               "case (raise VEMO_MAX_DEPTH if this is intended)"}}) {
    Machine m;
    m.state.max_depth = 10;
    m.install({function("down", {"n"}, body)});
    m.define("down", made_closure(m, 0));
    ChunkBuilder main;
    main.load(I(n)).named(Op::CallName, "down", {.y = 1}).ret();
    EXPECT_EQ(m.text(main.build()), want) << n;
  }
}

// fn f(a, b = 1, c = 2): each default's code runs only when its bit is clear.
ChunkRef defaults_body() {
  ChunkBuilder b("f");
  b.jump(Op::JumpIfArgGiven, "b_given", {.x = 1}).load(I(1)).op(Op::StoreLocal, {.x = 1}).label("b_given");
  b.jump(Op::JumpIfArgGiven, "c_given", {.x = 2}).load(I(2)).op(Op::StoreLocal, {.x = 2}).label("c_given");
  b.op(Op::LoadLocal, {.x = 0}).op(Op::LoadLocal, {.x = 1}).op(Op::BinAdd);
  b.op(Op::LoadLocal, {.x = 2}).op(Op::BinAdd).ret();
  return b.build();
}

TEST(VmCalls, ArityAndDefaults) {
  struct Row {
    std::vector<Value> args;
    std::string want;
  };
  std::vector<Row> rows = {
      {{}, "error: 'f' expects 1..3 argument(s), got 0"},
      {{I(100)}, "Int(103)"},
      {{I(100), I(10)}, "Int(112)"},
      {{I(100), I(10), I(20)}, "Int(130)"},
      {{I(1), I(2), I(3), I(4)}, "error: 'f' expects 1..3 argument(s), got 4"},
      // A supplied null keeps its value: its default does not run.
      {{S("a"), N(), N()}, "String(\"anullnull\")"},
  };
  for (const Row& row : rows) {
    Machine m;
    m.install({function("f", {"a", "b", "c"}, defaults_body(), {1, 2})});
    ChunkBuilder main;
    for (const Value& a : row.args) main.load(a);
    main.op(Op::CallFunctionSlot, {.x = 0, .y = row.args.size()}).ret();
    EXPECT_EQ(m.text(main.build()), row.want) << row.args.size();
  }
}

TEST(VmCalls, ArityMessagesNameTheFunctionNotTheCaller) {
  Machine m;
  m.install({function("f", {"a", "b"}, sub_body())});
  m.define("g", m.closure(0));
  ChunkBuilder main;
  main.load(I(1)).load(I(2)).load(I(3)).named(Op::CallName, "g", {.y = 3}).ret();
  EXPECT_EQ(m.text(main.build()), "error: 'f' expects 2 argument(s), got 3");
}

// fn down(n) { if n == 0 { 0 } else { down(n - 1) } }
ChunkRef countdown_body(Op call) {
  ChunkBuilder b("down");
  uint32_t zero = static_cast<uint32_t>(b.constant(I(0)));
  b.jump(Op::CompareLocalConstJump, "more", {.x = pack_const_target(zero, 0), .a = 4, .d = 0});
  b.load(I(0)).ret();
  b.label("more").op(Op::LocalOpConst, {.x = 0, .y = b.constant(I(1)), .a = 1});
  b.op(call, {.x = 0, .y = 1}).ret();
  return b.build();
}

std::string countdown(Machine& m, int64_t n, Op call) {
  m.install({function("down", {"n"}, countdown_body(call))});
  ChunkBuilder main;
  main.load(I(n)).op(call, {.x = 0, .y = 1}).ret();
  return m.text(main.build());
}

TEST(VmCalls, DepthLimit) {
  for (Op call : kSlotCalls) {
    Machine m;
    m.state.max_depth = 10;
    EXPECT_EQ(countdown(m, 9, call), "Int(0)");  // ten nested calls
    EXPECT_EQ(countdown(m, 10, call),
              "error: recursion limit exceeded (10 calls deep) - a function may be calling itself without a base case "
              "(raise VEMO_MAX_DEPTH if this is intended)");
    // The default limit holds thousands of compiled calls without growing the C++ stack.
    Machine deep;
    EXPECT_EQ(countdown(deep, 1999, call), "Int(0)");
    EXPECT_EQ(countdown(deep, 2000, call).substr(0, 40), "error: recursion limit exceeded (2000 ca");
  }
}

TEST(VmCalls, NativesReadTheirArgumentsInPlace) {
  Machine m;
  m.define("echo", echo_native("echo"));
  ChunkBuilder shown;
  shown.load(I(1)).load(S("two")).named(Op::CallName, "echo", {.y = 2}).ret();
  EXPECT_EQ(m.text(shown.build()), "List([Int(1), String(\"two\")])");
  // Only the arguments are dropped: slot 0 lies right beneath the result.
  ChunkBuilder below;
  below.load(I(0)).load(I(1)).load(S("two")).named(Op::CallName, "echo", {.y = 2}).op(Op::Swap).ret();
  EXPECT_EQ(m.text(below.build()), "Int(0)");
}

TEST(VmCalls, CallSiteCachesOnlyNatives) {
  Machine m;
  m.builtin("first", native("first", [](Value*, size_t, const EnvRef&) -> Expected<Value> { return S("first"); }));
  auto second = native("second", [](Value*, size_t, const EnvRef&) -> Expected<Value> { return S("second"); });
  // Call twice through one site, rebinding the name between the calls.
  auto twice = [&](ChunkBuilder& b, Value rebind) {
    b.raw().name_call_sites.emplace_back();
    uint64_t name = b.constant(S("first"));
    b.load(I(0));  // slot 0: iteration count
    b.label("top").op(Op::CallNameSite, {.x = 0, .y = name, .z = 0});
    b.load(std::move(rebind)).named(Op::StoreName, "first");
    b.op(Op::AddLocalImm, {.x = 0, .y = 1});
    uint32_t two = static_cast<uint32_t>(b.constant(I(2)));
    b.jump(Op::CompareLocalConstJump, "done", {.x = pack_const_target(two, 0), .a = 0, .d = 0});
    b.jump(Op::Jump, "top");
    b.label("done").op(Op::BinAdd).ret();
  };
  // Replacing the builtin ends what the site cached: the second call reaches the new binding.
  ChunkBuilder b;
  twice(b, second);
  EXPECT_EQ(m.text(b.build()), "String(\"firstsecond\")");
  // Left alone, the builtin stays cached.
  Machine fresh;
  fresh.builtin("first", native("first", [](Value*, size_t, const EnvRef&) -> Expected<Value> { return S("first"); }));
  ChunkBuilder kept;
  kept.raw().name_call_sites.emplace_back();
  kept.op(Op::CallNameSite, {.x = 0, .y = kept.constant(S("first")), .z = 0}).ret();
  ChunkRef kept_chunk = kept.build();
  EXPECT_EQ(fresh.text(kept_chunk), "String(\"first\")");
  const Value* cached = kept_chunk->name_call_sites[0].cached();
  EXPECT_TRUE(cached && cached->is(Tag::NativeFn));

  Machine compiled;
  ChunkBuilder f("f");
  f.load(S("compiled")).ret();
  compiled.install({function("f", {}, f.build())});
  compiled.builtin("first", compiled.closure(0));
  ChunkBuilder c;
  twice(c, second);
  EXPECT_EQ(compiled.text(c.build()), "String(\"compiledsecond\")");
}

// Runs of one chunk on several threads race to fill its call site: each still calls the
// native, and one fill wins.
TEST(VmCalls, CallSiteFillIsSafeUnderRaces) {
  Machine m;
  std::atomic<int> calls{0};
  m.builtin("tick", native("tick", [&calls](Value*, size_t, const EnvRef&) -> Expected<Value> {
              calls.fetch_add(1);
              return I(1);
            }));
  ChunkBuilder b;
  b.raw().name_call_sites.emplace_back();
  b.op(Op::CallNameSite, {.x = 0, .y = b.constant(S("tick")), .z = 0}).ret();
  ChunkRef chunk = b.build();
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        VmState s = new_interpreter_state(m.globals);
        VmResult r = run_vm_function(s, chunk, Value(), SuppliedArgs{});
        if (r.ok() && r.value().is_int()) ok.fetch_add(1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 400);
  EXPECT_EQ(calls.load(), 400);
  ASSERT_TRUE(chunk->name_call_sites[0].cached());
  EXPECT_EQ(chunk->name_call_sites[0].cached()->as_native().name, "tick");
}

TEST(VmCalls, CallValueTakesTheCalleeFromBelowTheArguments) {
  Machine m;
  m.install({function("sub", {"a", "b"}, sub_body())});
  struct Row {
    Value callee;
    std::string want;
  };
  std::vector<Row> rows = {
      {m.closure(0), "Int(7)"},
      {echo_native("echo"), "List([Int(10), Int(3)])"},
      {I(5), "error: Can't call int"},
      {R(1, 4), "error: Can't call list"},
      {N(), "error: Can't call null"},
      {S("f"), "error: Can't call string"},
  };
  for (const Row& row : rows) {
    ChunkBuilder main;
    main.load(row.callee).load(I(10)).load(I(3)).op(Op::CallValue, {.x = 2}).ret();
    EXPECT_EQ(m.text(main.build()), row.want) << debug_value(row.callee);
  }
}

// The builtin `error` as the registry makes it: its body, which would answer "Error:
// ..." without a value, must not run.
Value registered_error() {
  EnvRef scope = new_root_env();
  std::unique_lock lock(scope->lock);
  register_builtins(*scope);
  return *get_variable(*scope, "error");
}

TEST(VmCalls, ErrorRaisesItsArgumentItself) {
  const Value error_fn = registered_error();
  struct Row {
    std::vector<Value> args;
    std::string message;
    std::string caught;
  };
  std::vector<Row> rows = {
      {{S("boom")}, "boom", "String(\"boom\")"},
      {{}, "null", "Null"},
      {{M({{"kind", S("auth")}, {"message", S("denied")}})}, "denied",
       "Map({\"kind\": String(\"auth\"), \"message\": String(\"denied\")})"},
      {{M({{"code", I(7)}})}, "{code: 7}", "Map({\"code\": Int(7)})"},
      {{I(42), S("ignored")}, "42", "Int(42)"},
  };
  for (const Row& row : rows) {
    for (int how = 0; how < 3; ++how) {
      Machine m;
      m.builtin("error", error_fn);
      m.define("raise", error_fn);
      ChunkBuilder b;
      if (how == 2) b.named(Op::LoadName, "raise");
      for (const Value& a : row.args) b.load(a);
      if (how == 0) b.named(Op::CallName, "error", {.y = row.args.size()});
      if (how == 1) {
        b.raw().name_call_sites.emplace_back();
        b.op(Op::CallNameSite, {.x = 0, .y = b.constant(S("error")), .z = row.args.size()});
      }
      if (how == 2) b.op(Op::CallValue, {.x = row.args.size()});
      b.ret();
      VmResult r = m.run(b.build());
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, row.message) << how;
      ASSERT_TRUE(r.error().value);
      EXPECT_EQ(debug_value(*r.error().value), row.caught) << how;
    }
  }
}

// Only the builtin raises its argument: another native that happens to be named "error"
// (a module's logging function, say) is an ordinary call.
TEST(VmCalls, ANativeMerelyNamedErrorIsCalled) {
  Machine m;
  m.builtin("error", native("error", [](Value* args, size_t argc, const EnvRef&) -> Expected<Value> {
              return Value::string("logged " + display_value(argc > 0 ? args[0] : Value()));
            }));
  ChunkBuilder b;
  b.load(S("disk full"));
  b.named(Op::CallName, "error", {.y = 1});
  b.ret();
  VmResult r = m.run(b.build());
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(display_value(r.value()), "logged disk full");
}

TEST(VmCalls, NativeErrorsKeepTheirStructuredValue) {
  Machine m;
  m.define("read", native("fs_read", [](Value*, size_t, const EnvRef&) -> Expected<Value> {
             return error_text(make_error_value("fs", "gone", {{"path", S("a.txt")}}));
           }));
  ChunkBuilder b;
  b.at(2, 5).named(Op::CallName, "read").ret();
  VmResult r = m.run(b.build());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "gone");
  ASSERT_TRUE(r.error().value);
  EXPECT_EQ(debug_value(*r.error().value),
            "Map({\"kind\": String(\"fs\"), \"message\": String(\"gone\"), \"path\": String(\"a.txt\")})");
  EXPECT_EQ(r.error().position->line, 2u);
}

TEST(VmCalls, AClosureOfAnotherProgramRunsAgainstItsOwnTable) {
  // Program B: slot 0 "inner" gives "B's inner"; slot 1 "outer" calls slot 0.
  Machine b;
  ChunkBuilder inner_b("inner");
  inner_b.load(S("B's inner")).ret();
  ChunkBuilder outer_b("outer");
  outer_b.op(Op::CallFunctionSlot, {.x = 0}).ret();
  b.install({function("inner", {}, inner_b.build()), function("outer", {}, outer_b.build())});
  Value outer_of_b = b.closure(1);

  // Program A: slot 0 gives "A's inner"; main calls B's outer, then its own slot 0.
  Machine a;
  ChunkBuilder inner_a("inner");
  inner_a.load(S("A's inner")).ret();
  a.install({function("inner", {}, inner_a.build())});
  ChunkBuilder main;
  main.load(outer_of_b).op(Op::CallValue, {.x = 0}).load(S(" then ")).op(Op::BinAdd);
  main.op(Op::CallFunctionSlot, {.x = 0}).op(Op::BinAdd).ret();
  EXPECT_EQ(a.text(main.build()), "String(\"B's inner then A's inner\")");
  EXPECT_EQ(a.state.program, a.table);
}

TEST(VmCalls, SixtyFiveParameters) {
  std::vector<std::string> params;
  for (int i = 0; i < 65; ++i) params.push_back("p" + std::to_string(i));
  std::vector<size_t> defaults;
  for (size_t i = 0; i < 65; ++i) defaults.push_back(i);
  ChunkBuilder body("wide");
  // Reports whether parameters 63 and 64 were supplied.
  body.jump(Op::JumpIfArgGiven, "g63", {.x = 63}).load(S("-")).jump(Op::Jump, "n64").label("g63").load(S("+"));
  body.label("n64").jump(Op::JumpIfArgGiven, "g64", {.x = 64}).load(S("-")).jump(Op::Jump, "end");
  body.label("g64").load(S("+")).label("end").op(Op::BinAdd).ret();
  Machine m;
  m.install({function("wide", params, body.build(), defaults)});
  for (uint64_t given : {64u, 65u, 0u}) {
    ChunkBuilder main;
    for (uint64_t i = 0; i < given; ++i) main.load(I(static_cast<int64_t>(i)));
    main.op(Op::CallFunctionSlot, {.x = 0, .y = given}).ret();
    EXPECT_EQ(m.text(main.build()), given == 64 ? "String(\"+-\")" : given == 65 ? "String(\"++\")" : "String(\"--\")")
        << given;
  }
}

}  // namespace
}  // namespace vemo
