// The collection builtins on a million elements and json_decode on a 50 MB document,
// called as the engines call them: through the `NativeFn` that `register_builtins`
// binds. The callbacks of map and filter are builtins, as in the peers' versions.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "builtin_globals.h"
#include "tree/tree_walker.h"
#include "lexer/lexer.h"
#include "parser/parser.h"

namespace vemo {
namespace {

using bench::Globals;

Value random_ints(size_t n) {
  std::mt19937_64 rng(42);
  std::vector<Value> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) items.push_back(Value::integer(static_cast<int64_t>(rng() % 1000000000)));
  return Value::list(std::move(items));
}

// `sort(xs)` where xs keeps its own reference, so the builtin copies, like sorted().
void BM_SortInts(benchmark::State& state) {
  Globals g;
  Value sort = g.fn("sort");
  Value xs = random_ints(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(g.call(sort, {xs}));
}
BENCHMARK(BM_SortInts)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_MapString(benchmark::State& state) {
  Globals g;
  Value map = g.fn("map"), string = g.fn("string");
  Value xs = random_ints(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(g.call(map, {xs, string}));
}
BENCHMARK(BM_MapString)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_FilterBool(benchmark::State& state) {
  Globals g;
  Value filter = g.fn("filter"), to_bool = g.fn("bool");
  std::vector<Value> items;
  for (int64_t i = 0; i < state.range(0); ++i) items.push_back(Value::integer(i % 3));
  Value xs = Value::list(std::move(items));
  for (auto _ : state) benchmark::DoNotOptimize(g.call(filter, {xs, to_bool}));
}
BENCHMARK(BM_FilterBool)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// A closure of the tree-walking evaluator, made by running `let f = <source>`.
struct ScriptFunction {
  Globals& g;
  std::shared_ptr<const std::vector<Stmt>> program;
  Value f;
  ScriptFunction(Globals& globals, const std::string& source) : g(globals) {
    Lexer lexer("let f = " + source);
    auto tokens = tokenize(lexer);
    auto parsed = parse_program(tokens.value());
    program = std::make_shared<const std::vector<Stmt>>(std::move(parsed).value());
    Evaluator ev = new_evaluator(g.scope);
    ev.tree = program;
    if (!exec_statement(ev, *program).is_value()) std::abort();
    f = *get_variable(*g.scope, "f");
  }
};

void BM_MapScript(benchmark::State& state) {
  Globals g;
  ScriptFunction twice(g, "fn(x) x * 2");
  Value map = g.fn("map");
  Value xs = random_ints(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(g.call(map, {xs, twice.f}));
}
BENCHMARK(BM_MapScript)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_FilterScript(benchmark::State& state) {
  Globals g;
  ScriptFunction even(g, "fn(x) x % 2 == 0");
  Value filter = g.fn("filter");
  Value xs = random_ints(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(g.call(filter, {xs, even.f}));
}
BENCHMARK(BM_FilterScript)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Records of mixed fields, the shape of an API dump; peers/json_decode.py builds the same.
std::string json_document(size_t target_bytes) {
  std::string out = "[";
  for (size_t i = 0; out.size() < target_bytes; ++i) {
    if (i) out += ",";
    out += "{\"id\":" + std::to_string(i) + ",\"name\":\"user " + std::to_string(i) +
           "\",\"score\":" + std::to_string(i % 1000) + "." + std::to_string(i % 7) +
           ",\"active\":" + (i % 2 ? "true" : "false") + ",\"tags\":[\"a\",\"b\\u00e9\",null],\"note\":\"line\\nbreak\"}";
  }
  return out + "]";
}

void BM_JsonDecode(benchmark::State& state) {
  Globals g;
  Value decode = g.fn("json_decode");
  Value text = Value::string(json_document(static_cast<size_t>(state.range(0)) << 20));
  for (auto _ : state) benchmark::DoNotOptimize(g.call(decode, {text}));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.as_string().size()));
}
BENCHMARK(BM_JsonDecode)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vemo

BENCHMARK_MAIN();
