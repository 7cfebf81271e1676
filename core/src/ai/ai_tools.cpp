// The tool loop of `ai ... using`: the mock that calls the tools a prompt names, and the
// live loop that lets the model call them on worker threads, round after round.
#include "ai/ai_tools.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "runtime/ai/ai_trace.h"
#include "runtime/ai/ai_typed.h"
#include "ai/eval_ai.h"
#include "runtime/ai/json_tree.h"
#include "runtime/builtins/json_codec.h"
#include "runtime/engine_calls.h"
#include "runtime/function_value.h"
#include "runtime/vm_function_value.h"
#include "runtime/value_text.h"
#include "support/env.h"
#include "support/files.h"
#include "support/stack_thread.h"
#include "support/utf8.h"

namespace vemo {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kUsingNeedsNames = "ai `using` needs a list of function names, e.g. using [weather, docs]";
constexpr uint64_t kDefaultToolThreadLimit = 64;
// How often a wait that a cancelled task must leave looks at its flag.
constexpr auto kCancelSlice = std::chrono::milliseconds(10);

// An unsigned setting: unset, not Unicode or not a number gives none.
std::optional<uint64_t> unsigned_setting(const char* name) {
  auto text = env_get(name);
  if (!text.ok() || !*text || !utf8_valid(**text)) return std::nullopt;
  return parse_unsigned_decimal(**text);
}

// Counts the processors in the affinity mask, so a process pinned to 2 of 16 gets 2. If the mask
// can't be read, the hardware count is used, and 8 when that is unknown (0).
uint64_t available_processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint64_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 8;
}

// The process's tool threads: those alive, and among them those abandoned, whose round
// stopped waiting for them at its time limit. Only abandoned ones are bounded: a round
// starts all of its own calls, however many, but tools that hang past their limit round
// after round cannot pile threads up.
struct ToolThreads {
  std::mutex lock;
  std::condition_variable freed;
  uint64_t live = 0;
  uint64_t abandoned = 0;
  // 0 stands for the default. It is atomic because take_tool_thread reads it while holding `lock`,
  // and other callers read it without.
  std::atomic<uint64_t> limit{0};
};

ToolThreads& tool_threads() {
  static ToolThreads* threads = new ToolThreads;  // workers may outlive static destructors
  return *threads;
}

// One worker's standing, under the lock of `tool_threads()`.
struct ToolThreadState {
  bool done = false;
  bool abandoned = false;
};

// Marks the worker done and takes it out of both counts under one lock, so it can't race with
// abandon_tool_thread. If the worker was abandoned first, the +1 made there is undone here; if it
// ends first, `done` makes the later abandon a no-op.
void end_tool_thread(ToolThreadState& state) {
  ToolThreads& t = tool_threads();
  {
    std::lock_guard guard(t.lock);
    --t.live;
    state.done = true;
    if (state.abandoned) --t.abandoned;
  }
  t.freed.notify_all();
}

// The round stops waiting for a worker that is still running.
void abandon_tool_thread(ToolThreadState& state) {
  ToolThreads& t = tool_threads();
  std::lock_guard guard(t.lock);
  if (state.done || state.abandoned) return;
  state.abandoned = true;
  ++t.abandoned;
}

enum class SlotWait { Got, TimedOut, Cancelled };

// Starts counting one more tool thread; while earlier rounds have abandoned the limit of
// them, waits for one to end until `deadline` (none: without end), watching the loop's
// own cancellation.
SlotWait take_tool_thread(std::optional<Clock::time_point> deadline, const CancelToken& cancel) {
  ToolThreads& t = tool_threads();
  std::unique_lock lock(t.lock);
  for (;;) {
    // Compares the abandoned count, not the live one. With the default of 64, a round starts its
    // calls freely while 63 abandoned workers remain, and waits at 64.
    if (t.abandoned < tool_thread_limit()) {
      ++t.live;
      return SlotWait::Got;
    }
    if (cancel_requested(cancel)) return SlotWait::Cancelled;
    // Setting a cancel flag doesn't signal `freed`, so the wait is cut into slices of 10 ms and
    // the flag is read between them. A deadline 4 ms away shortens the slice to 4 ms.
    Clock::time_point until = Clock::now() + kCancelSlice;
    if (deadline) {
      if (Clock::now() >= *deadline) return SlotWait::TimedOut;
      until = std::min(until, *deadline);
    }
    t.freed.wait_until(lock, until);
  }
}

// `finished` is set even when there is no text, because the waiting loop watches that flag;
// without it a tool that threw would look as if it were still running.
void send_result(ToolResultSlot& slot, std::optional<std::string> text) {
  {
    std::lock_guard guard(slot.lock);
    slot.text = std::move(text);
    slot.finished = true;
  }
  slot.arrived.notify_all();
}

// Takes a permit; gives up when the call is cancelled meanwhile.
bool take_permit(ToolPermits& permits, const CancelToken& cancel) {
  std::unique_lock lock(permits.lock);
  while (permits.free == 0) {
    if (cancel_requested(cancel)) return false;
    // The cancel flag doesn't signal this condition variable either, hence the timed wait.
    permits.released.wait_for(lock, kCancelSlice);
  }
  --permits.free;
  return true;
}

void give_permit(ToolPermits& permits) {
  {
    std::lock_guard guard(permits.lock);
    ++permits.free;
  }
  // One permit lets in one worker, so waking a single waiter is enough.
  permits.released.notify_one();
}

// Matches the model's JSON arguments to parameters by name and returns them in parameter order. A
// missing member becomes null, and members that name no parameter are ignored: for parameters city
// and unit, {"unit": "C", "x": 1} gives null and "C". Text that is not a JSON object makes all
// arguments null.
std::vector<Value> tool_arguments(const std::string& arguments, const std::vector<std::string>& params) {
  auto json = parse_json_tree(arguments);
  const JsonValue::Object* object = json ? json->as_object() : nullptr;
  std::vector<Value> args;
  args.reserve(params.size());
  for (const std::string& param : params) {
    const JsonValue* member = object ? json->find(param) : nullptr;
    args.push_back(member ? json_to_value(*member) : Value::null());
  }
  return args;
}

// Turns each way a call can end into text for the model: a value as JSON, an error or a
// cancellation as a line starting with "error: ". A failing tool therefore doesn't end the loop;
// the model reads the failure and can react to it.
std::string tool_text(const ToolSpec& spec, const std::string& arguments, const EnvRef& scope,
                      const CancelToken& cancel) {
  CancelTokenGuard guard(cancel);
  std::vector<Value> args = tool_arguments(arguments, spec.params);
  // Several calls of one round may name the same tool and run at the same time, so each works with
  // its own clone of the function value.
  Outcome o = call_value(CallContext{scope, cancel, current_in_task()}, clone_value(spec.function), args, {},
                         StackFrame{"<tool>", 0, 0});
  if (o.is_value()) return value_to_json_text(o.value());
  Signal s = o.take_signal();
  switch (s.kind()) {
    case Signal::Kind::Error: return "error: " + s.err().message;
    case Signal::Kind::Cancelled: return "error: tool cancelled (timed out)";
    default: return "error: " + control_flow_error(std::move(s));
  }
}

std::string comma_joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

Outcome from_expected(Expected<Value> r) {
  if (!r) return error_outcome(std::move(r).error());
  return std::move(r).value();
}

// Without a provider: every tool whose name the prompt holds is called with the prompt.
Outcome mock_tool_loop(const AiSite& site, const std::string& prompt, const TypeAnn* type,
                       const std::vector<ToolSpec>& specs, uint32_t line, uint32_t col) {
  const AiClock::time_point start = AiClock::now();
  std::vector<std::string> called;
  Value last;
  for (const ToolSpec& spec : specs) {
    // A plain substring test: a tool named "doc" is also called for a prompt that says "docs".
    if (prompt.find(spec.name) == std::string::npos) continue;
    std::vector<Value> args;
    // Only the first parameter receives the prompt; a function without parameters is called with
    // no arguments.
    if (!spec.params.empty()) args.push_back(Value::string(prompt));
    Outcome o = call_value(site.call(), spec.function, args, {}, StackFrame{spec.name, line, col, site.file});
    // The first tool that doesn't return a value ends the mock run with its own outcome, and the
    // later ones are not called.
    if (!o.is_value()) return o;
    last = o.take_value();
    called.push_back(spec.name);
  }
  // No tool was named, so the prompt is answered like a plain `ai` call.
  if (called.empty()) {
    return from_expected(ai_typed_call(prompt, prompt, type, std::nullopt, line, col, *site.scope, true));
  }
  trace_ai_call(next_ai_trace_id(), line, col, prompt, "mock tools invoked: " + comma_joined(called), start, 0,
                std::nullopt, type, AiUsage{std::nullopt, std::nullopt, true, false}, true);
  if (!type) return last;
  // The last tool's value stands in for the model's reply: it is turned into JSON and decoded
  // against the type. If its JSON text doesn't parse, its display text is used as a JSON string.
  auto json = parse_json_tree(value_to_json_text(last));
  JsonValue j = json ? std::move(*json) : JsonValue::string(display_value(last));
  return decode_typed_reply(*site.scope, j, *type);
}

// Sends the whole conversation each time and acts on the reply. Text is read as the final answer,
// while tool calls are run and their results appended for the next request. It ends with a fitting
// answer, a failed request, a spent budget, a cancellation, too many misfits or the round limit.
Outcome live_tool_loop(const AiSite& site, const std::string& prompt, const TypeAnn* type,
                       const std::vector<ToolSpec>& specs, uint32_t line, uint32_t col) {
  const std::vector<std::string> definitions = ai_tool_definitions(specs);
  std::string first = prompt;
  if (type) {
    first += "\n\nWhen you have the final answer, respond with ONLY valid JSON. Schema: " +
             type_json_schema(*site.scope, *type, 0);
  }
  std::vector<ChatMessage> conversation;
  conversation.push_back(ChatMessage{ChatMessage::User{std::move(first)}});
  const uint32_t rounds = ai_tool_round_limit();
  const uint32_t max_retries = ai_max_retries();
  uint32_t answers = 0;  // final answers read; one that does not fit is asked for again
  std::optional<std::string> last_failure;
  // The header has no increment because only tool rounds count; asking again for a misfit is
  // bounded by `max_retries`. With 8 rounds and 2 retries there are at most 10 requests. The
  // answer has to come after at most 7 tool rounds, since the 8th ends the loop.
  for (uint32_t round = 0; round < rounds;) {
    // Checked before each request, so repeated answers use up the budget as well as tool rounds.
    if (auto allowed = ai_call_budget(); !allowed) return error_outcome(std::move(allowed).error());
    const AiClock::time_point start = AiClock::now();
    const AiProviderHooks* hooks = ai_provider_hooks();
    Expected<ToolChatReply> reply = (hooks && hooks->ai_chat_tools)
                                        ? hooks->ai_chat_tools(conversation, definitions)
                                        : Expected<ToolChatReply>(error_text(ai_no_provider_table_text()));
    if (!reply) {
      std::string failure = std::move(reply).error();
      trace_ai_call(next_ai_trace_id(), line, col, prompt, "", start, 0, failure, type, AiUsage{}, false);
      return error_outcome(std::move(failure));
    }
    if (auto* text = std::get_if<std::string>(&reply->reply)) {
      ++answers;
      TypedReply read = read_typed_reply(*site.scope, *text, type);
      // `answers` already includes this one. With 2 retries, a faulty first and second answer are
      // asked for again, and the third falls through to the check below, where only `fits`
      // decides.
      if (read.fault && answers <= max_retries) {
        trace_ai_call(next_ai_trace_id(), line, col, prompt, *text, start, answers - 1, read.fault, type, AiUsage{},
                      true);
        // The rejected answer goes in before the feedback, so the model sees what the complaint
        // refers to.
        conversation.push_back(ChatMessage{ChatMessage::Assistant{*text}});
        conversation.push_back(ChatMessage{ChatMessage::User{ai_retry_feedback(*read.fault)}});
        last_failure = std::move(read.fault);
        continue;
      }
      // Dereferences `type`, so this relies on read_typed_reply reporting an untyped answer as
      // fitting.
      if (!read.fits) {
        std::string failure = ai_misfit_error(*type, read.misfit, answers);
        trace_ai_call(next_ai_trace_id(), line, col, prompt, "", start, answers - 1, failure, type, AiUsage{}, false);
        return error_outcome(std::move(failure));
      }
      // A success after retries is traced with the fault that caused the last one; `answers - 1`
      // is the number of retries, 0 for a first answer that fits.
      trace_ai_call(next_ai_trace_id(), line, col, prompt, *text, start, answers - 1, last_failure, type, AiUsage{},
                    true);
      return std::move(read.value);
    }
    auto& calls = std::get<std::vector<ToolCall>>(reply->reply);
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const ToolCall& c : calls) names.push_back(c.name);
    trace_ai_call(next_ai_trace_id(), line, col, prompt, "tool_calls: " + comma_joined(names), start, 0,
                  std::nullopt, type, AiUsage{}, true);
    auto results = run_tool_round(calls, specs, site.scope, site.cancel_token);
    if (!results) return Signal::cancelled();
    // The request for the calls has to precede their results. Each result carries its call's id,
    // and index i pairs them because run_tool_round returns one text per call, in order.
    conversation.push_back(ChatMessage{ChatMessage::AssistantToolCalls{calls}});
    for (size_t i = 0; i < calls.size(); ++i) {
      conversation.push_back(ChatMessage{ChatMessage::ToolResult{calls[i].id, std::move((*results)[i])}});
    }
    ++round;
  }
  return error_outcome("ai tool loop exceeded " + std::to_string(rounds) + " rounds without a final answer");
}

// The loop's hold on one call. Slot, flag and thread state are shared with the worker, so a worker
// abandoned by its round can still write to them after the round has returned.
struct PendingCall {
  std::shared_ptr<ToolResultSlot> slot;
  CancelToken cancel;
  std::shared_ptr<ToolThreadState> thread;
  std::optional<std::string> text;  // set when the call never started
};

}  // namespace

uint64_t tool_thread_limit() {
  uint64_t limit = tool_threads().limit.load(std::memory_order_relaxed);
  return limit ? limit : kDefaultToolThreadLimit;
}

void set_tool_thread_limit_for_testing(uint64_t limit) {
  ToolThreads& t = tool_threads();
  t.limit.store(limit, std::memory_order_relaxed);
  // Wakes the calls waiting in take_tool_thread so that they compare with the new limit at once.
  t.freed.notify_all();
}

uint64_t live_tool_threads() {
  ToolThreads& t = tool_threads();
  std::lock_guard guard(t.lock);
  return t.live;
}

uint64_t abandoned_tool_threads() {
  ToolThreads& t = tool_threads();
  std::lock_guard guard(t.lock);
  return t.abandoned;
}

uint32_t ai_tool_round_limit() {
  auto n = unsigned_setting("VEMO_AI_MAX_TOOL_ROUNDS");
  // 0 and values beyond 32 bits count as unset, so the loop has at least one round.
  if (!n || *n == 0 || *n > std::numeric_limits<uint32_t>::max()) return 8;
  return static_cast<uint32_t>(*n);
}

uint64_t ai_tool_timeout_ms() { return unsigned_setting("VEMO_AI_TOOL_TIMEOUT_MS").value_or(30000); }

uint64_t ai_tool_parallel_limit() {
  auto n = unsigned_setting("VEMO_MAX_PARALLEL");
  if (n && *n >= 1) return *n;
  return available_processors();
}

// Appends to `out` as it goes, so names resolved before a failing one stay in it. Success is a
// null value; callers need to look only for an error.
Outcome ai_using_tools(const EnvRef& scope, const Expr& operand, std::vector<std::pair<std::string, Value>>& out) {
  const auto* list = std::get_if<ExprKind::List>(&operand.kind);
  if (!list) return error_outcome(kUsingNeedsNames);
  for (const ExprPtr& item : list->items) {
    const auto* id = std::get_if<ExprKind::Identifier>(&item->kind);
    if (!id) return error_outcome(kUsingNeedsNames);
    const std::string& name = id->name;
    std::optional<Value> fn;
    {
      // The scope's lock is held for the lookup alone and released before the error or the pair is
      // built.
      std::shared_lock lock(scope->lock);
      fn = get_variable(*scope, name);
    }
    if (!fn) return error_outcome("ai tool '" + name + "' is not defined");
    out.emplace_back(name, std::move(*fn));
  }
  return Value();
}

Expected<std::vector<ToolSpec>> ai_tool_specs(const std::vector<std::pair<std::string, Value>>& tools) {
  std::vector<ToolSpec> specs;
  specs.reserve(tools.size());
  for (const auto& [name, fn] : tools) {
    const std::string no_description =
        "function '" + name + "' is used as an ai tool but has no @tool(\"...\") description";
    // A tree-walker function and a compiled one describe themselves alike: the first
    // `@tool` text and the parameter names.
    const std::vector<FnAttr>* attrs = nullptr;
    if (fn.is(Tag::Function)) {
      attrs = fn.as_function().attrs.get();
    } else if (fn.is(Tag::VmFunction)) {
      attrs = fn.as_vm_function().attrs;
    } else {
      return error_text("ai tool '" + name + "' must be a function");
    }
    const FnAttr::Tool* tool = nullptr;
    if (attrs) {
      for (const FnAttr& attr : *attrs) {
        // The first tool attribute wins. After a loop without a match `tool` is null again, which
        // the check below turns into the error.
        if ((tool = std::get_if<FnAttr::Tool>(&attr))) break;
      }
    }
    if (!tool) return error_text(no_description);
    ToolSpec spec{name, {}, tool->description, fn};
    if (fn.is(Tag::Function)) {
      if (const auto& params = fn.as_function().params) {
        for (const Param& p : *params) spec.params.push_back(p.name);
      }
    } else if (const auto& names = fn.as_vm_function().param_names) {
      spec.params = *names;
    }
    specs.push_back(std::move(spec));
  }
  return specs;
}

std::vector<std::string> ai_tool_definitions(const std::vector<ToolSpec>& specs) {
  std::vector<std::string> out;
  out.reserve(specs.size());
  for (const ToolSpec& spec : specs) {
    JsonValue properties = JsonValue::object();
    JsonValue::Array required;
    for (const std::string& p : spec.params) {
      JsonValue string_type = JsonValue::object();
      string_type.set("type", JsonValue::string("string"));
      properties.set(p, std::move(string_type));
      // Each parameter is listed as required too, which asks the model to fill it in;
      // tool_arguments still copes with one left out.
      required.push_back(JsonValue::string(p));
    }
    JsonValue parameters = JsonValue::object();
    parameters.set("type", JsonValue::string("object"));
    parameters.set("properties", std::move(properties));
    parameters.set("required", JsonValue::array(std::move(required)));
    JsonValue def = JsonValue::object();
    def.set("name", JsonValue::string(spec.name));
    def.set("description", JsonValue::string(spec.description));
    def.set("parameters", std::move(parameters));
    out.push_back(json_tree_text(def));
  }
  return out;
}

void ai_tool_worker(const std::shared_ptr<ToolResultSlot>& result, const std::string& arguments,
                    const std::string& name, const std::optional<ToolSpec>& spec,
                    const std::shared_ptr<ToolPermits>& permits, const EnvRef& scope, const CancelToken& cancel) {
  std::optional<std::string> text;
  if (!take_permit(*permits, cancel)) {
    text = "error: tool cancelled (timed out)";
  } else {
    // Gives the permit back when the block is left, also by an exception. That happens before the
    // result is sent, so a waiting worker can start without depending on the loop.
    struct Permit {
      ToolPermits& permits;
      ~Permit() { give_permit(permits); }
    } held{*permits};
    try {
      // A name the model made up has no spec and is answered with an error text, like a failing
      // tool.
      text = spec ? tool_text(*spec, arguments, scope, cancel) : "error: no such tool '" + name + "'";
    } catch (...) {
      // A fault inside the tool leaves the call without a result; the loop reports it.
    }
  }
  // Reached on each path above, including a cancelled wait and a throwing tool. The loop's
  // cancellation waits for this signal and would hang without it.
  send_result(*result, std::move(text));
}

// Works in two passes: start a worker for each call, then collect the results in call order. A
// call that can't be started keeps its place with an error text, so the returned texts line up
// with `calls`.
std::optional<std::vector<std::string>> run_tool_round(const std::vector<ToolCall>& calls,
                                                       const std::vector<ToolSpec>& specs, const EnvRef& scope,
                                                       const CancelToken& loop_cancel) {
  const uint64_t timeout_ms = ai_tool_timeout_ms();
  const auto permits = std::make_shared<ToolPermits>(ai_tool_parallel_limit());
  // Read on the loop's thread and set again inside each worker, which starts without it.
  const PackageContextRef package = current_package_context();
  const Clock::time_point round_start = Clock::now();
  // Bounds only the wait for a free thread; the time for the results is measured anew once all
  // calls have been started.
  std::optional<Clock::time_point> start_deadline;
  if (timeout_ms) start_deadline = round_start + std::chrono::milliseconds(timeout_ms);

  std::vector<PendingCall> pending;
  pending.reserve(calls.size());
  // A cancelled loop flags every call and waits until the workers have seen it: they hold
  // the scopes of the task being cancelled, which must not outlive it.
  auto cancel_all = [&] {
    // Flags all calls before waiting for the first, so that they wind down together rather than
    // one after another.
    for (PendingCall& p : pending) p.cancel->store(true, std::memory_order_release);
    for (PendingCall& p : pending) {
      std::unique_lock lock(p.slot->lock);
      // A call with its own text never got a worker, so `finished` would stay false; the second
      // test keeps the wait from blocking on it.
      p.slot->arrived.wait(lock, [&] { return p.slot->finished || p.text.has_value(); });
    }
  };
  for (const ToolCall& call : calls) {
    PendingCall p{std::make_shared<ToolResultSlot>(), std::make_shared<std::atomic<bool>>(false),
                  std::make_shared<ToolThreadState>(), std::nullopt};
    std::optional<ToolSpec> spec;
    for (const ToolSpec& s : specs) {
      if (s.name == call.name) {
        spec = s;
        break;
      }
    }
    switch (take_tool_thread(start_deadline, loop_cancel)) {
      // The current call was neither counted nor added to `pending`, so only the earlier ones need
      // cancelling.
      case SlotWait::Cancelled: cancel_all(); return std::nullopt;
      case SlotWait::TimedOut:
        p.text = "error: tool '" + call.name + "' not started: " + std::to_string(tool_thread_limit()) +
                 " timed-out tool calls are still running";
        pending.push_back(std::move(p));
        continue;
      case SlotWait::Got: break;
    }
    int err = start_detached_thread(
        0, "vemo-ai-tool",
        [slot = p.slot, arguments = call.arguments, name = call.name, spec = std::move(spec), permits, scope,
         cancel = p.cancel, thread = p.thread, package,
         side_by_side = std::make_shared<SideBySideThreads>(1)]() mutable {
          {
            PackageContextGuard in_package(package);
            ai_tool_worker(slot, arguments, name, spec, permits, scope, cancel);
          }
          // Counted until the worker is done, also when the loop stopped waiting for it.
          side_by_side.reset();
          end_tool_thread(*thread);
        });
    if (err != 0) {
      // take_tool_thread has already counted this thread, and with no worker running nobody else
      // would take it off again.
      end_tool_thread(*p.thread);
      p.text = "error: tool '" + call.name + "' not started: " + os_error_text(err);
    }
    pending.push_back(std::move(p));
  }

  std::optional<Clock::time_point> deadline;
  // One deadline serves the whole round. With 30000 ms and three hanging calls, collecting ends
  // after about 30 seconds, not 90.
  if (timeout_ms) deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<std::string> texts;
  texts.reserve(pending.size());
  for (size_t i = 0; i < pending.size(); ++i) {
    PendingCall& p = pending[i];
    if (p.text) {
      texts.push_back(std::move(*p.text));
      continue;
    }
    ToolResultSlot& slot = *p.slot;
    std::unique_lock lock(slot.lock);
    for (;;) {
      // Tested before the deadline, so a result that has already arrived is used even if waiting
      // for an earlier call took up all the time.
      if (slot.finished) break;
      if (cancel_requested(loop_cancel)) {
        // cancel_all locks each slot in turn, this one included, and a std::mutex must not be
        // locked twice by the same thread.
        lock.unlock();
        cancel_all();
        return std::nullopt;
      }
      Clock::time_point until = Clock::now() + kCancelSlice;
      if (deadline) {
        if (Clock::now() >= *deadline) break;
        until = std::min(until, *deadline);
      }
      slot.arrived.wait_until(lock, until);
    }
    if (slot.text) {
      texts.push_back(std::move(*slot.text));
      continue;
    }
    lock.unlock();
    // The flag asks the tool to stop, but the loop doesn't wait for it. The worker counts as
    // abandoned until it ends, unless it has already been marked done.
    p.cancel->store(true, std::memory_order_release);
    abandon_tool_thread(*p.thread);
    // Without a time limit the wait above ends only when the worker has finished, so a missing
    // text then means that the tool gave no result.
    texts.push_back(timeout_ms ? "error: tool '" + calls[i].name + "' timed out after " +
                                     std::to_string(timeout_ms) + "ms"
                               : "error: tool '" + calls[i].name + "' produced no result");
  }
  return texts;
}

Outcome ai_tool_loop(const AiSite& site, const std::string& prompt, const TypeAnn* type,
                     std::vector<std::pair<std::string, Value>> tools, uint32_t line, uint32_t col) {
  // The tools are checked before a provider is looked for, so a function without a description
  // fails in the mock just as it does live.
  auto specs = ai_tool_specs(tools);
  if (!specs) return error_outcome(std::move(specs).error());
  if (!ai_provider_answers()) return mock_tool_loop(site, prompt, type, *specs, line, col);
  return live_tool_loop(site, prompt, type, *specs, line, col);
}

}  // namespace vemo
