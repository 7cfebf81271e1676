// The trace of AI calls (VEMO_TRACE: standard error or a JSON-lines file) and the
// response cache on disk (VEMO_AI_CACHE). Neither ever makes a call fail.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/thread_state.h"

namespace vemo {

struct TypeAnn;

using AiClock = std::chrono::steady_clock;

// One record per logical AI call.
struct AiTraceRecord {
  uint64_t id = 0;
  uint32_t line = 0;
  uint32_t col = 0;
  std::string provider;
  std::string model;
  bool mock = false;
  bool cached = false;
  bool typed = false;
  bool ok = false;
  std::string prompt;
  std::string response;
  uint64_t latency_ms = 0;
  uint32_t retries = 0;
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
  std::optional<std::string> failure;
};

// What the last attempt of a call used: token counts reported by the provider, and
// whether the mock or the response cache answered.
struct AiUsage {
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
  bool mock = false;
  bool cached = false;
};

// The next call id; the first is 1.
uint64_t next_ai_trace_id();

// Builds the record of one call (labels, latency, `typed` when a type was declared) and
// writes it with `ai_trace`.
void trace_ai_call(uint64_t id, uint32_t line, uint32_t col, std::string_view prompt, std::string_view response,
                   AiClock::time_point start, uint32_t retries, const std::optional<std::string>& failure,
                   const TypeAnn* type, const AiUsage& usage, bool ok);

// Whole milliseconds since `start`.
uint64_t ai_latency_ms(AiClock::time_point start);

// Writes one record to the current target.
void ai_trace(const AiTraceRecord& record);

struct TraceOff {};
struct TraceStderr {};
// A file is written only where the package that chose it (none: the program) may write.
struct TraceFile {
  std::string path;
  PackageContextRef chosen_by = {};
};
using TraceTarget = std::variant<TraceOff, TraceStderr, TraceFile>;
TraceTarget ai_trace_target();

// The text itself when it has at most `n` characters, else its first `n` and "…".
std::string truncate_with_ellipsis(std::string_view text, size_t n);

// "YYYY-MM-DDTHH:MM:SSZ", or with ".mmm" before the "Z", in UTC.
std::string utc_timestamp(bool with_millis);

// 64-bit FNV-1a as 16 lower-case hexadecimal digits.
std::string fnv1a64_hex(std::string_view bytes);

// The cache directory and the package that chose it: reading and writing it are judged
// against that package's grants, as the trace file is.
struct CacheDir {
  std::string path;
  PackageContextRef chosen_by = {};
};
std::optional<CacheDir> ai_cache_dir();
std::string ai_cache_path(std::string_view dir, std::string_view provider, std::string_view model,
                          std::string_view prompt);
std::optional<std::string> ai_cache_lookup(std::string_view provider, std::string_view model, std::string_view prompt);
void ai_cache_store(std::string_view provider, std::string_view model, std::string_view prompt,
                    std::string_view reply);

}  // namespace vemo
