/*
 * Gives scripts four functions that form a pipeline and keep no state between calls. Documents are
 * embedded into a list of maps with id, text and vec, and the script passes that list back as the
 * first argument of retrieve or answer. Both rank it through the same helper, so they read the
 * query and k alike. The answer path then numbers the hits into a prompt and sends it to the
 * provider, or returns the prompt marked as a mock when no provider can answer.
 */
#include "rag/rag_module.h"

#include <algorithm>
#include <optional>

#include "db/embedding.h"
#include "runtime/ai/ai_hooks.h"
#include "runtime/value_map.h"
#include "runtime/value_text.h"
#include "native/exports.h"
#include "native/search_hits.h"
#include "rag/chunking.h"
#include "rag/ranking.h"

namespace vemo {
namespace {

constexpr int64_t kDefaultSize = 120;
constexpr int64_t kDefaultOverlap = 20;
constexpr int64_t kDefaultK = 5;
constexpr std::string_view kList = "a list for argument 1";

// An Int member of the options, or none when it is missing or of another type.
std::optional<int64_t> int_option(const ValueMap* options, std::string_view name) {
  if (!options) return std::nullopt;
  const Value* v = options->find(name);
  if (!v || !v->is_int()) return std::nullopt;
  return v->as_int();
}

Value floats_value(const std::vector<float>& v) {
  std::vector<Value> items;
  items.reserve(v.size());
  for (float x : v) items.push_back(Value::floating(static_cast<double>(x)));
  return Value::list(std::move(items));
}

Expected<Value> chunk(NativeCall& call) {
  auto text = call.text(0, "argument 1");
  if (!text) return ErrorText{std::move(text).error()};
  int64_t size = kDefaultSize, overlap = kDefaultOverlap;
  // An empty map is no options at all, so the defaults go unchecked.
  if (const ValueMap* options = call.map_if_given(1); options && !options->empty()) {
    // Values below the range are raised to 1 and 0 rather than refused. A size of 10 given alone
    // still meets the default overlap of 20 and fails the check below.
    size = std::max<int64_t>(int_option(options, "size").value_or(kDefaultSize), 1);
    overlap = std::max<int64_t>(int_option(options, "overlap").value_or(kDefaultOverlap), 0);
    // The windows advance by size - overlap: equal values would never move on, and a larger
    // overlap would wrap the unsigned step.
    if (overlap >= size) return call.fail("overlap must be smaller than size");
  }
  std::vector<Value> out;
  for (std::string& c : chunk_words(*text, static_cast<size_t>(size), static_cast<size_t>(overlap)))
    out.push_back(Value::string(c));
  return Value::list(std::move(out));
}

Expected<Value> index(NativeCall& call) {
  auto docs = call.tagged(0, Tag::List, kList);
  if (!docs) return ErrorText{std::move(docs).error()};
  std::vector<Value> out;
  int64_t n = 0;
  // A failure anywhere returns no index at all.
  for (const Value& doc : (*docs)->as_list()) {
    // The counter moves for each document, even one that brings its own id: "a", {id: x, text: b},
    // "c" get the ids 0, x and 2.
    std::string id = std::to_string(n++);
    std::string text;
    if (doc.is_string()) {
      text = std::string(doc.as_string());
    } else if (doc.is_map()) {
      const ValueMap& m = doc.as_map();
      // The test is for presence alone; a text that is not a string passes and is indexed by its
      // display text.
      if (!m.contains("text")) return call.fail("each document map needs a 'text' field");
      text = map_field_text(m, "text");
      if (m.contains("id")) id = map_field_text(m, "id");
    } else {
      text = display_value(doc);
    }
    auto vec = embed_text_vector(text);
    if (!vec) return ErrorText{std::move(vec).error()};
    ValueMap entry;
    entry.set("id", Value::string(id));
    entry.set("text", Value::string(text));
    entry.set("vec", floats_value(*vec));
    out.push_back(Value::map(std::move(entry)));
  }
  return Value::list(std::move(out));
}

// What `retrieve` and `answer` share: the index, the query and k read, the index ranked.
Expected<std::vector<SearchHit>> ranked(NativeCall& call, std::string& query) {
  auto idx = call.tagged(0, Tag::List, kList);
  if (!idx) return ErrorText{std::move(idx).error()};
  auto text = call.text(1, "argument 2");
  if (!text) return ErrorText{std::move(text).error()};
  query = std::move(*text);
  int64_t k = kDefaultK;
  // A negative k becomes 0, which keeps no hits; cast to size_t as it stands, -1 would become the
  // largest value and keep them all.
  if (auto given = int_option(call.map_if_given(2), "k")) k = *given > 0 ? *given : 0;
  return rank_entries((*idx)->as_list(), query, static_cast<size_t>(k));
}

Expected<Value> retrieve(NativeCall& call) {
  std::string query;
  auto hits = ranked(call, query);
  if (!hits) return ErrorText{std::move(hits).error()};
  return search_hits_value(*hits);
}

Expected<Value> answer(NativeCall& call) {
  std::string question;
  auto hits = ranked(call, question);
  if (!hits) return ErrorText{std::move(hits).error()};
  std::string context;
  for (size_t i = 0; i < hits->size(); ++i) {
    context += '[';
    // The label is the rank counted from 1, not the entry's id, so the best passage is [1] even
    // when its id is 0.
    context += std::to_string(i + 1);
    context += "] ";
    context += (*hits)[i].text;
    context += '\n';
  }
  std::string prompt =
      "Answer the question using only the context below. If the context does not contain the answer, say you "
      "don't know.\n\nContext:\n";
  prompt += context;
  prompt += "\nQuestion: ";
  prompt += question;
  const AiProviderHooks* hooks = ai_provider_hooks();
  // The table, its completion hook and a provider able to answer are all needed; if one is absent,
  // control falls through to the mock below.
  if (hooks && hooks->ai_complete_text && ai_provider_answers()) {
    auto reply = hooks->ai_complete_text(std::nullopt, prompt);
    if (!reply) return ErrorText{std::move(reply).error()};
    return Value::string(*reply);
  }
  return Value::string("[AI Mock] " + prompt);
}

}  // namespace

void module_init_rag(ValueMap& exports) {
  ExportBuilder rag(exports, "rag");
  // This name has no entry in kRagCapabilities: chunking works on its argument alone, while the
  // other three functions embed text.
  rag.function("chunk", 1, chunk, Named::Collected);
  rag.function("index", 1, index);
  rag.function("retrieve", 2, retrieve, Named::Collected);
  rag.function("answer", 2, answer, Named::Collected);
}

}  // namespace vemo
