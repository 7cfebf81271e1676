/*
 * Hands out ids for AI calls and answers the trace and cache functions with fixed results. Trace
 * records are discarded and the target is TraceOff. A cache lookup finds nothing and a store keeps
 * nothing, so callers go on as after a cache miss.
 */
#include "interpreter/ai/ai_trace.h"

#include <atomic>

namespace vemo {
namespace {

std::atomic<uint64_t> AI_TRACE_SEQ{0};

}  // namespace

// fetch_add returns the old count, so the first id is 1. Relaxed order is enough because only the
// count itself is shared.
uint64_t next_ai_trace_id() { return AI_TRACE_SEQ.fetch_add(1, std::memory_order_relaxed) + 1; }

void trace_ai_call(uint64_t, uint32_t, uint32_t, std::string_view, std::string_view, AiClock::time_point, uint32_t,
                   const std::optional<std::string>&, const TypeAnn*, const AiUsage&, bool) {}

void ai_trace(const AiTraceRecord&) {}

TraceTarget ai_trace_target() { return TraceOff{}; }

std::string truncate_with_ellipsis(std::string_view text, size_t) { return std::string(text); }

std::string utc_timestamp(bool) { return {}; }

std::string fnv1a64_hex(std::string_view) { return {}; }

std::optional<std::string> ai_cache_dir() { return std::nullopt; }

std::string ai_cache_path(std::string_view dir, std::string_view, std::string_view, std::string_view) {
  return std::string(dir);
}

std::optional<std::string> ai_cache_lookup(std::string_view, std::string_view, std::string_view) {
  return std::nullopt;
}

void ai_cache_store(std::string_view, std::string_view, std::string_view, std::string_view) {}

}  // namespace vemo
