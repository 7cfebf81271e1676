// The dispatch loop on assembled chunks, shaped as the compiler emits them: a counting
// loop, nested loops with arithmetic, recursive calls and calls of a native.
#include <benchmark/benchmark.h>

#include "machine.h"

namespace vemo {
namespace {
using test::ChunkBuilder;
using test::Machine;

void run(benchmark::State& state, Machine& m, const ChunkRef& main) {
  for (auto _ : state) {
    VmResult r = m.run(main);
    if (!r.ok()) {
      state.SkipWithError(r.error().message.c_str());
      return;
    }
    benchmark::DoNotOptimize(r);
  }
}

// mut i = 0; while i < n { i = i + 1 }; i
void BM_CountingLoop(benchmark::State& state) {
  Machine m;
  ChunkBuilder b;
  b.load(Value::integer(0));
  uint32_t n = static_cast<uint32_t>(b.constant(Value::integer(state.range(0))));
  b.label("top").jump(Op::CompareLocalConstJump, "out", {.x = pack_const_target(n, 0), .a = 0, .d = 0});
  b.op(Op::AddLocalImm, {.x = 0, .y = 1}).jump(Op::Jump, "top");
  b.label("out").op(Op::LoadLocal, {.x = 0}).ret();
  run(state, m, b.build());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CountingLoop)->Arg(10'000'000)->Unit(benchmark::kMillisecond);

// mut total = 0; mut i = 0
// while i < n { mut j = 0; while j < n { total = total + i * j % 7; j = j + 1 }; i = i + 1 }
void BM_NestedLoops(benchmark::State& state) {
  Machine m;
  ChunkBuilder b;
  b.load(Value::integer(0)).load(Value::integer(0));  // total, i
  uint32_t n = static_cast<uint32_t>(b.constant(Value::integer(state.range(0))));
  b.label("outer").jump(Op::CompareLocalConstJump, "done", {.x = pack_const_target(n, 0), .a = 0, .d = 1});
  b.load(Value::integer(0));  // j
  b.label("inner").jump(Op::CompareLocalConstJump, "inner_done", {.x = pack_const_target(n, 0), .a = 0, .d = 2});
  b.op(Op::LocalOpLocal, {.x = 1, .y = 2, .a = 2}).load(Value::integer(7)).op(Op::BinMod);
  b.op(Op::AddToLocal, {.x = 0}).op(Op::AddLocalImm, {.x = 2, .y = 1}).jump(Op::Jump, "inner");
  b.label("inner_done").op(Op::PopN, {.x = 1}).op(Op::AddLocalImm, {.x = 1, .y = 1}).jump(Op::Jump, "outer");
  b.label("done").op(Op::LoadLocal, {.x = 0}).ret();
  run(state, m, b.build());
  state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(0));
}
BENCHMARK(BM_NestedLoops)->Arg(3000)->Unit(benchmark::kMillisecond);

// fn fib(n) { if n < 2 { return n }; fib(n - 1) + fib(n - 2) }
void BM_Fib(benchmark::State& state) {
  ChunkBuilder f("fib");
  uint32_t two = static_cast<uint32_t>(f.constant(Value::integer(2)));
  f.jump(Op::CompareLocalConstJump, "recurse", {.x = pack_const_target(two, 0), .a = 0, .d = 0});
  f.op(Op::LoadLocal, {.x = 0}).ret();
  f.label("recurse").op(Op::LocalOpConst, {.x = 0, .y = f.constant(Value::integer(1)), .a = 1});
  f.op(Op::CallFunctionSlot, {.x = 0, .y = 1});
  f.op(Op::LocalOpConst, {.x = 0, .y = f.constant(Value::integer(2)), .a = 1});
  f.op(Op::CallFunctionSlot, {.x = 0, .y = 1}).op(Op::BinAdd).ret();
  Machine m;
  m.install({test::function("fib", {"n"}, f.build())});
  ChunkBuilder main;
  main.load(Value::integer(state.range(0))).op(Op::CallFunctionSlot, {.x = 0, .y = 1}).ret();
  run(state, m, main.build());
}
BENCHMARK(BM_Fib)->Arg(30)->Unit(benchmark::kMillisecond);

// A builtin called through its call site a million times.
void BM_NativeCalls(benchmark::State& state) {
  Machine m;
  m.builtin("inc", make_native_fn(
                       "inc",
                       [](Value* args, size_t, const EnvRef&) -> Expected<Value> {
                         return Value::integer(args[0].as_int() + 1);
                       },
                       1, false));
  ChunkBuilder b;
  b.raw().name_call_sites.emplace_back();
  b.load(Value::integer(0));
  uint32_t n = static_cast<uint32_t>(b.constant(Value::integer(state.range(0))));
  uint64_t name = b.constant(Value::string("inc"));
  b.label("top").jump(Op::CompareLocalConstJump, "out", {.x = pack_const_target(n, 0), .a = 0, .d = 0});
  b.op(Op::LoadLocal, {.x = 0}).op(Op::CallNameSite, {.x = 0, .y = name, .z = 1});
  b.op(Op::StoreLocal, {.x = 0}).jump(Op::Jump, "top");
  b.label("out").op(Op::LoadLocal, {.x = 0}).ret();
  run(state, m, b.build());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NativeCalls)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemo

BENCHMARK_MAIN();
