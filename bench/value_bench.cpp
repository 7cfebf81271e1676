// Micro-benchmarks of the value model's hot paths: operators, comparison, equality and
// copies, for ints, floats, strings and lists.
#include <benchmark/benchmark.h>

#include "runtime/binary_op.h"
#include "runtime/value_compare.h"

namespace vemo {
namespace {

// Times one value operation per iteration on operands that are built once, before the loop, so
// their construction is not measured. The operator cases all pass through binary_op, and their
// time includes making and destroying its result. The copy cases bypass it and time the copy
// constructor and destructor of Value alone. DoNotOptimize keeps the compiler from dropping
// results that nothing else reads.
void run_op(benchmark::State& state, BinaryOp op, const Value& a, const Value& b) {
  for (auto _ : state) {
    auto r = binary_op(op, a, b);
    benchmark::DoNotOptimize(r);
  }
}

void BM_AddInt(benchmark::State& s) { run_op(s, BinaryOp::Add, Value::integer(40), Value::integer(2)); }
void BM_AddFloat(benchmark::State& s) { run_op(s, BinaryOp::Add, Value::floating(4.5), Value::floating(2.25)); }
void BM_AddString(benchmark::State& s) { run_op(s, BinaryOp::Add, Value::string("hello, "), Value::string("world")); }
void BM_LtInt(benchmark::State& s) { run_op(s, BinaryOp::Lt, Value::integer(40), Value::integer(2)); }
void BM_LtFloat(benchmark::State& s) { run_op(s, BinaryOp::Lt, Value::floating(4.5), Value::floating(2.25)); }
// The words share "ap" and first differ at the third character.
void BM_LtString(benchmark::State& s) { run_op(s, BinaryOp::Lt, Value::string("apple"), Value::string("apricot")); }

// Holds 0 to n - 1, so two calls with the same n give equal lists that were built separately.
Value int_list(int n) {
  std::vector<Value> items;
  for (int i = 0; i < n; ++i) items.push_back(Value::integer(i));
  return Value::list(std::move(items));
}

void BM_EqInt(benchmark::State& s) { run_op(s, BinaryOp::Eq, Value::integer(40), Value::integer(40)); }
// Equal keys offer no early mismatch at which a comparison could stop.
void BM_EqString(benchmark::State& s) {
  run_op(s, BinaryOp::Eq, Value::string("a moderately long key"), Value::string("a moderately long key"));
}
void BM_EqList100(benchmark::State& s) { run_op(s, BinaryOp::Eq, int_list(100), int_list(100)); }
void BM_AddList100(benchmark::State& s) { run_op(s, BinaryOp::Add, int_list(100), int_list(100)); }

void BM_CopyInt(benchmark::State& state) {
  Value v = Value::integer(7);
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}
// The list stays alive in v throughout, while each copy dies inside its own timed iteration.
void BM_CopyList(benchmark::State& state) {
  Value v = int_list(10);
  for (auto _ : state) {
    Value c = v;
    benchmark::DoNotOptimize(c);
  }
}

BENCHMARK(BM_AddInt);
BENCHMARK(BM_AddFloat);
BENCHMARK(BM_AddString);
BENCHMARK(BM_LtInt);
BENCHMARK(BM_LtFloat);
BENCHMARK(BM_LtString);
BENCHMARK(BM_EqInt);
BENCHMARK(BM_EqString);
BENCHMARK(BM_EqList100);
BENCHMARK(BM_AddList100);
BENCHMARK(BM_CopyInt);
BENCHMARK(BM_CopyList);

}  // namespace
}  // namespace vemo

BENCHMARK_MAIN();
