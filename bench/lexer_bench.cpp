// Lexing throughput on a generated script that mixes the common token kinds; the
// "lines/s" counter is the figure to compare with the front end's target.
#include <benchmark/benchmark.h>

#include <string>

#include "lexer/lexer.h"

namespace vemo {
namespace {

std::string generated_script(int units) {
  const std::string unit =
      "## Adds the numbers and reports them.\n"
      "fn add(a, b) {\n"
      "  let total = a + b * 2 # doubled\n"
      "  if total >= 100 and not done { return total |> clamp(0, 1_000) }\n"
      "  let name = \"hello {user.name}, you owe {amount}\"\n"
      "  let price = 2.50m\n"
      "  let items = [1, 2, 3, 4.5, 'x', r\"c:\\dir\", b\"\\x41\"]\n"
      "  for (k, v) in items { print(k, v) }\n"
      "  match total { 0 => \"zero\", n when n > 1 => \"many\", _ => \"one\" }\n"
      "}\n";
  std::string source;
  for (int i = 0; i < units; ++i) source += unit;
  return source;
}

void BM_Tokenize(benchmark::State& state) {
  const std::string source = generated_script(static_cast<int>(state.range(0)));
  const double lines = static_cast<double>(state.range(0)) * 10;
  for (auto _ : state) {
    Lexer lexer(source);
    auto result = tokenize(lexer);
    benchmark::DoNotOptimize(result);
  }
  state.counters["lines/s"] =
      benchmark::Counter(lines, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Tokenize)->Arg(100)->Arg(2000);

}  // namespace
}  // namespace vemo

BENCHMARK_MAIN();
