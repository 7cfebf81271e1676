// Running a function on a thread of its own with a given stack size: script evaluation
// recurses on the native stack, so it runs on a thread with room for deep recursion.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace vemo {

inline constexpr size_t kEvaluationStackBytes = size_t{256} << 20;

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it; its result.
// Falls back to the calling thread when no such thread can be started.
int run_on_stack_thread(size_t stack_bytes, const std::function<int()>& fn);

// The same without the fallback: 0 once `fn` ran on its own thread (its result in
// `result`), else the error number of the thread that could not be started.
int start_stack_thread(size_t stack_bytes, const std::function<int()>& fn, int& result);

// Runs `fn` on the calling thread over a stack of `stack_bytes` mapped for it, and comes
// back once it returns: the deep stack of a thread of its own without a second thread,
// its start or the hand-overs to it and back. An exception `fn` throws is thrown again
// here. 0, else the error number when the stack cannot be mapped (`fn` then never ran).
int run_on_own_stack(size_t stack_bytes, const std::function<void()>& fn);

// Starts `fn` on a detached thread named `name` (the system keeps the first 15 bytes;
// an empty name leaves the one it inherits) with a stack of `stack_bytes`, or the
// system's default when 0. 0 once started, else the error number; `fn` is then dropped
// without running.
int start_detached_thread(size_t stack_bytes, const char* name, std::function<void()> fn);

}  // namespace vemo
