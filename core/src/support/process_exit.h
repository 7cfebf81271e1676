#pragma once

namespace vemo {

// Work that must happen however the process ends: restoring the terminal, flushing
// buffered output. Hooks run once, newest first.
using ExitHook = void (*)();
void add_exit_hook(ExitHook hook);

// The one way out of the process once threads may be running: runs the hooks, flushes
// the C streams and ends without static destructors, which other threads could still
// be using.
[[noreturn]] void exit_process(int status);

}  // namespace vemo
