// The check before every run: time of analyze_file over generated scripts of 1,000 and
// 10,000 lines, to show the cost stays small and grows linearly with the script.
// Usage: analysis_bench [rounds] [units of ten lines, else 100 and 1000]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analyze.h"

namespace {

// Ten lines per unit: a function with parameters, locals, a loop, a match, calls of
// builtins and of another top-level function, and a top-level call.
std::string generated_script(int units) {
  std::string source = "import std.string\nlet limit = 10\n";
  for (int i = 0; i < units; ++i) {
    const std::string n = std::to_string(i);
    source += "fn step" + n + "(items, scale = 2) {\n";
    source += "  let mut total = 0\n";
    source += "  for x in items { total = total + x * scale }\n";
    source += "  let label = match total { 0 => \"zero\", n when n > limit => \"many\", _ => \"some\" }\n";
    source += "  let shown = string.upper(label) + \" total\"\n";
    source += "  if len(shown) > 3 { print(shown) }\n";
    source += "  [total, map(items, fn(v) v + 1) |> len]\n";
    source += "}\n";
    source += "let r" + n + " = step" + n + "([1, 2, 3])\n";
    source += "print(r" + n + ")\n";
  }
  return source;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Keep freed memory in the process, as parse_bench does: first touches of fresh pages
  // cost more than the analysis itself on some hosts.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  // The builtin tables are built once per process; the first analysis pays for them.
  {
    const auto start = std::chrono::steady_clock::now();
    auto warm = vemo::analyze_file("print(1)\n", std::nullopt);
    (void)warm;
    std::printf("first analysis (builds the builtin tables): %.2f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::vector<int> sizes = {100, 1000};
  if (argc > 2) sizes = {std::max(1, std::atoi(argv[2]))};
  for (int units : sizes) {
    const std::string source = generated_script(units);
    const long lines = std::count(source.begin(), source.end(), '\n');
    std::vector<double> times;
    size_t findings = 0;
    for (int r = 0; r < rounds; ++r) {
      const auto start = std::chrono::steady_clock::now();
      auto result = vemo::analyze_file(source, std::nullopt);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (!result.ok()) {
        std::fprintf(stderr, "analysis failed: %s\n", result.error().c_str());
        return 1;
      }
      findings = result->size();
    }
    std::printf("%6ld lines: median %.2f ms, best %.2f ms (%zu findings)\n", lines, median(times),
                *std::min_element(times.begin(), times.end()), findings);
  }
  return 0;
}
