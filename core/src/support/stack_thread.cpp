#include "support/stack_thread.h"

#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "support/native_stack.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace vemo {
namespace {

struct Job {
  const std::function<int()>* fn;
  int result = 0;
};

void* run_job(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->result = (*job->fn)();
  return nullptr;
}

struct Detached {
  std::string name;
  std::function<void()> fn;
};

void* run_detached(void* arg) {
  std::unique_ptr<Detached> job(static_cast<Detached*>(arg));
  // The system refuses names longer than 15 bytes: keep their head.
  if (!job->name.empty()) {
    std::string shown = job->name.substr(0, 15);
    pthread_setname_np(pthread_self(), shown.c_str());
  }
  job->fn();
  return nullptr;
}

struct OwnStack {
  const std::function<void()>* fn;
  std::exception_ptr fault;
  // The address sanitizer follows the switch to the new stack and back.
  void* fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
};

void run_own_stack_job(void* arg) {
  auto* job = static_cast<OwnStack*>(arg);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(nullptr, &job->caller_bottom, &job->caller_size);
#endif
  try {
    (*job->fn)();
  } catch (...) {
    job->fault = std::current_exception();
  }
#if defined(__SANITIZE_ADDRESS__)
  // This stack is left for good: nothing of it is kept.
  __sanitizer_start_switch_fiber(nullptr, job->caller_bottom, job->caller_size);
#endif
}

#if defined(__SANITIZE_ADDRESS__)
// From this frame to the top of the thread's stack.
std::pair<void*, size_t> caller_stack_from_here() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {nullptr, 0};
  void* addr = nullptr;
  size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &addr, &size) == 0;
  pthread_attr_destroy(&attr);
  if (!known) return {nullptr, 0};
  char here = 0;
  const auto low = reinterpret_cast<uintptr_t>(&here) & ~uintptr_t{4095};
  const auto top = reinterpret_cast<uintptr_t>(addr) + size;
  if (low < reinterpret_cast<uintptr_t>(addr) || low >= top) return {nullptr, 0};
  return {reinterpret_cast<void*>(low), top - low};
}
#endif

}  // namespace

#if defined(__x86_64__)
// entry(arg) with the stack pointer at `top` (16-byte aligned), back on the caller's stack
// once it returns. Neither the signal mask nor anything else is saved: two instructions
// where swapcontext made two system calls, and nothing the sanitizers intercept.
extern "C" void vemo_call_on_stack(void* arg, void (*entry)(void*), void* top);
// In a section of its own, as the compiler puts each function, for the linker to place.
asm(R"(
  .pushsection .text.vemo_call_on_stack, "ax", @progbits
  .globl vemo_call_on_stack
  .type vemo_call_on_stack, @function
vemo_call_on_stack:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  movq %rdx, %rsp
  callq *%rsi
  movq %rbp, %rsp
  popq %rbp
  .cfi_def_cfa %rsp, 8
  ret
  .cfi_endproc
  .size vemo_call_on_stack, .-vemo_call_on_stack
  .popsection
)");

namespace {
void call_on_stack(void (*entry)(void*), void* arg, char* base, size_t bytes) {
  vemo_call_on_stack(arg, entry, base + (bytes & ~size_t{15}));
}
}  // namespace
#else
namespace {
struct ContextCall {
  void (*entry)(void*);
  void* arg;
};

// makecontext passes int arguments only: the call's address comes in two halves.
void run_context_call(unsigned high, unsigned low) {
  auto* call = reinterpret_cast<ContextCall*>((static_cast<uintptr_t>(high) << 32) | low);
  call->entry(call->arg);
}

void call_on_stack(void (*entry)(void*), void* arg, char* base, size_t bytes) {
  ContextCall call{entry, arg};
  ucontext_t caller;
  ucontext_t there;
  ::getcontext(&there);
  there.uc_stack.ss_sp = base;
  there.uc_stack.ss_size = bytes;
  there.uc_link = &caller;
  const auto address = reinterpret_cast<uintptr_t>(&call);
  ::makecontext(&there, reinterpret_cast<void (*)()>(run_context_call), 2, static_cast<unsigned>(address >> 32),
                static_cast<unsigned>(address & 0xFFFFFFFFu));
  ::swapcontext(&caller, &there);
}
}  // namespace
#endif

namespace {

// One stack given back is kept, guard and all, for the next run over a stack of its size:
// unmapping it costs a flush of the address space that the process's exit does without,
// and most processes make one run and end.
struct SpareStack {
  std::mutex lock;
  void* map = nullptr;
  size_t bytes = 0;
};
constinit SpareStack spare_stack;

void* take_spare_stack(size_t bytes) {
  std::lock_guard hold(spare_stack.lock);
  if (spare_stack.map == nullptr || spare_stack.bytes != bytes) return nullptr;
  return std::exchange(spare_stack.map, nullptr);
}

void give_back_stack(void* map, size_t bytes) {
  {
    std::lock_guard hold(spare_stack.lock);
    if (spare_stack.map == nullptr) {
      spare_stack.map = map;
      spare_stack.bytes = bytes;
      return;
    }
  }
  ::munmap(map, bytes);
}

// A stack of `bytes` whose lowest page is the guard an overflow runs into; null with
// errno set when it cannot be made.
void* map_stack(size_t bytes, size_t page) {
  if (void* spare = take_spare_stack(bytes)) return spare;
  void* map = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                     -1, 0);
  if (map == MAP_FAILED) return nullptr;
  if (::mprotect(map, page, PROT_NONE) != 0) {
    const int err = errno;
    ::munmap(map, bytes);
    errno = err;
    return nullptr;
  }
  return map;
}

}  // namespace

int run_on_own_stack(size_t stack_bytes, const std::function<void()>& fn) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t bytes = (stack_bytes + page - 1) / page * page + page;
  void* map = map_stack(bytes, page);
  if (map == nullptr) return errno;
  auto* base = static_cast<char*>(map);
  OwnStack job{&fn, nullptr};
  const uintptr_t low_before = native_stack_detail::low;
  const uintptr_t top_before = native_stack_detail::top;
  native_stack_detail::low = reinterpret_cast<uintptr_t>(base + page);
  native_stack_detail::top = reinterpret_cast<uintptr_t>(base + bytes);
#if defined(__SANITIZE_ADDRESS__)
  // The leak checker scans only the stack the thread runs on: the callers' frames left
  // behind (main's locals, when os.exit ends the process from the own stack) stay roots.
  const auto [left_low, left_bytes] = caller_stack_from_here();
  if (left_bytes != 0) __lsan_register_root_region(left_low, left_bytes);
  __sanitizer_start_switch_fiber(&job.fake_stack, base + page, bytes - page);
#endif
  call_on_stack(run_own_stack_job, &job, base, bytes);
#if defined(__SANITIZE_ADDRESS__)
  __sanitizer_finish_switch_fiber(job.fake_stack, nullptr, nullptr);
  if (left_bytes != 0) __lsan_unregister_root_region(left_low, left_bytes);
#endif
  native_stack_detail::low = low_before;
  native_stack_detail::top = top_before;
  give_back_stack(map, bytes);
  if (job.fault) std::rethrow_exception(job.fault);
  return 0;
}

int start_detached_thread(size_t stack_bytes, const char* name, std::function<void()> fn) {
  auto job = std::make_unique<Detached>(Detached{name, std::move(fn)});
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) return err;
  if (stack_bytes != 0) err = pthread_attr_setstacksize(&attr, stack_bytes);
  if (err == 0) err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, run_detached, job.get());
  pthread_attr_destroy(&attr);
  if (err == 0) job.release();
  return err;
}

int start_stack_thread(size_t stack_bytes, const std::function<int()>& fn, int& result) {
  Job job{&fn};
  pthread_attr_t attr;
  int err = pthread_attr_init(&attr);
  if (err != 0) return err;
  pthread_t thread;
  err = pthread_attr_setstacksize(&attr, stack_bytes);
  if (err == 0) err = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) return err;
  pthread_join(thread, nullptr);
  result = job.result;
  return 0;
}

int run_on_stack_thread(size_t stack_bytes, const std::function<int()>& fn) {
  Job job{&fn};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fn();
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return fn();
  pthread_join(thread, nullptr);
  return job.result;
}

}  // namespace vemo
