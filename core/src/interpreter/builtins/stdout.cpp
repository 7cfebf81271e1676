#include "interpreter/builtins/stdout.h"

#include <cstdio>
#include <mutex>

namespace vemo {

void write_stdout(std::string_view text) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace vemo
