// A global scope holding the builtins, for benchmarks that call builtins directly. A
// failing call ends the process with its message: a benchmark has nothing to measure
// after a wrong result.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "runtime/builtins/registry.h"
#include "runtime/environment.h"

namespace vemo::bench {

struct Globals {
  EnvRef scope = new_root_env();
  Globals() { register_builtins(*scope); }
  Value fn(std::string_view name) const { return *get_variable(*scope, name); }
  Value call(const Value& f, std::vector<Value> args) const {
    auto r = f.as_native().func(args.data(), args.size(), scope);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      std::exit(1);
    }
    return std::move(*r);
  }
};

}  // namespace vemo::bench
