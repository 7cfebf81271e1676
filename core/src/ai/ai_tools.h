// `ai ... using [tools]`: script functions the model may call while it answers. Each
// requested call runs on a worker thread of its own, all of a round's started at once; a
// round lets at most the parallel limit of them run their tools at the same time, and
// the process keeps at most `tool_thread_limit()` workers that earlier rounds abandoned
// at their time limit, so tools that hang cannot pile threads up.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/ai/ai_hooks.h"
#include "runtime/environment.h"
#include "runtime/outcome.h"
#include "runtime/thread_state.h"
#include "parser/ast.h"

namespace vemo {

struct ToolSpec {
  std::string name;
  std::vector<std::string> params;
  std::string description;  // the @tool("...") text
  Value function;
};

// The `using` operand resolved in `scope` to (name, value) pairs in list order: a list
// literal of bare names, each bound.
Outcome ai_using_tools(const EnvRef& scope, const Expr& operand, std::vector<std::pair<std::string, Value>>& out);

// The specs of resolved tools, or the error of the first one that is no @tool function.
Expected<std::vector<ToolSpec>> ai_tool_specs(const std::vector<std::pair<std::string, Value>>& tools);

// One compact JSON definition per spec: name, description and every parameter a string.
std::vector<std::string> ai_tool_definitions(const std::vector<ToolSpec>& specs);

// VEMO_AI_MAX_TOOL_ROUNDS (default 8), VEMO_AI_TOOL_TIMEOUT_MS (default 30000, 0: no
// limit), VEMO_MAX_PARALLEL (default: the processors available to the process).
uint32_t ai_tool_round_limit();
uint64_t ai_tool_timeout_ms();
uint64_t ai_tool_parallel_limit();

// A counting semaphore shared by one round's workers.
struct ToolPermits {
  explicit ToolPermits(uint64_t n) : free(n) {}
  std::mutex lock;
  std::condition_variable released;
  uint64_t free;
};

// A one-shot channel carrying one call's result text to the loop.
struct ToolResultSlot {
  std::mutex lock;
  std::condition_variable arrived;
  std::optional<std::string> text;
  bool finished = false;  // the worker is done, whether it sent or not
};

// The body of one tool worker thread: waits for a permit, runs the tool on `scope` under
// `cancel`, gives the permit back and sends the result text.
void ai_tool_worker(const std::shared_ptr<ToolResultSlot>& result, const std::string& arguments,
                    const std::string& name, const std::optional<ToolSpec>& spec,
                    const std::shared_ptr<ToolPermits>& permits, const EnvRef& scope, const CancelToken& cancel);

// Runs one round's calls and returns their result texts in call order; none when
// `loop_cancel` was set while waiting (every pending call is then cancelled).
std::optional<std::vector<std::string>> run_tool_round(const std::vector<ToolCall>& calls,
                                                       const std::vector<ToolSpec>& specs, const EnvRef& scope,
                                                       const CancelToken& loop_cancel);

// Abandoned tool workers still running at most in the process (64). While there are
// that many, a new call waits for one to end until its round's time limit, then fails
// as its result text.
uint64_t tool_thread_limit();
void set_tool_thread_limit_for_testing(uint64_t limit);  // 0: back to the default
uint64_t live_tool_threads();
uint64_t abandoned_tool_threads();

}  // namespace vemo
