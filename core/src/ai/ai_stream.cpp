/*
 * Answers a streamed prompt at once with an unfinished stream value and fills it from a detached
 * thread. The spawning call copies what the request needs into a job it shares with that thread.
 * The worker then either forwards the provider's deltas as they arrive, or makes an ordinary
 * blocking call and replays its finished text in pieces. Chunks are pushed first and the stream is
 * completed last, with a value or an error, which also holds when the thread can't be started.
 */
#include "ai/ai_stream.h"

#include <memory>
#include <optional>

#include "runtime/ai/ai_hooks.h"
#include "runtime/ai/ai_trace.h"
#include "runtime/ai/ai_typed.h"
#include "ai/eval_ai.h"
#include "runtime/streaming.h"
#include "runtime/value_text.h"
#include "support/files.h"
#include "support/stack_thread.h"

namespace vemo {
namespace {

// What the worker owns: copies made when the expression was evaluated.
struct StreamJob {
  std::string full_prompt;
  std::string base_prompt;
  TypeAnnPtr type;
  Value stream;
  EnvRef scope;
  uint32_t line = 0;
  uint32_t col = 0;
};

void live_stream(StreamJob& job, StreamingState& state) {
  const AiClock::time_point start = AiClock::now();
  const AiProviderHooks* hooks = ai_provider_hooks();
  Expected<std::string> reply =
      (hooks && hooks->ai_chat_stream)
          ? hooks->ai_chat_stream(std::nullopt, job.full_prompt,
                                  [&state](std::string_view delta) { push_stream_chunk(state, std::string(delta)); })
          : Expected<std::string>(error_text(ai_no_provider_table_text()));
  if (!reply) {
    std::string failure = std::move(reply).error();
    trace_ai_call(next_ai_trace_id(), job.line, job.col, job.base_prompt, "", start, 0, failure, nullptr, AiUsage{},
                  false);
    // Moves the failure text, so it has to come after the trace that still reads it.
    complete_streaming_result(state, error_text(std::move(failure)));
    return;
  }
  trace_ai_call(next_ai_trace_id(), job.line, job.col, job.base_prompt, *reply, start, 0, std::nullopt, nullptr,
                AiUsage{}, true);
  // The null type is right here because only untyped jobs take the live path.
  complete_streaming_result(state, decode_ai_reply(*job.scope, *reply, nullptr));
}

void replayed_stream(StreamJob& job, StreamingState& state) {
  Expected<Value> value = ai_typed_call(job.base_prompt, job.full_prompt, job.type.get(), std::nullopt, job.line,
                                        job.col, *job.scope, true);
  if (value) {
    const std::string text = value->is_string() ? std::string(value->as_string()) : display_value(*value);
    for (std::string& chunk : replay_chunks(text)) push_stream_chunk(state, std::move(chunk));
  }
  complete_streaming_result(state, std::move(value));
}

void stream_worker(StreamJob& job) {
  StreamingState& state = job.stream.as_stream();
  try {
    // A typed reply goes through ai_typed_call, which hands back a whole value, so its text can
    // only be cut into chunks afterwards.
    if (!job.type && ai_is_configured()) {
      live_stream(job, state);
    } else {
      replayed_stream(job, state);
    }
  } catch (const std::exception& e) {
    // An exception leaving the thread's function would end the process; here it becomes the
    // stream's final error instead.
    complete_streaming_result(state, error_text(std::string("ai stream failed: ") + e.what()));
  }
}

}  // namespace

std::vector<std::string> replay_chunks(const std::string& text) {
  std::vector<std::string> chunks;
  if (text.empty()) return chunks;
  size_t from = 0;
  for (size_t space = text.find(' '); space != std::string::npos; space = text.find(' ', from)) {
    chunks.push_back(text.substr(from, space + 1 - from));
    from = space + 1;
  }
  // "a b" gives "a " and "b"; "a " gives "a " and an empty last chunk.
  chunks.push_back(text.substr(from));
  return chunks;
}

Value spawn_ai_stream(std::string full_prompt, std::string base_prompt, const TypeAnn* type, EnvRef scope,
                      uint32_t line, uint32_t col) {
  Value stream = new_streaming_result();
  auto job = std::make_shared<StreamJob>();
  job->full_prompt = std::move(full_prompt);
  job->base_prompt = std::move(base_prompt);
  if (type) job->type = std::make_unique<TypeAnn>(clone_type_ann(*type));
  job->stream = stream;
  job->scope = std::move(scope);
  job->line = line;
  job->col = col;
  // The lambda's shared pointer keeps the job alive after this function has returned.
  int err = start_detached_thread(0, "vemo-ai-stream", [job] { stream_worker(*job); });
  if (err != 0) {
    // No worker exists to complete the stream, so a reader would otherwise wait on it without end.
    complete_streaming_result(stream.as_stream(),
                              error_text("couldn't start the ai stream: " + os_error_text(err)));
  }
  return stream;
}

Outcome ai_streamed_result(const AiSite& site, const std::string& full_prompt, const std::string& base_prompt,
                           const TypeAnn* type, uint32_t line, uint32_t col) {
  return spawn_ai_stream(full_prompt, base_prompt, type, site.scope, line, col);
}

}  // namespace vemo
