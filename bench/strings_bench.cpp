// split, join, replace, upper and index_of on one large text, called as the engines call
// them: through the `NativeFn` that `register_builtins` binds. A plain program, so that
// bench/run_strings.sh can time CPython on the same file in the same run:
//   strings_bench <text file>     prints "<work> <best ms>" per line
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "builtin_globals.h"

namespace vemo {
namespace {

using bench::Globals;

// Best of `runs` runs in milliseconds; the result of each run is freed outside the timing.
double best_ms(const std::function<Value()>& work, int runs = 5) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    Value result = work();
    auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(end - start).count());
  }
  return best;
}

}  // namespace
}  // namespace vemo

int main(int argc, char** argv) {
  using namespace vemo;
  if (argc != 2) {
    std::fprintf(stderr, "usage: strings_bench <text file>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  Globals g;
  Value text = Value::string(buffer.str());
  Value comma = Value::string(","), wide = Value::string(";;"), needle = Value::string("needle in the haystack");
  Value pieces = g.call(g.fn("split"), {text, comma});

  Value split = g.fn("split"), join = g.fn("join"), replace = g.fn("replace"), upper = g.fn("upper"),
        index_of = g.fn("index_of");
  std::printf("split %.1f\n", best_ms([&] { return g.call(split, {text, comma}); }));
  std::printf("join %.1f\n", best_ms([&] { return g.call(join, {pieces, comma}); }));
  std::printf("replace %.1f\n", best_ms([&] { return g.call(replace, {text, comma, wide}); }));
  std::printf("upper %.1f\n", best_ms([&] { return g.call(upper, {text}); }));
  std::printf("find %.1f\n", best_ms([&] { return g.call(index_of, {text, needle}); }));
  return 0;
}
