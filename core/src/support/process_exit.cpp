#include "support/process_exit.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vemo {
namespace {

struct ExitHooks {
  std::mutex lock;
  std::vector<ExitHook> hooks;
};

ExitHooks& exit_hooks() {
  // Never destroyed: a thread may exit while static destructors of others run.
  static ExitHooks* h = new ExitHooks;
  return *h;
}

std::atomic<bool> exiting{false};

}  // namespace

void add_exit_hook(ExitHook hook) {
  ExitHooks& h = exit_hooks();
  std::lock_guard guard(h.lock);
  h.hooks.push_back(hook);
}

void exit_process(int status) {
  // A second caller (another thread exiting at the same moment) waits for the first.
  if (exiting.exchange(true)) {
    for (;;) ::pause();
  }
  std::vector<ExitHook> hooks;
  {
    ExitHooks& h = exit_hooks();
    std::lock_guard guard(h.lock);
    hooks = h.hooks;
  }
  for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) (*it)();
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // _exit skips the sanitizer's own check at exit: run it here, so leaks still fail tests.
  __lsan_do_leak_check();
#endif
  ::_exit(status);
}

}  // namespace vemo
