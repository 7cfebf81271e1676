/*
 * Translates between the program's chat types and the JSON of the OpenAI, Anthropic and Ollama
 * APIs. One group of functions builds request bodies and paths; the other takes text, tool calls,
 * token counts, vectors or error messages out of replies. Whole replies go through parse_reply
 * first, which bounds their nesting, while stream lines are parsed one at a time. The readers walk
 * the JSON with small helpers that pass a null along, so a missing member turns into an empty
 * optional or an error text and not an exception. No state is kept between calls.
 */
#include "llm_live/wire.h"

#include <cmath>
#include <limits>

#include "support/utf8.h"

namespace vemo {
namespace {

Json message(std::string_view role, std::string_view content) {
  return Json{{"role", role}, {"content", content}};
}

// Step by step through objects and the first element of arrays; null when a step fails.
const Json* at_member(const Json* v, const char* name) {
  if (!v || !v->is_object()) return nullptr;
  auto it = v->find(name);
  // The pointer leads into the reply itself and is good only while that value lives unchanged.
  // Because null is accepted as input, calls can be nested without a check at each step.
  return it == v->end() ? nullptr : &*it;
}

const Json* at_first(const Json* v) {
  if (!v || !v->is_array() || v->empty()) return nullptr;
  return &(*v)[0];
}

// Copies the text out, so the result outlives the reply. Numbers and null are not converted; they
// give an empty optional.
OptionalText string_at(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> count_at(const Json* v) {
  if (!v) return std::nullopt;
  // The unsigned case must come first, because is_number_integer is true for unsigned values too.
  // A count above the int64_t maximum is dropped here, where a plain conversion would make it
  // negative.
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<int64_t>();
  return std::nullopt;
}

std::string display_name(AiProvider p) { return std::string(ai_provider_display_name(p)); }

// The arguments of a call as a JSON value: text that does not parse becomes {}.
Json arguments_value(const std::string& text) {
  // The false turns exceptions off, so bad text comes back as a discarded value. Text that parses
  // to something other than an object, such as [1], is kept as it is.
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json::object() : parsed;
}

// Maps one turn of the conversation to one message. The last branch takes whatever is not a user
// turn, an assistant text or a set of calls, and treats it as a tool result, so a new kind of turn
// needs its own branch before it.
Json provider_message(AiProvider provider, const ChatMessage& m) {
  return std::visit(
      [&](const auto& turn) -> Json {
        using T = std::decay_t<decltype(turn)>;
        if constexpr (std::is_same_v<T, ChatMessage::User>) {
          return message("user", turn.text);
        } else if constexpr (std::is_same_v<T, ChatMessage::Assistant>) {
          return message("assistant", turn.text);
        } else if constexpr (std::is_same_v<T, ChatMessage::AssistantToolCalls>) {
          Json calls = Json::array();
          for (const ToolCall& c : turn.calls) {
            // OpenAI wants the arguments as a string holding JSON and gets the stored text
            // untouched; the other two want a JSON value, so the text is parsed for them.
            if (provider == AiProvider::OpenAI) {
              calls.push_back({{"id", c.id},
                               {"type", "function"},
                               {"function", {{"name", c.name}, {"arguments", c.arguments}}}});
            } else if (provider == AiProvider::Anthropic) {
              calls.push_back({{"type", "tool_use"}, {"id", c.id}, {"name", c.name}, {"input", arguments_value(c.arguments)}});
            } else {
              // Ollama's form has no id, so c.id is left out.
              calls.push_back({{"function", {{"name", c.name}, {"arguments", arguments_value(c.arguments)}}}});
            }
          }
          // Anthropic carries the calls as content blocks. The others use a separate tool_calls
          // member, next to a null content for OpenAI and an empty one for Ollama.
          if (provider == AiProvider::Anthropic) return Json{{"role", "assistant"}, {"content", calls}};
          return Json{{"role", "assistant"},
                      {"content", provider == AiProvider::OpenAI ? Json(nullptr) : Json("")},
                      {"tool_calls", calls}};
        } else {
          if (provider == AiProvider::OpenAI)
            return Json{{"role", "tool"}, {"tool_call_id", turn.tool_call_id}, {"content", turn.content}};
          // Anthropic has no tool role: a result goes back as a user message whose block names the
          // call it answers.
          if (provider == AiProvider::Anthropic)
            return Json{{"role", "user"},
                        {"content", Json::array({{{"type", "tool_result"},
                                                  {"tool_use_id", turn.tool_call_id},
                                                  {"content", turn.content}}})}};
          return message("tool", turn.content);
        }
      },
      m.turn);
}

}  // namespace

// Writes a single line without indentation. The replace handler puts U+FFFD in place of invalid
// UTF-8; with the default handler, one bad byte in a prompt would throw.
std::string compact_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The limit counts characters, not bytes, so a multi-byte character is not cut in two. The dots
// come on top: 250 ASCII letters with a limit of 200 give 203 characters.
std::string truncate_chars(std::string_view text, size_t limit) {
  size_t cut = utf8_skip(text, 0, limit);
  if (cut >= text.size()) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

// Anthropic's path brings its own version segment. OpenAI's does not, so that segment has to be
// part of the base address.
std::string_view chat_path(AiProvider provider) {
  switch (provider) {
    case AiProvider::Anthropic: return "/v1/messages";
    case AiProvider::Ollama: return "/api/chat";
    case AiProvider::OpenAI: break;
  }
  return "/chat/completions";
}

std::string_view embedding_path(AiProvider provider) {
  return provider == AiProvider::Ollama ? "/api/embeddings" : "/embeddings";
}

namespace {

// A body with its model and the system text where the provider wants it: a field of the
// body for Anthropic (with the token limit it requires), a first message for the others.
Json body_with_system(AiProvider provider, const std::string& model, const OptionalText& system, Json& messages) {
  Json body = Json::object();
  body["model"] = model;
  // The list is handed back apart from the body, emptied of anything it held. Callers append their
  // turns and then move it into body["messages"]; until then the body has no messages.
  messages = Json::array();
  if (provider == AiProvider::Anthropic) {
    body["max_tokens"] = 4096;
    if (system) body["system"] = *system;
  } else if (system) {
    messages.push_back(message("system", *system));
  }
  return body;
}

}  // namespace

Json completion_body(AiProvider provider, const std::string& model, const OptionalText& system,
                     std::string_view prompt, bool stream) {
  Json messages;
  Json body = body_with_system(provider, model, system, messages);
  messages.push_back(message("user", prompt));
  body["messages"] = std::move(messages);
  // Ollama streams unless told otherwise, so it gets the field even when it is false. The other
  // two answer in one piece when it is absent.
  if (stream || provider == AiProvider::Ollama) body["stream"] = stream;
  return body;
}

Json vision_body(AiProvider provider, const std::string& model, const OptionalText& system,
                 std::string_view prompt, const std::vector<AiImage>& images) {
  Json messages;
  Json body = body_with_system(provider, model, system, messages);
  if (provider == AiProvider::Anthropic) {
    Json blocks = Json::array();
    for (const AiImage& image : images)
      blocks.push_back({{"type", "image"},
                        {"source", {{"type", "base64"}, {"media_type", image.mime}, {"data", image.data}}}});
    // The prompt follows the images here, while the OpenAI form below puts it first.
    blocks.push_back({{"type", "text"}, {"text", prompt}});
    messages.push_back({{"role", "user"}, {"content", std::move(blocks)}});
  } else {
    if (provider == AiProvider::OpenAI) {
      // OpenAI takes an image as a data URL: mime image/png with data AAAA becomes
      // "data:image/png;base64,AAAA". Nothing is encoded here, so image.data must already be
      // base64 for all three providers.
      Json parts = Json::array();
      parts.push_back({{"type", "text"}, {"text", prompt}});
      for (const AiImage& image : images)
        parts.push_back({{"type", "image_url"}, {"image_url", {{"url", "data:" + image.mime + ";base64," + image.data}}}});
      messages.push_back({{"role", "user"}, {"content", std::move(parts)}});
    } else {
      Json data = Json::array();
      // Ollama takes the bare base64 text, and the mime type is not sent.
      for (const AiImage& image : images) data.push_back(image.data);
      messages.push_back({{"role", "user"}, {"content", prompt}, {"images", std::move(data)}});
      body["stream"] = false;
    }
  }
  body["messages"] = std::move(messages);
  return body;
}

// Builds the body of one tool round from the whole conversation so far. Unlike the other chat
// bodies it adds no system text of its own.
Expected<Json> tools_body(AiProvider provider, const std::string& model, const std::vector<ChatMessage>& messages,
                          const std::vector<std::string>& tool_definitions) {
  Json tools = Json::array();
  for (const std::string& text : tool_definitions) {
    Json def = Json::parse(text, nullptr, false);
    // The first definition that does not parse ends the build, with at most 200 characters of it
    // quoted.
    if (def.is_discarded()) return error_text("tool definition is not JSON: " + truncate_chars(text, 200));
    if (provider == AiProvider::Anthropic) {
      // Copies a member of the definition, or gives null when it is absent. Anthropic uses flat
      // entries and the name input_schema for what the definition calls parameters.
      auto member = [&](const char* name) {
        const Json* v = at_member(&def, name);
        return v ? *v : Json(nullptr);
      };
      tools.push_back({{"name", member("name")}, {"description", member("description")}, {"input_schema", member("parameters")}});
    } else {
      // OpenAI and Ollama take the definition whole, wrapped as a function, so members not known
      // here go through as well.
      tools.push_back({{"type", "function"}, {"function", std::move(def)}});
    }
  }
  Json list = Json::array();
  for (const ChatMessage& m : messages) list.push_back(provider_message(provider, m));
  Json body = Json::object();
  body["model"] = model;
  body["messages"] = std::move(list);
  body["tools"] = std::move(tools);
  if (provider == AiProvider::Anthropic) body["max_tokens"] = 4096;
  if (provider == AiProvider::Ollama) body["stream"] = false;
  return body;
}

Json embedding_body(AiProvider provider, const std::string& model, std::string_view text) {
  // This Ollama endpoint names its text "prompt"; the others expect "input".
  if (provider == AiProvider::Ollama) return Json{{"model", model}, {"prompt", text}};
  return Json{{"input", text}, {"model", model}};
}

OptionalText reply_text(AiProvider provider, const Json& reply) {
  switch (provider) {
    // Looks at the first content block alone; if that block has no text member, the result is
    // empty and the caller words the error.
    case AiProvider::Anthropic: return string_at(at_member(at_first(at_member(&reply, "content")), "text"));
    case AiProvider::Ollama: return string_at(at_member(at_member(&reply, "message"), "content"));
    case AiProvider::OpenAI: break;
  }
  return string_at(at_member(at_member(at_first(at_member(&reply, "choices")), "message"), "content"));
}

// Fails only when the text is missing; an empty string is a valid answer. Token counts are
// optional, so a reply without them still succeeds.
Expected<AiCompletion> completion_from_reply(AiProvider provider, const Json& reply) {
  OptionalText text = reply_text(provider, reply);
  if (!text)
    return error_text("Unexpected " + display_name(provider) + " response shape: " + truncate_chars(compact_json(reply), 300));
  AiCompletion out;
  out.text = std::move(*text);
  // May be null. The helpers pass that along and both counts stay unset.
  const Json* usage = at_member(&reply, "usage");
  switch (provider) {
    case AiProvider::OpenAI:
      out.input_tokens = count_at(at_member(usage, "prompt_tokens"));
      out.output_tokens = count_at(at_member(usage, "completion_tokens"));
      break;
    case AiProvider::Anthropic:
      out.input_tokens = count_at(at_member(usage, "input_tokens"));
      out.output_tokens = count_at(at_member(usage, "output_tokens"));
      break;
    case AiProvider::Ollama:
      // Ollama puts its counts at the top level of the reply and not under usage.
      out.input_tokens = count_at(at_member(&reply, "prompt_eval_count"));
      out.output_tokens = count_at(at_member(&reply, "eval_count"));
      break;
  }
  return out;
}

// Tries the provider's usual shape first, then the others, since a server in between may answer in
// a different form. For OpenAI, {"error":"bad"} fails the first lookup because error is not an
// object, and the next one finds "bad".
std::string api_error_message(AiProvider provider, const Json& reply) {
  const Json* error = at_member(&reply, "error");
  OptionalText found = provider == AiProvider::Ollama ? string_at(error) : string_at(at_member(error, "message"));
  if (!found) found = string_at(error);
  if (!found) found = string_at(at_member(error, "message"));
  if (!found) found = string_at(at_member(&reply, "message"));
  if (found) return *found;
  // A null or empty object holds nothing worth quoting, so the detail stays blank; any other
  // unknown shape is shown cut to 200 characters.
  if (reply.is_null() || (reply.is_object() && reply.empty())) return "";
  return truncate_chars(compact_json(reply), 200);
}

// Returns either the calls or the text, never both: when a reply has calls, any text beside them
// is dropped.
Expected<ToolChatReply> tool_reply_from(AiProvider provider, const Json& reply) {
  auto unexpected = [&] {
    return error_text("Unexpected " + display_name(provider) + " tool response: " +
                      truncate_chars(compact_json(reply), 300));
  };
  // Turns arguments that arrive as a JSON value back into text, so a ToolCall holds a string for
  // every provider. An absent value becomes the text "null".
  auto text_of_value = [](const Json* v) { return v ? compact_json(*v) : std::string("null"); };
  std::vector<ToolCall> calls;
  if (provider == AiProvider::Anthropic) {
    const Json* content = at_member(&reply, "content");
    if (!content || !content->is_array()) return unexpected();
    std::string text;
    // Text blocks are joined in order and calls are collected. Blocks of another type are skipped,
    // so new kinds do not fail the reply.
    for (const Json& block : *content) {
      OptionalText type = string_at(at_member(&block, "type"));
      if (!type) continue;
      if (*type == "text") {
        if (OptionalText t = string_at(at_member(&block, "text"))) text += *t;
      } else if (*type == "tool_use") {
        calls.push_back({string_at(at_member(&block, "id")).value_or(""), string_at(at_member(&block, "name")).value_or(""),
                         text_of_value(at_member(&block, "input"))});
      }
    }
    // With no calls the joined text is the answer, even if it is empty.
    if (!calls.empty()) return ToolChatReply{std::move(calls)};
    return ToolChatReply{std::move(text)};
  }
  const Json* m = provider == AiProvider::OpenAI ? at_member(at_first(at_member(&reply, "choices")), "message")
                                                 : at_member(&reply, "message");
  const Json* tool_calls = at_member(m, "tool_calls");
  // An empty tool_calls list counts as no calls, and the reply is then read as text.
  if (tool_calls && tool_calls->is_array() && !tool_calls->empty()) {
    size_t index = 0;
    for (const Json& call : *tool_calls) {
      const Json* function = at_member(&call, "function");
      std::string name = string_at(at_member(function, "name")).value_or("");
      if (provider == AiProvider::OpenAI) {
        calls.push_back({string_at(at_member(&call, "id")).value_or(""), std::move(name),
                         string_at(at_member(function, "arguments")).value_or("{}")});
      } else {
        // Ids are made up from the position: call_0, call_1 and so on. They are unique within one
        // reply only, and provider_message leaves them out when it writes the turns back for
        // Ollama.
        calls.push_back({"call_" + std::to_string(index), std::move(name), text_of_value(at_member(function, "arguments"))});
      }
      ++index;
    }
    return ToolChatReply{std::move(calls)};
  }
  if (OptionalText content = string_at(at_member(m, "content"))) return ToolChatReply{std::move(*content)};
  return unexpected();
}

Expected<std::vector<float>> embedding_from(AiProvider provider, const Json& reply) {
  const Json* vector = provider == AiProvider::Ollama ? at_member(&reply, "embedding")
                                                      : at_member(at_first(at_member(&reply, "data")), "embedding");
  if (!vector || !vector->is_array())
    return error_text("Unexpected embedding response shape: " + truncate_chars(compact_json(reply), 200));
  std::vector<float> out;
  out.reserve(vector->size());
  for (const Json& x : *vector) {
    if (!x.is_number()) continue;
    // 1e39 fits a double but lies above the float limit of about 3.4e38, so it ends the whole read
    // with an error.
    const double d = x.get<double>();
    // Rounding to a float is defined only within the float's range.
    if (std::fabs(d) > std::numeric_limits<float>::max())
      return error_text("Couldn't read embedding response: the reply holds a number out of range");
    out.push_back(static_cast<float>(d));
  }
  return out;
}

// An empty result means that the line has nothing to deliver, not that the stream has failed. With
// OpenAI, the line data: {"choices":[{"delta":{"content":"Hi"}}]} loses its prefix, is parsed and
// gives "Hi".
OptionalText parse_stream_line(AiProvider provider, std::string_view line) {
  std::string_view text = trim_whitespace(line);
  if (text.empty()) return std::nullopt;
  if (provider != AiProvider::Ollama) {
    // OpenAI and Anthropic send server-sent events, where text sits in the data lines; event names
    // and comments are passed over. Ollama sends bare JSON, one object to a line.
    if (text.substr(0, 5) != "data:") return std::nullopt;
    text = trim_whitespace(text.substr(5));
    if (provider == AiProvider::OpenAI && text == "[DONE]") return std::nullopt;
  }
  Json payload = Json::parse(text, nullptr, false);
  // A line that is not JSON is skipped and the stream goes on.
  if (payload.is_discarded()) return std::nullopt;
  switch (provider) {
    case AiProvider::OpenAI:
      return string_at(at_member(at_member(at_first(at_member(&payload, "choices")), "delta"), "content"));
    case AiProvider::Anthropic: {
      OptionalText type = string_at(at_member(&payload, "type"));
      // Anthropic also sends events that start and stop messages and blocks; they carry no new
      // text.
      if (!type || *type != "content_block_delta") return std::nullopt;
      return string_at(at_member(at_member(&payload, "delta"), "text"));
    }
    case AiProvider::Ollama: {
      OptionalText content = string_at(at_member(at_member(&payload, "message"), "content"));
      // Ollama's closing object usually has an empty content, which would otherwise reach the
      // caller as an empty piece.
      if (!content || content->empty()) return std::nullopt;
      return content;
    }
  }
  return std::nullopt;
}

namespace {

// As deep as the system's own JSON reader goes. Writing a value back out (into an error
// message) recurses once per level, so a deeper reply would overflow the stack.
constexpr int kMaxReplyDepth = 127;
// Thrown from inside the parser callback to abandon the parse at once. It is not one of the
// library's exceptions, so it needs its own handler.
struct TooDeep {};

}  // namespace

// Turns a raw body into JSON or a short reason. The reasons never quote the body; a syntax error
// gives its byte position instead.
Expected<Json> parse_reply(std::string_view body) {
  if (trim_whitespace(body).empty()) return error_text("the reply body is empty");
  // The outermost object or array starts at depth 0, so 127 nested levels pass and the start of
  // the 128th is refused. Returning true keeps the value that was just read.
  auto within_depth = [](int depth, Json::parse_event_t event, Json&) {
    if (depth >= kMaxReplyDepth &&
        (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start))
      throw TooDeep{};
    return true;
  };
  // Whatever the library throws for a body it cannot hold stays here: a reply comes
  // from the network and must never end the process.
  try {
    return Json::parse(body, within_depth);
  } catch (const TooDeep&) {
    return error_text("the reply is nested more than " + std::to_string(kMaxReplyDepth) + " levels deep");
  } catch (const Json::parse_error& e) {
    return error_text("the reply is not JSON (error at byte " + std::to_string(e.byte) + ")");
  } catch (const Json::out_of_range&) {
    // Reached by a number such as 1e999, which is valid JSON but too large for a double.
    return error_text("the reply holds a number out of range");
  } catch (const Json::exception&) {
    // The two handlers above catch types derived from this one, so this general case has to stay
    // last.
    return error_text("the reply is not JSON");
  }
}

}  // namespace vemo
