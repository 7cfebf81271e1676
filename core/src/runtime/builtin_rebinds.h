// How many times a builtin binding, or any binding holding a native function, has been
// replaced, process-wide. Whatever caches a native found by name holds it only while
// this count stays the same.
#pragma once

#include <atomic>
#include <cstdint>

namespace vemo {

inline std::atomic<uint64_t> g_builtin_rebinds{0};

inline uint64_t builtin_rebinds() { return g_builtin_rebinds.load(std::memory_order_acquire); }
inline void note_builtin_rebound() { g_builtin_rebinds.fetch_add(1, std::memory_order_acq_rel); }

}  // namespace vemo
