// Typed ai results: schema texts, reply decoding, the mock's typed answers, the vote,
// and the attempts of one typed call as the provider table sees them.
#include "runtime/ai/ai_typed.h"

#include <gtest/gtest.h>

#include "ai_harness.h"
#include "runtime/ai/ai_model.h"
#include "runtime/ai/json_tree.h"
#include "../value_builders.h"

namespace vemo {
namespace {
using namespace test;

// Checks how the type in an `ai[...]` expression shapes a model call, from the schema put into the
// prompt to the value the program gets back. The type declarations below are run in an AiModule
// first, and the direct tests pass that module's registry with a parsed annotation to the schema,
// decoding, mock and checking functions. The TypedCalls tests run whole `ai` expressions instead:
// a scripted provider hands out queued replies in order and logs the hook calls, so prompts,
// retries and results can be compared as text. That provider's state is static, so it is reset
// before each of those tests, and the hook table is taken out afterwards.
constexpr const char* kTypes =
    "type Point = Point { x: Int, y: Int }\n"
    "type Color = Red | Green\n"
    "type Shape = Circle { r: Float, color: Color } | Empty\n"
    "type Node = Node { value: Int, next: Node }\n";

// Uses EXPECT rather than ASSERT because gtest's fatal assertions return without a value and so
// need a void function. An annotation that does not parse marks the test as failed, and the caller
// goes on with an empty TypeAnn.
TypeAnn type_of(const char* text) {
  auto t = parse_type_annotation(text);
  EXPECT_TRUE(t.ok()) << text;
  return t.ok() ? std::move(t).value() : TypeAnn{};
}

// gtest builds a new fixture for each test, so declarations one test adds to `m` are not seen by
// another. That is why two tests can each declare their own Weather.
class Typed : public ::testing::Test {
 protected:
  // The four types differ in the shape that matters to the schema: Point has a single variant with
  // fields, Color has only variants without fields, Shape mixes both kinds, and Node contains
  // itself. ASSERT stops the test here if they do not run, since the lookups would then find
  // nothing.
  void SetUp() override { ASSERT_TRUE(m.run(kTypes).is_value()); }
  AiModule m;
};

// The expected texts are compared character by character, so spacing and key order count: fields
// come in declared order, with `__type__` first. A type whose variants all lack fields becomes a
// string enum, while one with any fields becomes a `oneOf`, even with a single variant as in
// Point. A name the registry does not know is asked for as a string described by that name, and
// Result or a Map with one argument accepts any value.
TEST_F(Typed, SchemaTexts) {
  // The object schemas of Shape's two variants, kept apart because the Shape row joins them in
  // declaration order inside one `oneOf`.
  const std::string circle =
      "{\"type\": \"object\", \"properties\": {\"__type__\": {\"const\": \"Circle\"}, \"r\": {\"type\": \"number\"}, "
      "\"color\": {\"type\": \"string\", \"enum\": [\"Red\", \"Green\"]}}, \"required\": [\"__type__\", \"r\", "
      "\"color\"]}";
  const std::string empty =
      "{\"type\": \"object\", \"properties\": {\"__type__\": {\"const\": \"Empty\"}}, \"required\": [\"__type__\"]}";
  struct Case {
    const char* type;
    std::string want;
  } cases[] = {
      {"Int", "{\"type\": \"integer\"}"},
      {"Bool", "{\"type\": \"boolean\"}"},
      {"Float", "{\"type\": \"number\"}"},
      {"String", "{\"type\": \"string\"}"},
      {"bytes", "{\"type\": \"string\", \"description\": \"base64-encoded binary data\"}"},
      {"Bytes", "{\"type\": \"string\", \"description\": \"base64-encoded binary data\"}"},
      {"json", "{}"},
      {"Json<Int>", "{\"type\": \"integer\"}"},
      {"Unknown", "{\"type\": \"string\", \"description\": \"Unknown\"}"},
      {"Color", "{\"type\": \"string\", \"enum\": [\"Red\", \"Green\"]}"},
      {"Point",
       "{\"oneOf\": [{\"type\": \"object\", \"properties\": {\"__type__\": {\"const\": \"Point\"}, \"x\": {\"type\": "
       "\"integer\"}, \"y\": {\"type\": \"integer\"}}, \"required\": [\"__type__\", \"x\", \"y\"]}]}"},
      {"Shape", "{\"oneOf\": [" + circle + ", " + empty + "]}"},
      {"List<Int>", "{\"type\": \"array\", \"items\": {\"type\": \"integer\"}}"},
      {"Array<Bool>", "{\"type\": \"array\", \"items\": {\"type\": \"boolean\"}}"},
      {"Map<String, Float>", "{\"type\": \"object\", \"additionalProperties\": {\"type\": \"number\"}}"},
      {"Map<String>", "{}"},
      {"Option<Int>", "{\"anyOf\": [{\"type\": \"integer\"}, {\"type\": \"null\"}]}"},
      {"Result<Int, String>", "{}"},
      {"{a: Int, b: List<String>}",
       "{\"type\": \"object\", \"properties\": {\"a\": {\"type\": \"integer\"}, \"b\": {\"type\": \"array\", "
       "\"items\": {\"type\": \"string\"}}}, \"required\": [\"a\", \"b\"]}"},
      {"{}", "{\"type\": \"object\", \"properties\": {}, \"required\": []}"},
  };
  for (const Case& c : cases) EXPECT_EQ(type_json_schema(m.registry(), type_of(c.type), 0), c.want) << c.type;
  // The last argument is the nesting depth. At 5 even a plain Int gives the any-value schema, and
  // this cutoff is what ends the expansion of recursive types.
  EXPECT_EQ(type_json_schema(m.registry(), type_of("Int"), 5), "{}");
}

TEST_F(Typed, ARecursiveTypeEndsInAnyValueAtDepthFive) {
  std::string schema = type_json_schema(m.registry(), type_of("Node"), 0);
  // Each expansion of Node writes one `oneOf`, so counting the word counts the levels. Depths 0 to
  // 4 expand and give five; the fields of the fifth are at depth 5 and become `{}`.
  size_t levels = 0;
  for (size_t at = schema.find("oneOf"); at != std::string::npos; at = schema.find("oneOf", at + 1)) ++levels;
  EXPECT_EQ(levels, 5u);
  // The fields of the fifth level are any value; the earlier levels' values are integers.
  EXPECT_NE(schema.find("\"value\": {}, \"next\": {}"), std::string::npos) << schema;
  EXPECT_EQ(schema.find("\"next\": {}, "), std::string::npos);
}

// Decoding has three outcomes. A reply that is not JSON comes back whole as a String once its
// fences are stripped; JSON that cannot be read as the wanted scalar gives Null; JSON of the wrong
// shape for a struct, enum, list or map keeps its untyped value. So `forty-two` for Int is a
// String, `42.5` is Null, and `{}` for List<Int> is an empty Map.
TEST_F(Typed, RepliesDecodedAgainstTheDeclaredType) {
  // Scalars are also read from JSON strings, with blanks trimmed and one sign allowed: `" 42 "`
  // gives 42 and `"+-7"` gives Null. For Int, 42.0 is refused although it is whole, and
  // 9223372036854775808 is refused because it is one above the largest 64-bit signed integer. In a
  // tagged struct, undeclared keys are dropped and absent fields become Null, but without the tag
  // the keys must match the sole variant exactly.
  struct Case {
    const char* type;
    const char* reply;
    // The debug_value text, which shows the kind as well as the content, so Int(3) and Float(3)
    // cannot pass for each other.
    const char* want;
  } cases[] = {
      {"Int", "42", "Int(42)"},
      {"Int", "\" 42 \"", "Int(42)"},
      {"Int", "\"+7\"", "Int(7)"},
      {"Int", "\"-7\"", "Int(-7)"},
      {"Int", "\"+-7\"", "Null"},
      {"Int", "42.5", "Null"},
      {"Int", "42.0", "Null"},
      {"Int", "9223372036854775808", "Null"},
      {"Int", "true", "Null"},
      {"Int", "forty-two", "String(\"forty-two\")"},
      {"Float", "3", "Float(3)"},
      {"Float", "\"2.5\"", "Float(2.5)"},
      {"Float", "\"0x10\"", "Null"},
      {"Bool", "false", "Bool(false)"},
      {"Bool", "\"True\"", "Bool(true)"},
      {"Bool", "\" 0 \"", "Bool(false)"},
      {"Bool", "\"yes\"", "Null"},
      {"bytes", "\"bW9jaw==\"", "Bytes(b\"mock\")"},
      {"Bytes", "\"@@\"", "Null"},
      {"String", "\"hi\"", "String(\"hi\")"},
      {"String", "{\"b\": 1, \"a\": [1, 2]}", "String(\"{\\\"a\\\":[1,2],\\\"b\\\":1}\")"},
      {"String", "plain prose", "String(\"plain prose\")"},
      {"json", "{\"k\": [1, null, 2.5]}", "Map({\"k\": List([Int(1), Null, Float(2.5)])})"},
      {"Json<Int>", "\"5\"", "Int(5)"},
      {"Unknown", "{\"x\": 18446744073709551615}", "Map({\"x\": Float(18446744073709552000)})"},
      // Fences are stripped; text before the opening fence is not.
      {"Int", "  ```json\n7\n```  ", "Int(7)"},
      {"Int", "```8```", "Int(8)"},
      {"Int", "Here:\n```json\n7\n```", "String(\"Here:\\n```json\\n7\\n```\")"},
      {"Point", "```json\n{\"__type__\": \"Point\", \"x\": 1, \"y\": \"2\", \"z\": 9}\n```",
       "Struct(Point, {\"__type__\": String(\"Point\"), \"x\": Int(1), \"y\": Int(2)})"},
      {"Point", "{\"__type__\": \"Point\", \"x\": 1}",
       "Struct(Point, {\"__type__\": String(\"Point\"), \"x\": Int(1), \"y\": Null})"},
      // The only variant's fields, exactly, without "__type__": that variant.
      {"Point", "{\"x\": 1, \"y\": \"2\"}",
       "Struct(Point, {\"__type__\": String(\"Point\"), \"x\": Int(1), \"y\": Int(2)})"},
      {"Point", "{\"x\": 1}", "Map({\"x\": Int(1)})"},
      {"Point", "{\"x\": 1, \"y\": 2, \"z\": 3}", "Map({\"x\": Int(1), \"y\": Int(2), \"z\": Int(3)})"},
      {"Shape", "{\"r\": 1, \"color\": \"Green\"}", "Map({\"color\": String(\"Green\"), \"r\": Int(1)})"},
      {"Point", "{\"__type__\": \"Other\"}", "Map({\"__type__\": String(\"Other\")})"},
      {"Point", "[1]", "List([Int(1)])"},
      {"Shape", "{\"__type__\": \"Circle\", \"r\": 1, \"color\": \"Green\"}",
       "Struct(Circle, {\"__type__\": String(\"Circle\"), \"r\": Float(1), \"color\": Struct(Green, {\"__type__\": "
       "String(\"Green\")})})"},
      {"Shape", "{\"__type__\": \"Empty\"}", "Struct(Empty, {\"__type__\": String(\"Empty\")})"},
      {"Color", "\"Green\"", "Struct(Green, {\"__type__\": String(\"Green\")})"},
      {"Color", "\"Blue\"", "String(\"Blue\")"},
      {"List<Int>", "[1, \"2\", 3.5]", "List([Int(1), Int(2), Null])"},
      {"List<Int>", "{}", "Map({})"},
      // A map's values and an option's value are read as their type, as the schema asks.
      {"Map<String, Int>", "{\"k\": \"2\", \"l\": 1.5}", "Map({\"k\": Int(2), \"l\": Null})"},
      {"Map<String, Int>", "[1]", "List([Int(1)])"},
      {"Option<Int>", "null", "Null"},
      {"Option<Int>", "\"5\"", "Int(5)"},
      {"Option<Point>", "{\"x\": 1, \"y\": 2}",
       "Struct(Point, {\"__type__\": String(\"Point\"), \"x\": Int(1), \"y\": Int(2)})"},
      {"{a: Int, b: String}", "{\"a\": \"7\", \"c\": 1}", "Map({\"a\": Int(7), \"b\": Null})"},
      {"{a: Int}", "3", "Int(3)"},
  };
  for (const Case& c : cases) {
    // Held in a local because decode_ai_reply takes the type by pointer, where nullptr stands for
    // an untyped call.
    TypeAnn t = type_of(c.type);
    EXPECT_EQ(debug_value(decode_ai_reply(m.registry(), c.reply, &t)), c.want) << c.type << " " << c.reply;
  }
  // Without a type the reply is the answer, as it came.
  EXPECT_EQ(debug_value(decode_ai_reply(m.registry(), " ```1``` ", nullptr)), "String(\" ```1``` \")");
}

// The opening fence must come first after leading blanks, and its language tag goes with it. The
// closing fence may be absent, and only one at the very end is removed: in the fifth row the inner
// fence and the text after it stay in the result.
TEST(StripCodeFences, Table) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"  ```json\n{\"a\": 1}\n```  ", "{\"a\": 1}"},
      {"```\n1\n```", "1"},
      {"```{\"a\": 1}```", "{\"a\": 1}"},
      {"```json\n1", "1"},
      {"```json\n1\n```\ntext\n```", "1\n```\ntext"},
      {"text ```json\n1```", "text ```json\n1```"},
      {"  plain  ", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_code_fences(c.text), c.want) << c.text;
}

// The mock picks the first variant of a declared type and puts one element in a list and one
// entry, named `key`, in a map. A String field is filled with its own name in place of the prompt,
// so `b: String` gives `[AI Mock] b` where a bare String gives `[AI Mock] t`.
TEST_F(Typed, MockRepliesShapedAfterTheType) {
  struct Case {
    const char* type;
    const char* want;
  } cases[] = {
      {"Int", "42"},
      {"Float", "3.14"},
      {"Bool", "true"},
      {"String", "\"[AI Mock] t\""},
      {"bytes", "\"bW9jaw==\""},
      {"Json", "{\"mock\":\"t\"}"},
      {"Unknown", "\"[AI Mock] t\""},
      {"Color", "\"Red\""},
      {"Point", "{\"__type__\":\"Point\",\"x\":42,\"y\":42}"},
      {"Shape", "{\"__type__\":\"Circle\",\"color\":\"Red\",\"r\":3.14}"},
      {"{a: Int, b: String}", "{\"a\":42,\"b\":\"[AI Mock] b\"}"},
      {"Map<String, Int>", "{\"key\":42}"},
      {"Map<String>", "\"[AI Mock] t\""},
      {"List<Bool>", "[true]"},
      {"Array<String>", "[\"[AI Mock] t\"]"},
      {"Option<Float>", "3.14"},
      {"json<Int>", "42"},
      {"Result<Int, String>", "\"[AI Mock] t\""},
  };
  for (const Case& c : cases) {
    // json_tree_text writes compact JSON with sorted keys, so Circle shows `color` before `r`
    // although the type declares them the other way round.
    EXPECT_EQ(json_tree_text(ai_mock_reply(m.registry(), type_of(c.type), "t", 0)), c.want) << c.type;
  }
  // The depth limit is the schema's, but past it the mock falls back to its text whatever the
  // type, so an Int at depth 5 is not 42.
  EXPECT_EQ(json_tree_text(ai_mock_reply(m.registry(), type_of("Int"), "t", 5)), "\"[AI Mock] t\"");
  // Each named level adds one to the depth: the fifth Node's fields are mock texts.
  std::string chain = json_tree_text(ai_mock_reply(m.registry(), type_of("Node"), "t", 0));
  // Keys are sorted here too, which puts `next` before `value`. Depths 0 to 4 give the five Nodes,
  // and both fields of the innermost one are at depth 5.
  EXPECT_NE(chain.find("{\"__type__\":\"Node\",\"next\":\"[AI Mock] next\",\"value\":\"[AI Mock] value\"}"),
            std::string::npos)
      << chain;
}

// Equal votes form one group, and the group's first vote is returned. In a tie the group that
// first appeared later wins: in 1, 2, 2, 1 both have two votes and 2 is taken, though the last
// vote was 1. Int 1 and Float 1.0 count as equal, so 1.0, 1, 2 gives Float(1). No votes give Null.
TEST(MajorityVote, Table) {
  struct Case {
    std::vector<Value> votes;
    const char* want;
  } cases[] = {
      {{I(1), I(2), I(2), I(1)}, "Int(2)"},
      {{I(1), I(1), I(2)}, "Int(1)"},
      {{I(1), I(2)}, "Int(2)"},
      {{S("a"), S("b"), S("c")}, "String(\"c\")"},
      {{I(1), F(1.0)}, "Int(1)"},
      {{F(1.0), I(1), I(2)}, "Float(1)"},
      {{L({I(1)}), L({I(1)}), S("x")}, "List([Int(1)])"},
      {{}, "Null"},
  };
  for (const Case& c : cases) EXPECT_EQ(debug_value(majority_vote(c.votes)), c.want);
}

// The result is the text of the failure, or nullopt when the struct passes. An absent `y` and a
// null `y` give the same text here, whereas a typed call reports an absent field as missing.
TEST_F(Typed, RequiredFieldsOfAStructResult) {
  EXPECT_EQ(check_required_fields(m.registry(), St("Point", {{"__type__", S("Point")}, {"x", I(1)}})),
            "field `y` of `Point` expects Int, got null");
  EXPECT_EQ(check_required_fields(m.registry(), St("Point", {{"x", I(1)}, {"y", N()}})),
            "field `y` of `Point` expects Int, got null");
  EXPECT_EQ(check_required_fields(m.registry(), St("Point", {{"x", I(1)}, {"y", I(2)}})), std::nullopt);
  // Values that are no struct, and structs of no declared type, pass.
  EXPECT_EQ(check_required_fields(m.registry(), M({{"x", N()}})), std::nullopt);
  // The null field would fail against a declared Int, but with no entry for Nowhere there is no
  // field type to check it against.
  EXPECT_EQ(check_required_fields(m.registry(), St("Nowhere", {{"x", N()}})), std::nullopt);
}

// Variants are found by the name of the type and field types by the name of the variant, hence
// Shape in one lookup and Circle in the other. An unknown name gives an empty optional, which
// differs from a known variant with no fields, such as Empty.
TEST_F(Typed, RegistryLookups) {
  auto variants = type_variants(m.registry(), "Shape");
  ASSERT_TRUE(variants);
  ASSERT_EQ(variants->size(), 2u);
  EXPECT_EQ((*variants)[0].name, "Circle");
  // The parentheses around the vector keep the comma in its braces from splitting the macro's
  // arguments.
  EXPECT_EQ((*variants)[0].fields, (std::vector<std::string>{"r", "color"}));
  EXPECT_TRUE((*variants)[1].fields.empty());
  EXPECT_FALSE(type_variants(m.registry(), "Nowhere"));
  auto types = variant_field_types(m.registry(), "Circle");
  ASSERT_TRUE(types);
  ASSERT_EQ(types->size(), 2u);
  // Entries follow the order of the declared fields, so index 1 is the type of `color`. std::get
  // throws if the annotation is of another kind than Named.
  EXPECT_EQ(std::get<TypeAnn::Named>((*types)[1]).name, "Color");
  // A field type text that does not parse makes the whole list unknown.
  ASSERT_TRUE(m.run("let __variant_field_types__Broken = [\"Int\", \"<\"]").is_value());
  EXPECT_FALSE(variant_field_types(m.registry(), "Broken"));
}

// The attempts of typed calls as the provider table sees them.
class TypedCalls : public Typed {
 protected:
  // The base SetUp has to be called by hand because this override replaces it; without it the
  // shared types would not be declared. The reset comes before the table goes in, so no reply or
  // log entry of an earlier test is left over.
  void SetUp() override {
    Typed::SetUp();
    ScriptedProvider::reset();
    replace_ai_provider_hooks_for_testing(&hooks_);
  }
  // Runs while hooks_ is still alive, so the table is out of use before the fixture that owns it
  // is destroyed.
  void TearDown() override { replace_ai_provider_hooks_for_testing(nullptr); }

  // Rebuilds the prompt of a first attempt: the user's text followed by the instruction and the
  // schema text, which is what `type` holds here, not the name of a type.
  static std::string with_schema(const std::string& base, const char* type) {
    return base + "\n\nRespond with ONLY valid JSON. Schema: " + type;
  }
  // Rebuilds the prompt of a retry. `full` is the first attempt's prompt including its schema, so
  // the model sees the schema again with each retry.
  static std::string with_feedback(const std::string& full, const std::string& failure) {
    return full + "\n\nPrevious attempt failed: " + failure + "\nPlease fix this and try again.";
  }

  const AiProviderHooks hooks_ = ScriptedProvider::hooks();
};

// The three replies fail in different ways before one fits: prose, a Point without `y`, then a
// fenced Point that is complete.
TEST_F(TypedCalls, EachRetryCarriesTheFeedbackOfTheAttemptBefore) {
  ScriptedProvider::reply("It is a point.");
  ScriptedProvider::reply("{\"__type__\": \"Point\", \"x\": 1}");
  ScriptedProvider::reply("```json\n{\"__type__\": \"Point\", \"x\": 1, \"y\": 2}\n```");
  EXPECT_EQ(m.text("ai[Point] \"Make one\""), "Point{x: 1, y: 2}");
  const std::string full = with_schema("Make one", "{\"oneOf\": [{\"type\": \"object\", \"properties\": {\"__type__\": "
                                                   "{\"const\": \"Point\"}, \"x\": {\"type\": \"integer\"}, \"y\": "
                                                   "{\"type\": \"integer\"}}, \"required\": [\"__type__\", \"x\", \"y\"]}]}");
  // Every attempt asks the provider afresh whether it is configured and for its config. Feedback
  // does not pile up: the third prompt is the original one plus the second failure only, with no
  // trace of the first.
  EXPECT_EQ(ScriptedProvider::log,
            (std::vector<std::string>{
                "configured", "config", "complete: " + full,
                "configured", "config",
                "complete: " + with_feedback(full, "Response did not parse as valid JSON matching the schema"),
                "configured", "config", "complete: " + with_feedback(full, "field `y` of `Point` is missing"),
            }));
}

TEST_F(TypedCalls, AnAnswerThatNeverFitsRaisesAfterTheLastRetry) {
  // The setting counts retries, not attempts, so 2 allows three completions and the error reports
  // 3 attempts.
  ScopedEnv retries("VEMO_AI_MAX_RETRIES", "2");
  // More replies are queued than the call may use, so the limit ends it and not an empty queue.
  // The fourth goes to the second call below, which gets a single attempt.
  for (int i = 0; i < 5; ++i) ScriptedProvider::reply("prose " + std::to_string(i));
  EXPECT_EQ(m.text("try { ai[Int] \"n\" } catch (e) { [e.kind, e.type, e.reason, e.attempts, e.message] }"),
            "[ai, Int, Response did not parse as valid JSON matching the schema, 3, AI answer does not fit `Int` after "
            "3 attempt(s): Response did not parse as valid JSON matching the schema]");
  EXPECT_EQ(ScriptedProvider::completions, 3);
  ScopedEnv none("VEMO_AI_MAX_RETRIES", "0");
  EXPECT_EQ(m.text("try { ai[List<Int>] \"n\" } catch (e) { [e.type, e.attempts] }"), "[List<Int>, 1]");
  // The count runs on across both calls: three from the first and one from the second.
  EXPECT_EQ(ScriptedProvider::completions, 4);
}

// What the answer held where the type wanted something else: the reason the error gives
// and the model is told.
TEST_F(TypedCalls, TheReasonNamesWhatTheAnswerHeld) {
  ASSERT_TRUE(m.run("type Weather = Weather { city: String, degrees: Int }\n"
                    "type Line = Line { head: Point, tail: Point }\n")
                  .is_value());
  // With no retries each call takes exactly one reply, so the queue is empty again after each row
  // and the error describes that reply.
  ScopedEnv none("VEMO_AI_MAX_RETRIES", "0");
  // The reason points to the innermost value that does not fit: for Line it names `y` of Point
  // when the tail is a map, but `tail` of Line when it is a list. Items are counted from 0, so
  // `[1, "x"]` fails at item 1. An untagged Weather is still checked field by field because it has
  // one variant, while an untagged Shape can only be told to name one.
  struct Case {
    const char* type;
    const char* reply;
    const char* reason;
  } cases[] = {
      {"Int", "\"cold\"", "the answer expects Int, got string"},
      {"Int", "{\"n\": 1}", "the answer expects Int, got map"},
      {"Int", "42.5", "the answer expects Int, got float"},
      {"Int", "9223372036854775808", "the answer expects Int, got an int out of range"},
      {"Bool", "\"yes\"", "the answer expects Bool, got string"},
      {"Float", "[1]", "the answer expects Float, got list"},
      {"Int", "It is 42.", "Response did not parse as valid JSON matching the schema"},
      {"Weather", "{\"city\": \"Oslo\", \"degrees\": \"cold\"}",
       "field `degrees` of `Weather` expects Int, got string"},
      {"Weather", "{\"__type__\": \"Weather\", \"city\": \"Oslo\"}", "field `degrees` of `Weather` is missing"},
      {"Weather", "{\"city\": \"Oslo\"}", "field `degrees` of `Weather` is missing"},
      {"Weather", "\"warm\"", "the answer expects Weather, got string"},
      {"Line", "{\"__type__\": \"Line\", \"head\": {\"x\": 1, \"y\": 2}, \"tail\": {\"x\": 1, \"y\": \"far\"}}",
       "field `y` of `Point` expects Int, got string"},
      {"Line", "{\"__type__\": \"Line\", \"head\": {\"x\": 1, \"y\": 2}, \"tail\": [1, 2]}",
       "field `tail` of `Line` expects Point, got list"},
      {"Shape", "{\"__type__\": \"Circle\", \"r\": 1, \"color\": \"Blue\"}",
       "field `color` of `Circle` expects one of Red, Green, got \"Blue\""},
      {"Shape", "{\"r\": 1}", "\"__type__\" must name one of Circle, Empty"},
      {"Color", "7", "the answer expects one of Red, Green, got int"},
      {"List<Int>", "[1, \"x\"]", "item 1 expects Int, got string"},
      {"List<{a: Int}>", "[{\"a\": 1}, {\"a\": true}]", "field `a` of item 1 expects Int, got bool"},
      {"{name: String, age: Int}", "{\"name\": \"Ada\"}", "field `age` is missing"},
      {"{name: String, age: Int}", "{\"name\": \"Ada\", \"age\": \"old\"}", "field `age` expects Int, got string"},
      {"{name: String, age: Int}", "[]", "the answer expects {name: String, age: Int}, got list"},
      {"Map<String, Int>", "{\"a\": 1, \"b\": \"two\"}", "entry `b` expects Int, got string"},
      {"Option<Int>", "\"none\"", "the answer expects Int, got string"},
  };
  for (const Case& c : cases) {
    ScriptedProvider::reply(c.reply);
    EXPECT_EQ(m.text(std::string("try { ai[") + c.type + "] \"q\" } catch (e) { e.reason }"), c.reason)
        << c.type << " " << c.reply;
  }
  // A missing field the type takes null for, and an optional answer, fit.
  ScriptedProvider::reply("{\"a\": 1}");
  // Still without retries, so the absent `b` has to pass at the first attempt. It does because
  // Option takes null; the same gap in `age: Int` is an error above.
  EXPECT_EQ(m.debug("ai[{a: Int, b: Option<String>}] \"q\""), "Map({\"a\": Int(1), \"b\": Null})");
  ScriptedProvider::reply("[{\"__type__\": \"Point\", \"x\": 1, \"y\": 2}]");
  EXPECT_EQ(m.text("ai[List<Option<Point>>] \"q\""), "[Point{x: 1, y: 2}]");
}

// An answer with no value of the type at all is a failed parse to the model, while the
// error raised at the end names what it held; a field that does not fit is named to both.
TEST_F(TypedCalls, TheRetryTellsTheModelWhatFailed) {
  ASSERT_TRUE(m.run("type Weather = Weather { city: String, degrees: Int }").is_value());
  ScopedEnv once("VEMO_AI_MAX_RETRIES", "1");
  const std::string parse = "Response did not parse as valid JSON matching the schema";
  // `told` is the failure as put into the retry prompt and `reason` the one in the raised error.
  // They differ when the whole answer is of the wrong kind, as in 42.0 for Int. A wrong kind for
  // Color is the exception: 7 is described in the same words to both.
  struct Case {
    const char* type;
    const char* reply;
    std::string told;
    const char* reason;
  } cases[] = {
      {"Int", "42.0", parse, "the answer expects Int, got float"},
      {"Bool", "5", parse, "the answer expects Bool, got int"},
      {"Int", "{\"n\": 1}", parse, "the answer expects Int, got map"},
      {"Option<Int>", "\"none\"", parse, "the answer expects Int, got string"},
      {"Weather", "\"warm\"", parse, "the answer expects Weather, got string"},
      {"Weather", "{\"city\": \"Oslo\", \"degrees\": \"cold\"}",
       "field `degrees` of `Weather` expects Int, got string", "field `degrees` of `Weather` expects Int, got string"},
      {"Shape", "{\"__type__\": \"Circle\", \"r\": 1, \"color\": \"Blue\"}",
       "field `color` of `Circle` expects one of Red, Green, got \"Blue\"",
       "field `color` of `Circle` expects one of Red, Green, got \"Blue\""},
      {"List<Int>", "[1, \"x\"]", "item 1 expects Int, got string", "item 1 expects Int, got string"},
      {"Color", "7", "the answer expects one of Red, Green, got int", "the answer expects one of Red, Green, got int"},
  };
  for (const Case& c : cases) {
    // Clears the log and the counter for each row, so the check for exactly two completions holds
    // for that row alone.
    ScriptedProvider::reset();
    ScriptedProvider::reply(c.reply);
    // The same reply is queued twice: the first brings out the feedback, and the second uses up
    // the only retry so that the error is raised.
    ScriptedProvider::reply(c.reply);
    EXPECT_EQ(m.text(std::string("try { ai[") + c.type + "] \"q\" } catch (e) { e.reason }"), c.reason)
        << c.type << " " << c.reply;
    ASSERT_EQ(ScriptedProvider::completions, 2) << c.type << " " << c.reply;
    // The last log entry is the second prompt. Only the feedback part is searched for, since the
    // schema before it changes with the type.
    const std::string& sent = ScriptedProvider::log.back();
    EXPECT_NE(sent.find("\n\nPrevious attempt failed: " + c.told + "\nPlease fix this and try again."),
              std::string::npos)
        << c.type << " " << c.reply << ": " << sent;
  }
  // Told once, the model answers in kind.
  ScriptedProvider::reset();
  ScriptedProvider::reply("42.0");
  ScriptedProvider::reply("42");
  EXPECT_EQ(m.debug("ai[Int] \"n\""), "Int(42)");
  EXPECT_EQ(ScriptedProvider::log.back(),
            "complete: " + with_feedback(with_schema("n", "{\"type\": \"integer\"}"), parse));
}

// For String, prose counts as a failed parse as long as a retry is left, so the quoted `"Bob"` of
// the second reply is the answer. Unlike Int, it raises no error when the retries run out.
TEST_F(TypedCalls, StringAcceptsAJsonStringAndRetriesProse) {
  ScriptedProvider::reply("Bob");
  ScriptedProvider::reply("\"Bob\"");
  EXPECT_EQ(m.debug("ai[String] \"Name\""), "String(\"Bob\")");
  EXPECT_EQ(ScriptedProvider::completions, 2);
  // Prose is a text all the same: after the last retry it stands.
  {
    ScopedEnv once("VEMO_AI_MAX_RETRIES", "1");
    ScriptedProvider::reply("Bob");
    ScriptedProvider::reply("Robert");
    EXPECT_EQ(m.debug("ai[String] \"Name\""), "String(\"Robert\")");
  }
  // An untyped call takes prose as it is, at once.
  ScriptedProvider::reply("Bob");
  EXPECT_EQ(m.debug("ai \"Name\""), "String(\"Bob\")");
  EXPECT_EQ(ScriptedProvider::log.back(), "complete: Name");
  // json takes whatever parses, and prose as text, without a retry.
  ScriptedProvider::reply("not json");
  EXPECT_EQ(m.debug("ai[json] \"x\""), "String(\"not json\")");
  // Two completions for the first call, two for the one limited to one retry, and one each for the
  // untyped and the json call.
  EXPECT_EQ(ScriptedProvider::completions, 6);
}

TEST_F(TypedCalls, AProviderErrorEndsTheCallWithoutARetry) {
  // Pushed to the queue directly, as an error value and not as reply text. The call's result is
  // then the error's message, and the single completion shows that only answers that do not fit
  // are retried.
  ScriptedProvider::replies.push_back(error_text("HTTP 500"));
  EXPECT_EQ(m.text("ai[Int] \"n\""), "AI call failed: HTTP 500");
  EXPECT_EQ(ScriptedProvider::completions, 1);
}

// Four completions serve three votes: 1, then `"2"` read as Int 2, then 2.0, which fails and is
// asked again. The votes 1, 2, 2 give 2.
TEST_F(TypedCalls, VotesAreTypedCallsInTurnAndTheFirstFailureEndsThem) {
  ScriptedProvider::reply("1");
  ScriptedProvider::reply("\"2\"");
  ScriptedProvider::reply("2.0");
  ScriptedProvider::reply("2");
  // 2.0 is no Int: that vote is retried once before the majority is taken.
  EXPECT_EQ(m.debug("ai[Int] 3 \"n\""), "Int(2)");
  const std::string full = with_schema("n", "{\"type\": \"integer\"}");
  const std::string again = with_feedback(full, "Response did not parse as valid JSON matching the schema");
  // The second and third votes start from the plain prompt, and only the retry inside the third
  // vote carries feedback. Votes learn nothing from one another, and each runs to its end before
  // the next begins.
  EXPECT_EQ(ScriptedProvider::log,
            (std::vector<std::string>{"configured", "config", "complete: " + full, "configured", "config",
                                      "complete: " + full, "configured", "config", "complete: " + full,
                                      "configured", "config", "complete: " + again}));
  ScriptedProvider::reply("1");
  ScriptedProvider::replies.push_back(error_text("down"));
  EXPECT_EQ(m.text("ai 3 \"n\""), "AI call failed: down");
  // Four completions from the first call and two from this one: the error in the second vote ends
  // the call, so the third is never asked and the first vote is discarded.
  EXPECT_EQ(ScriptedProvider::completions, 6);
}

TEST_F(TypedCalls, AnUnusableProviderLeavesTheAnswerToTheMock) {
  ScriptedProvider::configured = false;
  EXPECT_EQ(m.text("ai[Point] \"p\""), "Point{x: 42, y: 42}");
  EXPECT_EQ(m.text("ai \"p\""), "[AI Mock] p");
  // One entry per call: once the provider says it is not configured, neither its config nor a
  // completion is asked for.
  EXPECT_EQ(ScriptedProvider::log, (std::vector<std::string>{"configured", "configured"}));
  // Without a table the mock answers too.
  replace_ai_provider_hooks_for_testing(nullptr);
  EXPECT_EQ(m.debug("ai[List<Int>] \"p\""), "List([Int(42)])");
}

// A prompt that is no string is turned into its text, here `5`. The piped value follows under
// `Input:` in the language's own notation, `{k: 1}` and not JSON, and the schema comes after both.
TEST_F(TypedCalls, APipedInputAndAPromptThatIsNoString) {
  ScriptedProvider::reply("7");
  EXPECT_EQ(m.debug("{\"k\": 1} |> ai[Int] 5"), "Int(7)");
  // Index 2 is the prompt of the first attempt, after the `configured` and `config` entries.
  EXPECT_EQ(ScriptedProvider::log[2],
            "complete: " + with_schema("5\n\nInput:\n{k: 1}", "{\"type\": \"integer\"}"));
}

}  // namespace
}  // namespace vemo
