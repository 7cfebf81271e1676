/*
 * Checks the conversions between the providers' JSON and the program's own values: request bodies
 * built from prompts, turns and tools, and text, token counts, tool calls, embeddings and error
 * messages read out of replies. Each test feeds literal text and compares exact strings, so member
 * order and error wording are part of what is fixed. Replies become a Json tree through
 * parse_json_tree or parse_reply, the provider's reader picks it apart, and compact_json turns
 * trees back into text. Streams take another path: StreamLines cuts bytes into lines, and
 * parse_stream_line reads one line.
 */
#include "ai_providers/wire.h"

#include <gtest/gtest.h>

#include <limits>

#include "ai_providers/stream_lines.h"

namespace vemo {
namespace {

// The result is unwrapped unchecked, so this suits literals the parser accepts; malformed bodies
// go through parse_reply, which hands back the error text.
Json parse(const char* text) { return parse_json_tree(text).value(); }

// The dots come on top of the limit: "abcd" cut at 3 gives "abc...", six characters.
TEST(Wire, TruncateCountsCharactersNotBytes) {
  EXPECT_EQ(truncate_chars("abc", 3), "abc");
  EXPECT_EQ(truncate_chars("abcd", 3), "abc...");
  std::string two_byte;
  // Each "é" is two bytes, so 300 characters make 600 bytes; a limit counting bytes would cut this
  // string at its 150th character.
  for (int i = 0; i < 300; ++i) two_byte += "é";
  EXPECT_EQ(truncate_chars(two_byte, 300), two_byte);
  EXPECT_EQ(truncate_chars(two_byte + "x", 300), two_byte + "...");
  EXPECT_EQ(truncate_chars("", 0), "");
}

// Sorting applies on each level: '_' (0x5F) comes before 'a' (0x61), and 'Z' (0x5A) before 'z'
// (0x7A). Arrays keep their order, and "é" stays UTF-8 instead of becoming an escape.
TEST(Wire, CompactJsonSortsMembersByteWise) {
  Json v = parse(R"({"b":1,"a":{"z":null,"Z":[1.5,"é"]},"_":true})");
  EXPECT_EQ(compact_json(v), R"({"_":true,"a":{"Z":[1.5,"é"],"z":null},"b":1})");
}

// A string under error, nested or plain, wins over a top-level message, whichever provider sent
// it. A value that is no string is passed over, so a message of 5 falls through to "top". With no
// string found the compact reply itself is the message, except that {} and null give an empty one.
TEST(Wire, ApiErrorMessageTakesTheFirstRuleThatGivesAString) {
  struct Case {
    AiProvider provider;
    const char* reply;
    std::string want;
  } cases[] = {
      {AiProvider::OpenAI, R"({"error":{"message":"bad key","type":"x"}})", "bad key"},
      {AiProvider::Anthropic, R"({"type":"error","error":{"type":"x","message":"overloaded"}})", "overloaded"},
      {AiProvider::Ollama, R"({"error":"model not found"})", "model not found"},
      {AiProvider::OpenAI, R"({"error":"plain"})", "plain"},
      {AiProvider::Ollama, R"({"error":{"message":"nested"}})", "nested"},
      {AiProvider::OpenAI, R"({"message":"top"})", "top"},
      {AiProvider::OpenAI, R"({"error":{"message":5},"message":"top"})", "top"},
      {AiProvider::OpenAI, R"({})", ""},
      {AiProvider::OpenAI, R"(null)", ""},
      {AiProvider::OpenAI, R"({"detail":"x"})", R"({"detail":"x"})"},
      {AiProvider::OpenAI, R"([1,2])", "[1,2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(api_error_message(c.provider, parse(c.reply)), c.want) << c.reply;
  // This reply is 11 + 300 + 2 = 313 characters, so the fallback text is cut at 200 and dotted.
  std::string long_reply = R"({"detail":")" + std::string(300, 'x') + R"("})";
  std::string shown = api_error_message(AiProvider::OpenAI, parse(long_reply.c_str()));
  EXPECT_EQ(shown, long_reply.substr(0, 200) + "...");
}

TEST(Wire, CompletionTextAndTokenCounts) {
  // A negative count is passed on as it stands, neither clamped nor dropped.
  auto ok = completion_from_reply(
      AiProvider::OpenAI, parse(R"({"choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":-3,"completion_tokens":7}})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->text, "hi");
  EXPECT_EQ(ok->input_tokens, -3);
  EXPECT_EQ(ok->output_tokens, 7);

  // 12.0 is written as a float, and 18446744073709551615 is 2^64 - 1, past the signed 64-bit
  // range. Both counts are left empty, yet the text stays usable and the reply is no error.
  auto floats = completion_from_reply(
      AiProvider::Anthropic, parse(R"({"content":[{"type":"text","text":"a"}],"usage":{"input_tokens":12.0,"output_tokens":18446744073709551615}})"));
  ASSERT_TRUE(floats.ok());
  EXPECT_EQ(floats->text, "a");
  EXPECT_FALSE(floats->input_tokens.has_value());
  EXPECT_FALSE(floats->output_tokens.has_value());

  // Ollama's counts sit at the top level, not under usage. The string "5" is not converted.
  auto ollama = completion_from_reply(AiProvider::Ollama, parse(R"({"message":{"content":"o"},"prompt_eval_count":4,"eval_count":"5"})"));
  ASSERT_TRUE(ollama.ok());
  EXPECT_EQ(ollama->input_tokens, 4);
  EXPECT_FALSE(ollama->output_tokens.has_value());

  // Text is required where counts are optional: without it the call fails and quotes the reply.
  auto null_text = completion_from_reply(AiProvider::OpenAI, parse(R"({"choices":[{"message":{"content":null}}]})"));
  ASSERT_FALSE(null_text.ok());
  EXPECT_EQ(null_text.error(), R"(Unexpected OpenAI response shape: {"choices":[{"message":{"content":null}}]})");

  // Only the first block counts, even when a later one has text.
  auto first_block = completion_from_reply(AiProvider::Anthropic, parse(R"({"content":[{"type":"tool_use"},{"type":"text","text":"t"}]})"));
  ASSERT_FALSE(first_block.ok());
  // rfind with position 0 matches at the start alone, which makes this a prefix test.
  EXPECT_EQ(first_block.error().rfind("Unexpected Anthropic response shape: ", 0), 0u);

  // 410 characters, quoted up to 300 here, where api_error_message stops at 200.
  std::string big = R"({"pad":")" + std::string(400, 'p') + R"("})";
  auto cut = completion_from_reply(AiProvider::Ollama, parse(big.c_str()));
  EXPECT_EQ(cut.error(), "Unexpected Ollama response shape: " + big.substr(0, 300) + "...");
}

// A body the library cannot hold is an error text like any malformed reply, never an
// exception; a line of a stream that holds one is skipped like any other bad line.
TEST(Wire, RepliesBeyondTheLibraryAreMalformedReplies) {
  // Well-formed JSON one level past the limit, so depth alone can refuse it.
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  // 1e999 lies beyond the largest double, about 1.8e308. The body {"x": 1 is 7 bytes long, so its
  // error is at byte 8. The 8 MiB of brackets are unclosed too, but the depth limit is met long
  // before their end.
  struct Case {
    std::string body;
    const char* want;
  } cases[] = {
      {R"({"x": 1e999})", "the reply holds a number out of range"},
      {R"({"choices":[{"message":{"content":"hi"}}],"usage":{"prompt_tokens":-1e999}})", "the reply holds a number out of range"},
      {R"({"x": 1e99999999999999999999})", "the reply holds a number out of range"},
      {R"({"x": 1)", "the reply is not JSON (error at byte 8)"},
      {deep, "the reply is nested more than 127 levels deep"},
      {std::string(8u << 20, '['), "the reply is nested more than 127 levels deep"},
      {" \n", "the reply body is empty"},
  };
  for (const Case& c : cases) {
    auto reply = parse_reply(c.body);
    // Only the first 80 bytes are shown on failure, because one of the bodies is 8 MiB long.
    ASSERT_FALSE(reply.ok()) << c.body.substr(0, 80);
    EXPECT_EQ(reply.error(), c.want) << c.body.substr(0, 80);
  }
  // 127 levels are still accepted, and the 254 bytes written back show that no level was lost.
  auto just_deep_enough = parse_reply(std::string(127, '[') + std::string(127, ']'));
  ASSERT_TRUE(just_deep_enough.ok()) << just_deep_enough.error();
  EXPECT_EQ(compact_json(*just_deep_enough).size(), 254u);
  // The text "x" in this line is readable, but the number out of range costs the whole line.
  EXPECT_EQ(parse_stream_line(AiProvider::OpenAI, R"(data: {"choices":[{"delta":{"content":"x"}}],"n":1e999})"),
            std::nullopt);
  EXPECT_EQ(parse_stream_line(AiProvider::Ollama, R"({"message":{"content":"x"},"eval_count":1e999})"), std::nullopt);
}

// The byte a malformed reply is reported at is the one where reading stopped, counted
// from 1; past the end it is one beyond the last.
TEST(Wire, MalformedRepliesNameTheByte) {
  // In {"x": tru} the closing brace is byte 10, where an "e" was due. In the third row the object
  // takes 7 bytes, the newline and blank are 8 and 9, and the stray x is 10.
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {R"({"x": tru})", "the reply is not JSON (error at byte 10)"},
      {"[1,]", "the reply is not JSON (error at byte 4)"},
      {"{\"a\":1}\n x", "the reply is not JSON (error at byte 10)"},
      {R"(["x)", "the reply is not JSON (error at byte 4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_reply(c.body).error(), c.want) << c.body;
}

// Malformed UTF-8 never reaches a provider, nor a script from a reply: each broken
// sequence becomes U+FFFD.
TEST(Wire, MalformedUtf8BecomesReplacementCharacters) {
  // The literals are split so that "b" is not read as another hex digit. 0xFF occurs nowhere in
  // UTF-8, and 0xC3 opens a two-byte character that the text ends before completing.
  Json body = completion_body(AiProvider::OpenAI, "m", std::nullopt, "a\xff" "b\xc3", false);
  EXPECT_EQ(compact_json(body), "{\"messages\":[{\"content\":\"a\xef\xbf\xbd" "b\xef\xbf\xbd\",\"role\":\"user\"}],\"model\":\"m\"}");
  // A broken byte inside a string does not make the reply malformed; it is replaced and parsing
  // goes on.
  auto reply = parse_reply("{\"message\":{\"content\":\"x\xfey\"}}");
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply_text(AiProvider::Ollama, *reply), "x\xef\xbf\xbdy");
}

// std::nullopt means that a line carries no text, "" that it carries an empty piece; OpenAI and
// Anthropic give "" for empty text, Ollama nullopt. The "data:" marker may follow blanks and needs
// no space after it, but its case and a space before the colon matter.
TEST(Wire, StreamLinesPerProvider) {
  struct Case {
    AiProvider provider;
    const char* line;
    std::optional<std::string> want;
  } cases[] = {
      {AiProvider::OpenAI, R"(data: {"choices":[{"delta":{"content":"Hel"}}]})", "Hel"},
      {AiProvider::OpenAI, R"(data:{"choices":[{"delta":{"content":"Hel"}}]})", "Hel"},
      {AiProvider::OpenAI, "   data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\r\n", "x"},
      {AiProvider::OpenAI, R"(DATA: {"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
      {AiProvider::OpenAI, R"(data : {"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
      {AiProvider::OpenAI, R"(data: {"choices":[{"delta":{"content":""}}]})", ""},
      {AiProvider::OpenAI, R"(data: {"choices":[{"delta":{"content":null}}]})", std::nullopt},
      {AiProvider::OpenAI, R"(data: {"choices":[{"delta":{}}]})", std::nullopt},
      {AiProvider::OpenAI, R"(data: {"choices":[]})", std::nullopt},
      {AiProvider::OpenAI, "data: [DONE]", std::nullopt},
      {AiProvider::OpenAI, R"(data: {"choices":[{"delta":{"content":"x"}}]} trailing)", std::nullopt},
      {AiProvider::OpenAI, "", std::nullopt},
      {AiProvider::Anthropic, "event: content_block_delta", std::nullopt},
      {AiProvider::Anthropic, R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})", "Hi"},
      {AiProvider::Anthropic, R"(data: {"type":"content_block_delta","delta":{"text":""}})", ""},
      {AiProvider::Anthropic, R"(data: {"type":"content_block_delta","delta":{"partial_json":"{"}})", std::nullopt},
      {AiProvider::Anthropic, R"(data: {"type":"message_delta","delta":{"text":"no"}})", std::nullopt},
      {AiProvider::Ollama, R"({"message":{"role":"assistant","content":"Hel"},"done":false})", "Hel"},
      {AiProvider::Ollama, R"({"message":{"content":""},"done":true})", std::nullopt},
      {AiProvider::Ollama, R"(data: {"message":{"content":"x"}})", std::nullopt},
      {AiProvider::Ollama, R"({"message":"text"})", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_stream_line(c.provider, c.line), c.want) << c.line;
}

// Every way of cutting a stream into two pieces, and into single bytes, gives the same
// lines: a character or a marker cut by the network is joined again.
TEST(Wire, StreamLinesSurviveAnyCut) {
  // The cuts below fall inside two-byte and four-byte characters and between \r and \n; the body
  // also has an empty line and an unfinished last one.
  const std::string body = "data: {\"t\":\"Hé\"}\r\n\ndata: {\"t\":\"🌍 wörld\"}\nlast line without end";
  // A fresh reader for each way of cutting keeps leftovers of one run out of the next.
  auto lines_of = [&](const std::vector<std::string_view>& pieces) {
    std::vector<std::string> lines;
    StreamLines reader(1 << 20);
    auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    for (std::string_view p : pieces) EXPECT_TRUE(reader.feed(p, collect));
    // The last line has no newline, so finish is what delivers it.
    reader.finish(collect);
    return lines;
  };
  // Lines keep their endings, \r\n included, and an empty line is delivered as well.
  const std::vector<std::string> want = {"data: {\"t\":\"Hé\"}\r\n", "\n", "data: {\"t\":\"🌍 wörld\"}\n",
                                         "last line without end"};
  EXPECT_EQ(lines_of({body}), want);
  // Running up to body.size() inclusive also tries an empty first and an empty second piece.
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    std::string_view b(body);
    EXPECT_EQ(lines_of({b.substr(0, cut), b.substr(cut)}), want) << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < body.size(); ++i) bytes.push_back(std::string_view(body).substr(i, 1));
  EXPECT_EQ(lines_of(bytes), want);
}

TEST(Wire, StreamLinesReplaceBrokenCharactersAndBoundTheBuffer) {
  std::vector<std::string> lines;
  auto collect = [&](std::string_view line) { lines.emplace_back(line); };
  StreamLines reader(16);
  // 0xFF is replaced within its line. The final 0xC3 could still be half of a character, so it is
  // settled by finish, as a line of its own.
  EXPECT_TRUE(reader.feed("a\xff" "b\n\xc3", collect));
  reader.finish(collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"a\xef\xbf\xbd" "b\n", "\xef\xbf\xbd"}));
  // A complete line is consumed at once; only an unfinished one counts against the limit.
  StreamLines small(8);
  // The line of 100 passes a limit of 8 because its newline arrives in the same piece; "abc" is
  // what stays held.
  EXPECT_TRUE(small.feed(std::string(100, 'x') + "\nabc", collect));
  EXPECT_EQ(small.buffered(), 3u);
  // 3 bytes held and 10 more without a newline make 13, past the limit of 8.
  EXPECT_FALSE(small.feed(std::string(10, 'y'), collect));
}

TEST(Wire, ToolRepliesPerProvider) {
  // std::get throws when the reply holds text instead of calls, so this serves replies with tool
  // calls.
  auto calls_of = [](const Expected<ToolChatReply>& r) {
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return std::get<std::vector<ToolCall>>(r->reply);
  };
  // OpenAI sends arguments as a string of JSON, which is passed on as it is. Any other type
  // becomes "{}", an id of 7 becomes "", and a call without a name still counts as one.
  auto openai = calls_of(tool_reply_from(AiProvider::OpenAI, parse(R"({"choices":[{"message":{"content":null,"tool_calls":[
      {"id":"c1","function":{"name":"f","arguments":"{\"a\":1}"}},
      {"id":7,"function":{"name":"g","arguments":{"a":1}}},
      {"function":{}}]}}]})")));
  ASSERT_EQ(openai.size(), 3u);
  EXPECT_EQ(openai[0].id, "c1");
  EXPECT_EQ(openai[0].arguments, "{\"a\":1}");
  EXPECT_EQ(openai[1].id, "");
  EXPECT_EQ(openai[1].arguments, "{}");
  EXPECT_EQ(openai[2].name, "");
  EXPECT_EQ(openai[2].arguments, "{}");

  // An empty tool_calls list is no call, so the content is the answer.
  auto text = tool_reply_from(AiProvider::OpenAI, parse(R"({"choices":[{"message":{"content":"done","tool_calls":[]}}]})"));
  EXPECT_EQ(std::get<std::string>(text->reply), "done");
  auto none = tool_reply_from(AiProvider::OpenAI, parse(R"({"choices":[{"message":{"content":null}}]})"));
  EXPECT_EQ(none.error(), R"(Unexpected OpenAI tool response: {"choices":[{"message":{"content":null}}]})");

  // Text beside a tool_use block is dropped, and elements that are no block of a known type are
  // skipped. Input is written compactly with sorted members; a missing one gives "null", not "{}".
  auto anthropic = calls_of(tool_reply_from(AiProvider::Anthropic, parse(R"({"content":[
      {"type":"text","text":"lost"},{"type":"tool_use","id":"t1","name":"f","input":{"b":[1,2],"a":"x"}},
      {"type":"tool_use","id":"t2","name":"g"},"junk",{"type":5}]})")));
  ASSERT_EQ(anthropic.size(), 2u);
  EXPECT_EQ(anthropic[0].arguments, R"({"a":"x","b":[1,2]})");
  EXPECT_EQ(anthropic[1].arguments, "null");
  // Without tool calls all text blocks are joined, unlike completion_from_reply, which looks at
  // the first alone.
  auto joined = tool_reply_from(AiProvider::Anthropic, parse(R"({"content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]})"));
  EXPECT_EQ(std::get<std::string>(joined->reply), "ab");
  auto empty = tool_reply_from(AiProvider::Anthropic, parse(R"({"content":[]})"));
  EXPECT_EQ(std::get<std::string>(empty->reply), "");
  EXPECT_EQ(tool_reply_from(AiProvider::Anthropic, parse(R"({"content":"x"})")).error(),
            R"(Unexpected Anthropic tool response: {"content":"x"})");

  // Ids are made from the position, and one sent by the server is ignored. Arguments are written
  // back as JSON whatever their type, so the string raw keeps its quotes.
  auto ollama = calls_of(tool_reply_from(AiProvider::Ollama, parse(R"({"message":{"content":"","tool_calls":[
      {"id":"theirs","function":{"name":"f","arguments":{"x":1}}},{"function":{"name":"g","arguments":"raw"}}]}})")));
  ASSERT_EQ(ollama.size(), 2u);
  EXPECT_EQ(ollama[0].id, "call_0");
  EXPECT_EQ(ollama[1].id, "call_1");
  EXPECT_EQ(ollama[0].arguments, R"({"x":1})");
  EXPECT_EQ(ollama[1].arguments, R"("raw")");
  EXPECT_EQ(tool_reply_from(AiProvider::Ollama, parse(R"({"message":{}})")).error(),
            R"(Unexpected Ollama tool response: {"message":{}})");
}

TEST(Wire, EmbeddingVectors) {
  // The string "s" is skipped without failing the vector, so five elements give four floats. 2^64
  // - 1 rounds to 2^64 as a float.
  auto v = embedding_from(AiProvider::OpenAI, parse(R"({"data":[{"embedding":[1,-2,0.1,"s",18446744073709551615]}]})"));
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, (std::vector<float>{1.0f, -2.0f, 0.1f, 18446744073709551615.0f}));
  // An empty vector is a valid answer; an empty data list is not, as it holds no embedding.
  auto o = embedding_from(AiProvider::Ollama, parse(R"({"embedding":[]})"));
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o->empty());
  EXPECT_EQ(embedding_from(AiProvider::OpenAI, parse(R"({"data":[]})")).error(),
            R"(Unexpected embedding response shape: {"data":[]})");
}

// Each component is read as a double, then rounded to the nearest float: the largest
// float as usually written is that float, and only beyond it lies an infinity.
TEST(Wire, EmbeddingComponentsRoundToTheNearestFloat) {
  const float max = std::numeric_limits<float>::max();
  const float inf = std::numeric_limits<float>::infinity();
  // 3.4028235677973366e38 is halfway between the largest float and 2^128, and the tie goes to
  // infinity. 16777217 is 2^24 + 1, halfway between two floats, and goes to the even one,
  // 16777216.
  const struct {
    const char* number;
    float want;
  } cases[] = {
      {"3.4028235e38", max},   {"-3.4028235e38", -max}, {"3.4e38", 3.4e38f},
      {"3.4028235677973366e38", inf},                   {"1e39", inf},
      {"-1e300", -inf},        {"1e-50", 0.0f},         {"16777217", 16777216.0f},
  };
  for (const auto& c : cases) {
    const std::string reply = std::string(R"({"embedding":[0.5,)") + c.number + "]}";
    auto v = embedding_from(AiProvider::Ollama, parse(reply.c_str()));
    ASSERT_TRUE(v.ok()) << c.number << ": " << v.error();
    EXPECT_EQ(*v, (std::vector<float>{0.5f, c.want})) << c.number;
  }
}

TEST(Wire, ToolBodiesConvertEveryTurn) {
  // One turn of each kind, with two calls in one turn, the second carrying arguments that are not
  // JSON.
  std::vector<ChatMessage> messages = {
      {ChatMessage::User{"q"}},
      {ChatMessage::AssistantToolCalls{{{"c1", "f", "{\"a\":1}"}, {"c2", "g", "not json"}}}},
      {ChatMessage::ToolResult{"c1", "r1"}},
      {ChatMessage::ToolResult{"c2", "r2"}},
      {ChatMessage::Assistant{"ok"}},
  };
  // The second tool is valid JSON but no object, which shows what each provider's body makes of
  // missing members.
  std::vector<std::string> tools = {R"({"name":"f","description":"d","parameters":{"type":"object"}})", "[1]"};
  // OpenAI's form keeps the arguments as text, even "not json", and wraps each tool unchanged
  // under function.
  auto openai = tools_body(AiProvider::OpenAI, "m", messages, tools);
  ASSERT_TRUE(openai.ok());
  EXPECT_EQ(compact_json(*openai),
            R"({"messages":[{"content":"q","role":"user"},{"content":null,"role":"assistant","tool_calls":[)"
            R"({"function":{"arguments":"{\"a\":1}","name":"f"},"id":"c1","type":"function"},)"
            R"({"function":{"arguments":"not json","name":"g"},"id":"c2","type":"function"}]},)"
            R"({"content":"r1","role":"tool","tool_call_id":"c1"},{"content":"r2","role":"tool","tool_call_id":"c2"},)"
            R"({"content":"ok","role":"assistant"}],"model":"m","tools":[)"
            R"({"function":{"description":"d","name":"f","parameters":{"type":"object"}},"type":"function"},)"
            R"({"function":[1],"type":"function"}]})");
  // Anthropic's form parses the arguments, with {} for what does not parse, sends each tool result
  // as a user turn of its own, and renames parameters to input_schema, with null for absent
  // members.
  auto anthropic = tools_body(AiProvider::Anthropic, "m", messages, tools);
  EXPECT_EQ(compact_json(*anthropic),
            R"({"max_tokens":4096,"messages":[{"content":"q","role":"user"},{"content":[)"
            R"({"id":"c1","input":{"a":1},"name":"f","type":"tool_use"},{"id":"c2","input":{},"name":"g","type":"tool_use"}],)"
            R"("role":"assistant"},{"content":[{"content":"r1","tool_use_id":"c1","type":"tool_result"}],"role":"user"},)"
            R"({"content":[{"content":"r2","tool_use_id":"c2","type":"tool_result"}],"role":"user"},)"
            R"({"content":"ok","role":"assistant"}],"model":"m","tools":[)"
            R"({"description":"d","input_schema":{"type":"object"},"name":"f"},)"
            R"({"description":null,"input_schema":null,"name":null}]})");
  // Ollama's form has no call ids, "" in place of null content, and writes stream and an empty
  // tools list explicitly.
  auto ollama = tools_body(AiProvider::Ollama, "m", messages, {});
  EXPECT_EQ(compact_json(*ollama),
            R"({"messages":[{"content":"q","role":"user"},{"content":"","role":"assistant","tool_calls":[)"
            R"({"function":{"arguments":{"a":1},"name":"f"}},{"function":{"arguments":{},"name":"g"}}]},)"
            R"({"content":"r1","role":"tool"},{"content":"r2","role":"tool"},{"content":"ok","role":"assistant"}],)"
            R"("model":"m","stream":false,"tools":[]})");
  // A tool that is not JSON fails the whole body, whereas bad call arguments are replaced or
  // passed on.
  EXPECT_FALSE(tools_body(AiProvider::OpenAI, "m", {}, {"{oops"}).ok());
}

}  // namespace
}  // namespace vemo
