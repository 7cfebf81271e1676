/*
 * Translates between the program's own chat, image, tool and embedding values and the JSON that
 * each provider speaks. On the way out, the body builders share small helpers that place the
 * system text, the messages and the token limit. On the way back, parse_reply yields a tree, and
 * the reply readers walk it with null-tolerant steps, so an absent field surfaces once, at the end
 * of a chain, as an empty optional. Streams are read line by line instead. No state is kept
 * between calls.
 */
#include "ai_providers/wire.h"

#include "support/utf8.h"

namespace vemo {
namespace {

Json text(std::string_view s) { return Json::string(std::string(s)); }

Json message(std::string_view role, std::string_view content) {
  return Json::object({{"role", text(role)}, {"content", text(content)}});
}

// Step by step through objects and the first element of arrays; null when a step fails.
const Json* at_member(const Json* v, const char* name) {
  return v ? v->find(name) : nullptr;
}

// Null stands for a missing value, a value that is not an array and an empty array alike, so
// {"choices":[]} ends a lookup just as {} does.
const Json* at_first(const Json* v) {
  const Json::Array* items = v ? v->as_array() : nullptr;
  return items && !items->empty() ? &items->front() : nullptr;
}

// An empty string is still a value here: "" gives a present, empty text, while null or a number
// gives nothing. Callers rely on the difference to tell an empty answer from an unexpected shape.
OptionalText string_at(const Json* v) {
  const std::string* s = v ? v->as_string() : nullptr;
  if (!s) return std::nullopt;
  return *s;
}

std::optional<int64_t> count_at(const Json* v) {
  if (!v) return std::nullopt;
  // The tree holds an integer as unsigned only above the signed range.
  if (const auto* i = std::get_if<int64_t>(&v->v)) return *i;
  return std::nullopt;
}

std::string display_name(AiProvider p) { return std::string(ai_provider_display_name(p)); }

// The arguments of a call as a JSON value: text that does not parse becomes {}.
Json arguments_value(const std::string& text) {
  auto parsed = parse_json_tree(text);
  return parsed ? std::move(*parsed) : Json::object();
}

// Maps one turn to exactly one message, so the order of a conversation carries over unchanged. The
// visitor picks the branch at compile time by the type of the turn; the last else takes tool
// results.
Json provider_message(AiProvider provider, const ChatMessage& m) {
  return std::visit(
      [&](const auto& turn) -> Json {
        using T = std::decay_t<decltype(turn)>;
        if constexpr (std::is_same_v<T, ChatMessage::User>) {
          return message("user", turn.text);
        } else if constexpr (std::is_same_v<T, ChatMessage::Assistant>) {
          return message("assistant", turn.text);
        } else if constexpr (std::is_same_v<T, ChatMessage::AssistantToolCalls>) {
          Json::Array calls;
          for (const ToolCall& c : turn.calls) {
            // OpenAI carries the arguments as a string holding JSON, so they go out untouched. The
            // other two want a JSON value, so the text is parsed first: {"a":1} becomes an object
            // member, not a quoted string.
            if (provider == AiProvider::OpenAI) {
              calls.push_back(Json::object(
                  {{"id", text(c.id)},
                   {"type", text("function")},
                   {"function", Json::object({{"name", text(c.name)}, {"arguments", text(c.arguments)}})}}));
            } else if (provider == AiProvider::Anthropic) {
              calls.push_back(Json::object({{"type", text("tool_use")},
                                            {"id", text(c.id)},
                                            {"name", text(c.name)},
                                            {"input", arguments_value(c.arguments)}}));
            } else {
              calls.push_back(Json::object(
                  {{"function", Json::object({{"name", text(c.name)}, {"arguments", arguments_value(c.arguments)}})}}));
            }
          }
          // Anthropic has no separate tool_calls member; the calls are themselves the content
          // blocks of the assistant's message.
          if (provider == AiProvider::Anthropic)
            return Json::object({{"role", text("assistant")}, {"content", Json::array(std::move(calls))}});
          return Json::object({{"role", text("assistant")},
                               {"content", provider == AiProvider::OpenAI ? Json() : text("")},
                               {"tool_calls", Json::array(std::move(calls))}});
        } else {
          if (provider == AiProvider::OpenAI)
            return Json::object(
                {{"role", text("tool")}, {"tool_call_id", text(turn.tool_call_id)}, {"content", text(turn.content)}});
          // Anthropic knows no "tool" role: a result travels back as a block inside a user
          // message, tied to its call by tool_use_id.
          if (provider == AiProvider::Anthropic)
            return Json::object({{"role", text("user")},
                                 {"content", Json::array({Json::object({{"type", text("tool_result")},
                                                                        {"tool_use_id", text(turn.tool_call_id)},
                                                                        {"content", text(turn.content)}})})}});
          // For Ollama the call id is left out, in keeping with tool_reply_from, which makes up
          // the ids of Ollama calls locally.
          return message("tool", turn.content);
        }
      },
      m.turn);
}

}  // namespace

std::string compact_json(const Json& value) { return json_tree_text(value); }

// utf8_skip turns the character limit into a byte offset, so the cut does not split a character.
// With limit 3, "abc" gives offset 3, the whole size, and is returned as it is; "abcd" becomes
// "abc...". The dots come on top of the limit.
std::string truncate_chars(std::string_view text, size_t limit) {
  size_t cut = utf8_skip(text, 0, limit);
  if (cut >= text.size()) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

// Each path has to fit its provider's default base address: OpenAI's already ends in /v1, so the
// version is not repeated here, while Anthropic's does not and the path supplies it.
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
Json body_with_system(AiProvider provider, const std::string& model, const OptionalText& system, Json::Array& messages) {
  Json body = Json::object({{"model", text(model)}});
  if (provider == AiProvider::Anthropic) {
    body.set("max_tokens", Json::integer(4096));
    if (system) body.set("system", text(*system));
  } else if (system) {
    // Comes first just because callers pass an empty list and add the user's message after this
    // call; the order of those two steps must stay.
    messages.push_back(message("system", *system));
  }
  return body;
}

}  // namespace

Json completion_body(AiProvider provider, const std::string& model, const OptionalText& system,
                     std::string_view prompt, bool stream) {
  Json::Array messages;
  Json body = body_with_system(provider, model, system, messages);
  messages.push_back(message("user", prompt));
  body.set("messages", Json::array(std::move(messages)));
  // Ollama streams when the field is absent, so it is written even when false. For the others
  // absence already means a single reply: OpenAI with stream false gets no such field.
  if (stream || provider == AiProvider::Ollama) body.set("stream", Json::boolean(stream));
  return body;
}

Json vision_body(AiProvider provider, const std::string& model, const OptionalText& system,
                 std::string_view prompt, const std::vector<AiImage>& images) {
  Json::Array messages;
  Json body = body_with_system(provider, model, system, messages);
  // Each provider takes images in its own form: Anthropic as source blocks placed before the
  // prompt, OpenAI as data URLs placed after it, Ollama as a bare list beside the text.
  if (provider == AiProvider::Anthropic) {
    Json::Array blocks;
    for (const AiImage& image : images)
      blocks.push_back(Json::object(
          {{"type", text("image")},
           {"source", Json::object({{"type", text("base64")}, {"media_type", text(image.mime)}, {"data", text(image.data)}})}}));
    blocks.push_back(Json::object({{"type", text("text")}, {"text", text(prompt)}}));
    messages.push_back(Json::object({{"role", text("user")}, {"content", Json::array(std::move(blocks))}}));
  } else {
    if (provider == AiProvider::OpenAI) {
      Json::Array parts;
      parts.push_back(Json::object({{"type", text("text")}, {"text", text(prompt)}}));
      for (const AiImage& image : images)
        parts.push_back(Json::object(
            {{"type", text("image_url")},
             {"image_url", Json::object({{"url", text("data:" + image.mime + ";base64," + image.data)}})}}));
      messages.push_back(Json::object({{"role", text("user")}, {"content", Json::array(std::move(parts))}}));
    } else {
      Json::Array data;
      // Ollama gets the base64 data alone; the media type is not sent.
      for (const AiImage& image : images) data.push_back(text(image.data));
      messages.push_back(
          Json::object({{"role", text("user")}, {"content", text(prompt)}, {"images", Json::array(std::move(data))}}));
      body.set("stream", Json::boolean(false));
    }
  }
  body.set("messages", Json::array(std::move(messages)));
  return body;
}

// Each definition is parsed before it is embedded, so a malformed one stops the build with an
// error that quotes up to 200 of its characters, and no partial body is returned.
Expected<Json> tools_body(AiProvider provider, const std::string& model, const std::vector<ChatMessage>& messages,
                          const std::vector<std::string>& tool_definitions) {
  Json::Array tools;
  for (const std::string& definition : tool_definitions) {
    auto def = parse_json_tree(definition);
    if (!def) return error_text("tool definition is not JSON: " + truncate_chars(definition, 200));
    // Anthropic wants name, description and schema side by side, with `parameters` renamed to
    // `input_schema`. The others take the definition whole under `function`, which is why it can
    // be moved there.
    if (provider == AiProvider::Anthropic) {
      auto member = [&](const char* name) {
        const Json* v = at_member(&*def, name);
        // A member missing from the definition is still sent, as a default Json value, so the
        // three names are present in each tool.
        return v ? *v : Json();
      };
      tools.push_back(Json::object(
          {{"name", member("name")}, {"description", member("description")}, {"input_schema", member("parameters")}}));
    } else {
      tools.push_back(Json::object({{"type", text("function")}, {"function", std::move(*def)}}));
    }
  }
  Json::Array list;
  for (const ChatMessage& m : messages) list.push_back(provider_message(provider, m));
  Json body = Json::object(
      {{"model", text(model)}, {"messages", Json::array(std::move(list))}, {"tools", Json::array(std::move(tools))}});
  if (provider == AiProvider::Anthropic) body.set("max_tokens", Json::integer(4096));
  // Tool replies are read as one whole value, so Ollama's default of streaming has to be switched
  // off here too.
  if (provider == AiProvider::Ollama) body.set("stream", Json::boolean(false));
  return body;
}

Json embedding_body(AiProvider provider, const std::string& model, std::string_view input) {
  if (provider == AiProvider::Ollama) return Json::object({{"model", text(model)}, {"prompt", text(input)}});
  return Json::object({{"input", text(input)}, {"model", text(model)}});
}

// Follows one fixed path per provider and looks at just the first element of `content` or
// `choices`. A step that fails passes null along, so the result is empty instead of an error.
OptionalText reply_text(AiProvider provider, const Json& reply) {
  switch (provider) {
    case AiProvider::Anthropic: return string_at(at_member(at_first(at_member(&reply, "content")), "text"));
    case AiProvider::Ollama: return string_at(at_member(at_member(&reply, "message"), "content"));
    case AiProvider::OpenAI: break;
  }
  return string_at(at_member(at_member(at_first(at_member(&reply, "choices")), "message"), "content"));
}

// The answer text is required and its absence is an error, but the token counts are optional: a
// reply without them still succeeds, with the counts left empty.
Expected<AiCompletion> completion_from_reply(AiProvider provider, const Json& reply) {
  OptionalText text = reply_text(provider, reply);
  if (!text)
    return error_text("Unexpected " + display_name(provider) + " response shape: " + truncate_chars(compact_json(reply), 300));
  AiCompletion out;
  out.text = std::move(*text);
  // May be null; at_member and count_at pass that on as an empty count. Ollama does not use it,
  // because its counts sit at the top level of the reply.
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
      out.input_tokens = count_at(at_member(&reply, "prompt_eval_count"));
      out.output_tokens = count_at(at_member(&reply, "eval_count"));
      break;
  }
  return out;
}

// Tries the provider's usual shape first, then both shapes of `error`, then a top-level `message`,
// since a server behind a custom address may answer in another form. {"error":{"message":"bad
// key"}} gives "bad key" and {"error":"no model"} gives "no model".
std::string api_error_message(AiProvider provider, const Json& reply) {
  const Json* error = at_member(&reply, "error");
  OptionalText found = provider == AiProvider::Ollama ? string_at(error) : string_at(at_member(error, "message"));
  if (!found) found = string_at(error);
  if (!found) found = string_at(at_member(error, "message"));
  if (!found) found = string_at(at_member(&reply, "message"));
  if (found) return *found;
  // A null or {} reply says nothing worth quoting, so the result is empty; other replies without a
  // message are quoted, cut to 200 characters.
  if (reply.is_null() || (reply.as_object() && reply.as_object()->empty())) return "";
  return truncate_chars(compact_json(reply), 200);
}

// Tool calls take precedence over text: when a reply holds both, the calls are returned and the
// text is dropped. Arguments are handed on as JSON text whichever way the provider sent them, so
// callers see one form.
Expected<ToolChatReply> tool_reply_from(AiProvider provider, const Json& reply) {
  auto unexpected = [&] {
    return error_text("Unexpected " + display_name(provider) + " tool response: " +
                      truncate_chars(compact_json(reply), 300));
  };
  // Writes a parsed value back as text; a missing one becomes the JSON word null, so the arguments
  // remain parseable.
  auto text_of_value = [](const Json* v) { return v ? compact_json(*v) : std::string("null"); };
  std::vector<ToolCall> calls;
  if (provider == AiProvider::Anthropic) {
    const Json* content = at_member(&reply, "content");
    if (!content || !content->as_array()) return unexpected();
    std::string text;
    for (const Json& block : *content->as_array()) {
      OptionalText type = string_at(at_member(&block, "type"));
      // A block without a type, like one of a type not handled below, is passed over and does not
      // fail the reply.
      if (!type) continue;
      if (*type == "text") {
        // Text may be spread over several blocks; the pieces are joined in order with nothing
        // between them.
        if (OptionalText t = string_at(at_member(&block, "text"))) text += *t;
      } else if (*type == "tool_use") {
        calls.push_back({string_at(at_member(&block, "id")).value_or(""), string_at(at_member(&block, "name")).value_or(""),
                         text_of_value(at_member(&block, "input"))});
      }
    }
    if (!calls.empty()) return ToolChatReply{std::move(calls)};
    // An array without text or calls, even an empty one, is a valid final answer of "", unlike a
    // missing `content`, which is an error.
    return ToolChatReply{std::move(text)};
  }
  const Json* m = provider == AiProvider::OpenAI ? at_member(at_first(at_member(&reply, "choices")), "message")
                                                 : at_member(&reply, "message");
  const Json* tool_calls = at_member(m, "tool_calls");
  // An absent, null or empty tool_calls means the model has answered in words, so control falls
  // through to `content`.
  if (tool_calls && tool_calls->as_array() && !tool_calls->as_array()->empty()) {
    size_t index = 0;
    for (const Json& call : *tool_calls->as_array()) {
      const Json* function = at_member(&call, "function");
      std::string name = string_at(at_member(function, "name")).value_or("");
      if (provider == AiProvider::OpenAI) {
        calls.push_back({string_at(at_member(&call, "id")).value_or(""), std::move(name),
                         string_at(at_member(function, "arguments")).value_or("{}")});
      } else {
        // Ids are made from the position in the list, so two calls in one reply get call_0 and
        // call_1 and their results can be told apart.
        calls.push_back({"call_" + std::to_string(index), std::move(name), text_of_value(at_member(function, "arguments"))});
      }
      ++index;
    }
    return ToolChatReply{std::move(calls)};
  }
  if (OptionalText content = string_at(at_member(m, "content"))) return ToolChatReply{std::move(*content)};
  return unexpected();
}

// Ollama puts the vector at the top level, the others inside the first element of `data`.
Expected<std::vector<float>> embedding_from(AiProvider provider, const Json& reply) {
  const Json* vector = provider == AiProvider::Ollama ? at_member(&reply, "embedding")
                                                      : at_member(at_first(at_member(&reply, "data")), "embedding");
  if (!vector || !vector->as_array())
    return error_text("Unexpected embedding response shape: " + truncate_chars(compact_json(reply), 200));
  const Json::Array& items = *vector->as_array();
  std::vector<float> out;
  out.reserve(items.size());
  for (const Json& x : items) {
    // Skipping entries makes the reserved size an upper bound: [0.5, null, 1] gives two floats.
    if (!x.is_number()) continue;
    // The nearest float, an infinity beyond the float's range, as a store file reads it.
    out.push_back(static_cast<float>(x.to_double()));
  }
  return out;
}

// An empty result does not mean the stream has ended or failed: blank lines, other events, the end
// marker and unparsable data all give nothing, and the caller simply goes on to the next line.
OptionalText parse_stream_line(AiProvider provider, std::string_view line) {
  std::string_view text = trim_whitespace(line);
  if (text.empty()) return std::nullopt;
  if (provider != AiProvider::Ollama) {
    // Server-sent events put the JSON behind a field name; lines of other fields carry no delta.
    // An Ollama line is the JSON itself, so it skips this step.
    if (text.substr(0, 5) != "data:") return std::nullopt;
    // The space after the colon is optional, so "data:{}" and "data: {}" both leave "{}".
    text = trim_whitespace(text.substr(5));
    if (provider == AiProvider::OpenAI && text == "[DONE]") return std::nullopt;
  }
  auto parsed = parse_json_tree(text);
  if (!parsed) return std::nullopt;
  const Json& payload = *parsed;
  switch (provider) {
    case AiProvider::OpenAI:
      return string_at(at_member(at_member(at_first(at_member(&payload, "choices")), "delta"), "content"));
    case AiProvider::Anthropic: {
      OptionalText type = string_at(at_member(&payload, "type"));
      // Anthropic labels each event in its payload, and text arrives in content_block_delta;
      // starts, stops and pings are dropped here.
      if (!type || *type != "content_block_delta") return std::nullopt;
      return string_at(at_member(at_member(&payload, "delta"), "text"));
    }
    case AiProvider::Ollama: {
      OptionalText content = string_at(at_member(at_member(&payload, "message"), "content"));
      // An empty piece counts as no delta for Ollama, whereas an empty OpenAI delta is passed on
      // as "".
      if (!content || content->empty()) return std::nullopt;
      return content;
    }
  }
  return std::nullopt;
}

bool is_stream_line(AiProvider provider, std::string_view line) {
  std::string_view text = trim_whitespace(line);
  if (text.empty()) return false;
  // With no field names to go by, the line has to parse as a whole, so this test costs a full
  // parse.
  if (provider == AiProvider::Ollama) return parse_json_tree(text).ok();
  // A line that starts with a colon is a comment in server-sent events, often sent to keep the
  // connection open. front() needs the check for empty text above.
  if (text.front() == ':') return true;
  // Just the prefix is tested: "data:" followed by broken JSON still has the form of a stream,
  // though parse_stream_line gets nothing from it.
  for (std::string_view field : {"data:", "event:", "id:", "retry:"})
    if (text.starts_with(field)) return true;
  return false;
}

Expected<Json> parse_reply(std::string_view body) {
  // Tested before parsing so that a blank body gets its own message instead of a syntax error at
  // some byte.
  if (trim_whitespace(body).empty()) return error_text("the reply body is empty");
  JsonTreeProblem problem;
  auto reply = parse_json_tree(body, &problem);
  if (reply) return reply;
  switch (problem.fault) {
    case JsonTreeFault::TooDeep: return error_text("the reply is nested more than 127 levels deep");
    case JsonTreeFault::OutOfRange: return error_text("the reply holds a number out of range");
    case JsonTreeFault::Syntax: break;
  }
  // The offset counts from 0 and the message from 1, so a fault at the very first byte is reported
  // as byte 1.
  return error_text("the reply is not JSON (error at byte " + std::to_string(problem.offset + 1) + ")");
}

}  // namespace vemo
