// The five request functions share one body. It reads the options on the script's
// thread and runs the exchange there; with `stream` the exchange runs on a thread of its
// own, and the call returns once the final response's head has arrived. A streamed body's
// final value is its whole text, whatever loops took, so that text is kept to the end, as
// a whole body is; the pieces no loop has taken yet are a second copy, which the transfer
// keeps under a window by waiting for the script.
#include "http/client/http_client.h"
#include "support/ascii.h"

#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http/client/exchange.h"
#include "runtime/builtins/json_codec.h"
#include "runtime/outcome.h"
#include "runtime/streaming.h"
#include "runtime/value_text.h"
#include "native/exports.h"
#include "native/os_text.h"
#include "support/files.h"
#include "support/stack_thread.h"
#include "support/utf8.h"

namespace vemo {
namespace {

constexpr uint64_t kDefaultTimeout = 60;
// The most text of a streamed body the script has not yet taken before the transfer waits.
constexpr size_t kStreamWindow = size_t{1} << 20;

uint64_t timeout_option(const Value* v) {
  if (!v) return kDefaultTimeout;
  if (v->is_int()) return v->as_int() > 0 ? static_cast<uint64_t>(v->as_int()) : kDefaultTimeout;
  if (v->is_float()) {
    double d = v->as_float();
    if (!(d > 0)) return kDefaultTimeout;
    if (d >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<uint64_t>(d);
  }
  return kDefaultTimeout;
}

// The display text of a value, a stream waited for first.
Expected<std::string> shown(const Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  auto forced = force_value(v);
  if (!forced) return ErrorText{std::move(forced).error()};
  return display_value(*forced);
}

ErrorText request_failed(const NativeCall& call, const std::string& url, const std::string& why) {
  return call.fail_kind_text("net", "HTTP request failed: " + why, {{"url", Value::string(url)}});
}

class CollectingSink : public ResponseSink {
 public:
  void head(long s, ValueMap h) override {
    status = s;
    headers = std::move(h);
  }
  bool body(std::string_view piece) override {
    bytes.append(piece);
    return true;
  }
  long status = 0;
  ValueMap headers;
  std::string bytes;
};

// Shared by the calling thread, which waits for the head, and the thread that pumps the
// body into the stream.
struct StreamJob : ResponseSink {
  std::string text;  // every piece pushed so far, for the stream's final value
  Utf8PieceDecoder decoder;
  ClientRequest request;
  std::chrono::steady_clock::time_point deadline;
  Value stream;
  std::mutex lock;
  std::condition_variable ready;
  bool head_seen = false;
  std::optional<ExchangeFailure> early;  // failed before the head
  bool finished = false;
  long status = 0;
  ValueMap headers;

  void head(long s, ValueMap h) override {
    std::lock_guard guard(lock);
    status = s;
    headers = std::move(h);
    head_seen = true;
    ready.notify_all();
  }
  bool body(std::string_view piece) override {
    // Once nothing holds the stream but this job, no one will read the rest.
    if (!wait_for_stream_room(stream, kStreamWindow, deadline)) return false;
    std::string piece_text;
    decoder.append(piece_text, piece);
    push(std::move(piece_text));
    return true;
  }
  // A piece that only began a character has no text yet.
  void push(std::string piece_text) {
    if (piece_text.empty()) return;
    text += piece_text;
    push_stream_chunk(stream.as_stream(), std::move(piece_text));
  }
};

void pump(const std::shared_ptr<StreamJob>& job) {
  auto failure = run_exchange(job->request, *job);
  bool delivered;
  {
    std::lock_guard guard(job->lock);
    delivered = job->head_seen;
    if (!delivered) job->early = failure ? *failure : ExchangeFailure{false, "the response ended without a head"};
    job->finished = true;
    job->ready.notify_all();
  }
  if (!delivered) return;
  StreamingState& state = job->stream.as_stream();
  if (!failure) {
    std::string rest;
    job->decoder.finish(rest);
    job->push(std::move(rest));
    return complete_streaming_result(state, Value::string(std::move(job->text)));
  }
  complete_streaming_result(state, error_text(make_error_value("net", "HTTP stream error: " + failure->description, {})));
}

Expected<Value> request(NativeCall& call, const std::string_view& method) {
  auto url = call.string(0, "a URL string");
  if (!url) return ErrorText{std::move(url).error()};
  ClientRequest req;
  req.url = std::string(*url);
  for (char c : method) req.method += static_cast<char>(c - 'a' + 'A');
  static const ValueMap kNoOptions;
  const ValueMap* options = call.map_if_given(1);
  if (!options) options = &kNoOptions;

  req.timeout_secs = timeout_option(options->find("timeout"));
  const Value* stream_option = options->find("stream");
  const bool stream = stream_option && is_truthy(*stream_option);
  if (const Value* headers = options->find("headers"); headers && headers->is_map()) {
    for (const ValueMap::Entry& e : headers->as_map()) {
      auto value = shown(e.value);
      if (!value) return ErrorText{std::move(value).error()};
      req.headers.emplace_back(ascii_lower(e.key), std::move(*value));
    }
  }
  if (const Value* json = options->find("json")) {
    req.body = value_to_json_text(*json);
    req.headers.emplace_back("content-type", "application/json");
  } else if (const Value* body = options->find("body")) {
    auto text = shown(*body);
    if (!text) return ErrorText{std::move(text).error()};
    req.body = std::move(*text);
  }

  if (!stream) {
    CollectingSink sink;
    auto failure = run_exchange(std::move(req), sink);
    if (failure && !failure->after_head) return request_failed(call, std::string(*url), failure->description);
    if (failure)
      return call.fail_kind_text("net", "Couldn't read HTTP body: " + failure->description,
                                 {{"url", Value::string(*url)}});
    ValueMap out;
    out.set("status", Value::integer(sink.status));
    out.set("headers", Value::map(std::move(sink.headers)));
    out.set("body", Value::string(lossy_text(sink.bytes)));
    out.set("body_bytes", Value::bytes(std::move(sink.bytes)));
    return Value::map(std::move(out));
  }

  auto job = std::make_shared<StreamJob>();
  job->deadline = exchange_deadline(req.timeout_secs);
  job->request = std::move(req);
  // The call's own reference from the start: until the result map holds the stream, the
  // pump must not take it for one no one reads.
  Value body = new_streaming_result();
  job->stream = body;
  int err = start_detached_thread(0, "vemo-http-stream", [job] { pump(job); });
  if (err != 0)
    return call.fail_text("HTTP client error: couldn't start the stream: " + os_error_text(err));
  std::unique_lock lock(job->lock);
  job->ready.wait(lock, [&] { return job->head_seen || job->finished; });
  if (!job->head_seen) return request_failed(call, std::string(*url), job->early->description);
  ValueMap out;
  out.set("status", Value::integer(job->status));
  out.set("headers", Value::map(job->headers));
  out.set("body", std::move(body));
  return Value::map(std::move(out));
}

constexpr NativeTableRow<std::string_view> kMethods[] = {
    {"get", "get"}, {"post", "post"}, {"put", "put"}, {"patch", "patch"}, {"delete", "delete"},
};

}  // namespace

void add_http_client_exports(ValueMap& exports) {
  ExportBuilder http(exports, "http");
  http.functions(kMethods, 1, request, Named::Collected);
}

}  // namespace vemo
