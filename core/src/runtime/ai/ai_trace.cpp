/*
 * Writes records of AI calls to standard error or a file, and keeps model replies on disk for
 * reuse. A finished call goes through trace_ai_call, which fills a record, and ai_trace, which
 * sends it to the target that VEMO_TRACE names at that moment. The cache functions name an entry
 * by a hash of provider, model and prompt, and a lookup compares all three again before it returns
 * the reply. File access for both runs through as_chooser; a failure there costs the trace line or
 * the cache entry and is not reported to the caller.
 */
#include "runtime/ai/ai_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <functional>

#include "runtime/ai/ai_hooks.h"
#include "runtime/ai/json_tree.h"
#include "runtime/confined_open.h"
#include "runtime/parked_errors.h"
#include "runtime/setting_origin.h"
#include "support/ascii.h"
#include "support/fd_io.h"
#include "support/files.h"
#include "support/replace_file.h"
#include "support/utf8.h"

namespace vemo {
namespace {

// Relaxed order is enough, since the ids need only be distinct and no other data is published
// through the counter.
std::atomic<uint64_t> AI_TRACE_SEQ{0};

// An unknown count is written as JSON null, so that it stays distinct from a reported 0.
JsonValue optional_count(const std::optional<uint64_t>& n) {
  if (!n) return JsonValue();
  JsonValue j;
  j.v = *n;
  return j;
}

JsonValue unsigned_number(uint64_t n) {
  JsonValue j;
  j.v = n;
  return j;
}

void trace_to_stderr(const AiTraceRecord& r) {
  std::string line = "[ai #" + std::to_string(r.id) + "]";
  // A call without a known place has line and column 0, and the part is then left out.
  if (r.line != 0 || r.col != 0) line += " line " + std::to_string(r.line) + " \u00b7";
  line += ' ';
  line += r.mock ? std::string("mock") : r.provider + "/" + r.model;
  line += " \u00b7 " + std::to_string(r.latency_ms) + "ms \u00b7";
  // Tokens are shown only when both counts are known; one alone is dropped here but still reaches
  // the file format.
  if (r.input_tokens && r.output_tokens) {
    line += " " + std::to_string(*r.input_tokens) + "\u2192" + std::to_string(*r.output_tokens) + " tok \u00b7";
  }
  line += " retries " + std::to_string(r.retries) + " \u00b7 ";
  line += r.ok ? (r.cached ? "ok (cached)" : "ok") : "FAILED";
  line += " \u00b7 \"" + truncate_with_ellipsis(r.prompt, 60) + "\"";
  if (r.failure) line += " \u00b7 " + truncate_with_ellipsis(*r.failure, 80);
  line += '\n';
  // One write under the stream's lock, so lines of several threads never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A write or read that a setting asks of the runtime, done under the grants of the package
// that chose the setting; its failures are dropped and leave the call's own error parked.
void as_chooser(const PackageContextRef& chosen_by, const std::function<void()>& work) {
  keeping_parked_errors([&] {
    PackageContextGuard grants(chosen_by);
    work();
  });
}

void trace_to_file(const AiTraceRecord& r, const TraceFile& file) {
  JsonValue j = JsonValue::object();
  j.set("id", unsigned_number(r.id));
  j.set("ts", JsonValue::string(utc_timestamp(true)));
  j.set("line", unsigned_number(r.line));
  j.set("col", unsigned_number(r.col));
  j.set("provider", JsonValue::string(r.provider));
  j.set("model", JsonValue::string(r.model));
  j.set("mock", JsonValue::boolean(r.mock));
  j.set("cached", JsonValue::boolean(r.cached));
  j.set("typed", JsonValue::boolean(r.typed));
  j.set("ok", JsonValue::boolean(r.ok));
  j.set("prompt", JsonValue::string(truncate_with_ellipsis(r.prompt, 500)));
  // The hash covers the whole prompt, so long prompts that share their first 500 characters can
  // still be told apart.
  j.set("prompt_hash", JsonValue::string(fnv1a64_hex(r.prompt)));
  j.set("response", JsonValue::string(truncate_with_ellipsis(r.response, 500)));
  j.set("latency_ms", unsigned_number(r.latency_ms));
  j.set("retries", unsigned_number(r.retries));
  j.set("input_tokens", optional_count(r.input_tokens));
  j.set("output_tokens", optional_count(r.output_tokens));
  j.set("failure", r.failure ? JsonValue::string(*r.failure) : JsonValue());
  std::string text = json_tree_text(j);
  text += '\n';
  as_chooser(file.chosen_by, [&] {
    // O_APPEND puts each write at the current end of the file, so earlier records are kept.
    auto opened = open_within_grants("fs:write", "VEMO_TRACE", file.path, O_WRONLY | O_APPEND | O_CREAT);
    if (!opened || *opened < 0) return;
    UniqueFd fd(*opened);
    (void)write_all(fd.get(), text);
  });
}

}  // namespace

uint64_t next_ai_trace_id() { return AI_TRACE_SEQ.fetch_add(1, std::memory_order_relaxed) + 1; }

void trace_ai_call(uint64_t id, uint32_t line, uint32_t col, std::string_view prompt, std::string_view response,
                   AiClock::time_point start, uint32_t retries, const std::optional<std::string>& failure,
                   const TypeAnn* type, const AiUsage& usage, bool ok) {
  // Nothing to build when nobody reads it.
  if (std::holds_alternative<TraceOff>(ai_trace_target())) return;
  AiTraceRecord r;
  r.id = id;
  r.line = line;
  r.col = col;
  // The mock gets fixed labels, and no provider configuration is resolved for it.
  if (usage.mock) {
    r.provider = "mock";
    r.model = "-";
  } else {
    AiLabels labels = ai_call_labels();
    r.provider = std::move(labels.provider);
    r.model = std::move(labels.model);
  }
  r.mock = usage.mock;
  r.cached = usage.cached;
  r.typed = type != nullptr;
  r.ok = ok;
  r.prompt = prompt;
  r.response = response;
  r.latency_ms = ai_latency_ms(start);
  r.retries = retries;
  r.input_tokens = usage.input_tokens;
  r.output_tokens = usage.output_tokens;
  r.failure = failure;
  ai_trace(r);
}

uint64_t ai_latency_ms(AiClock::time_point start) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(AiClock::now() - start).count();
  // A negative span would turn into a huge number in the unsigned result, so it is raised to 0.
  return elapsed < 0 ? 0 : static_cast<uint64_t>(elapsed);
}

void ai_trace(const AiTraceRecord& record) {
  TraceTarget target = ai_trace_target();
  if (std::holds_alternative<TraceStderr>(target)) {
    trace_to_stderr(record);
  } else if (const auto* file = std::get_if<TraceFile>(&target)) {
    trace_to_file(record, *file);
  }
}

// The keywords are compared in lower case, but a path keeps its own: " TRUE " means standard
// error, while "Logs/Ai.jsonl" is used as written. Text that is not valid UTF-8 turns the trace
// off.
TraceTarget ai_trace_target() {
  Setting setting = read_setting("VEMO_TRACE");
  if (!setting.value || !utf8_valid(*setting.value)) return TraceOff{};
  std::string_view t = trim_whitespace(*setting.value);
  std::string lower = ascii_lower(t);
  if (lower.empty() || lower == "0" || lower == "false") return TraceOff{};
  if (lower == "1" || lower == "true" || lower == "stderr") return TraceStderr{};
  return TraceFile{std::string(t), std::move(setting.chosen_by)};
}

std::string truncate_with_ellipsis(std::string_view text, size_t n) {
  // The cut is counted in characters and lands between them, so no UTF-8 sequence is split. The
  // ellipsis comes on top of the n characters.
  size_t cut = utf8_skip(text, 0, n);
  if (cut >= text.size()) return std::string(text);
  std::string out(text.substr(0, cut));
  out += "\u2026";
  return out;
}

std::string utc_timestamp(bool with_millis) {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  int64_t secs = ms / 1000;
  int64_t millis = ms % 1000;
  // Division rounds toward zero, so a time before 1970 needs a borrow: -1 ms gives 0 s and -1 ms,
  // which becomes -1 s and 999 ms.
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  if (with_millis) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(millis));
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
  }
  return buf;
}

std::string fnv1a64_hex(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  // The bytes must be unsigned; a sign-extended char would flip the upper bits of the hash too.
  // Empty input returns the starting value.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

std::optional<CacheDir> ai_cache_dir() {
  Setting setting = read_setting("VEMO_AI_CACHE");
  if (!setting.value || !utf8_valid(*setting.value)) return std::nullopt;
  std::string_view t = trim_whitespace(*setting.value);
  if (t.empty()) return std::nullopt;
  return CacheDir{std::string(t), std::move(setting.chosen_by)};
}

// The zero bytes keep the parts apart: without them provider "ab" with model "c" and provider "a"
// with model "bc" would give the same key. Changing the key's layout orphans the entries already
// on disk.
std::string ai_cache_path(std::string_view dir, std::string_view provider, std::string_view model,
                          std::string_view prompt) {
  std::string key;
  key.reserve(provider.size() + model.size() + prompt.size() + 2);
  key += provider;
  key += '\0';
  key += model;
  key += '\0';
  key += prompt;
  std::string path(dir);
  if (!path.empty() && path.back() != '/') path += '/';
  return path + fnv1a64_hex(key) + ".json";
}

std::optional<std::string> ai_cache_lookup(std::string_view provider, std::string_view model, std::string_view prompt) {
  auto dir = ai_cache_dir();
  if (!dir) return std::nullopt;
  std::string text;
  as_chooser(dir->chosen_by, [&] {
    auto opened = open_within_grants("fs:read", "VEMO_AI_CACHE", ai_cache_path(dir->path, provider, model, prompt),
                                     O_RDONLY);
    if (!opened || *opened < 0) return;
    UniqueFd fd(*opened);
    // A read that breaks off must not leave half an entry behind, so the text is cleared and the
    // lookup misses.
    if (read_whole_fd(fd.get(), text) != 0) text.clear();
  });
  if (text.empty()) return std::nullopt;
  auto j = parse_json_tree(text);
  if (!j || !j->as_object()) return std::nullopt;
  auto member_is = [&](std::string_view name, std::string_view want) {
    const JsonValue* m = j->find(name);
    return m && m->as_string() && *m->as_string() == want;
  };
  // Different keys can share a 64-bit hash and so a file name. The stored prompt, provider and
  // model must all match, or another prompt's reply would be returned.
  if (!member_is("prompt", prompt) || !member_is("provider", provider) || !member_is("model", model)) {
    return std::nullopt;
  }
  const JsonValue* response = j->find("response");
  if (!response || !response->as_string()) return std::nullopt;
  return *response->as_string();
}

void ai_cache_store(std::string_view provider, std::string_view model, std::string_view prompt,
                    std::string_view reply) {
  auto dir = ai_cache_dir();
  if (!dir) return;
  JsonValue j = JsonValue::object();
  j.set("model", JsonValue::string(std::string(model)));
  j.set("prompt", JsonValue::string(std::string(prompt)));
  j.set("provider", JsonValue::string(std::string(provider)));
  j.set("response", JsonValue::string(std::string(reply)));
  j.set("ts", JsonValue::string(utc_timestamp(false)));
  j.set("v", JsonValue::integer(1));
  // ai_cache_dir gives no empty directory, so this path has a slash, and what follows the last one
  // is the entry's file name used below.
  const std::string path = ai_cache_path(dir->path, provider, model, prompt);
  as_chooser(dir->chosen_by, [&] {
    auto at = make_dirs_within_grants("fs:write", "VEMO_AI_CACHE", dir->path);
    if (!at || *at < 0) return;
    UniqueFd dir_fd(*at);
    // Readers see the old entry, the new one or none, never half a file; a link put in the
    // entry's place is replaced, not written through.
    (void)replace_file_at(dir_fd.get(), path.substr(path.rfind('/') + 1), json_tree_text(j));
  });
}

}  // namespace vemo
