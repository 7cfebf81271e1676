// tokens() on a text file, called as the engines call it: through the `NativeFn` that
// `register_builtins` binds. Prints the first call (which builds the tokenizer) and the
// best of several later calls. Run by bench/tokens.sh, which makes the text.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "runtime/builtins/registry.h"
#include "runtime/environment.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tokens_bench <text file> [runs]\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

  using namespace vemo;
  EnvRef scope = new_root_env();
  register_builtins(*scope);
  Value tokens = *get_variable(*scope, "tokens");
  auto call = [&] {
    Value arg = Value::string(text);
    auto r = tokens.as_native().func(&arg, 1, scope);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      std::exit(1);
    }
    return r->as_int();
  };

  auto start = std::chrono::steady_clock::now();
  int64_t count = call();
  const double first = seconds_since(start);
  double best = first;
  for (int i = 0; i < runs; ++i) {
    start = std::chrono::steady_clock::now();
    if (call() != count) return 1;
    best = std::min(best, seconds_since(start));
  }
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("vemo tokens(): %lld tokens in %.1f MB; first call %.3f s (builds the tokenizer), best %.3f s = %.1f MB/s\n",
              static_cast<long long>(count), mb, first, best, mb / best);
}
