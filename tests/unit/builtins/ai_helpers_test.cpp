// tokens, cost, cosine, embed, embed_all, session and retry.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>

#include "builtin_harness.h"
#include "runtime/ai/ai_hooks.h"
#include "runtime/caps.h"
#include "runtime/outcome.h"
#include "runtime/shared_cell.h"
#include "runtime/thread_state.h"
#include "runtime/value_compare.h"
#include "support/env.h"

namespace vemo {
namespace {
using namespace test;

// Calls the AI builtins by name through the `Builtins` harness and compares the shown value or the
// error text, mostly as table rows. Some tests change state that outlives a call: the provider
// hooks, the package context and an environment variable. Each puts that state back, by a guard or
// by an explicit reset, so that later tests are unaffected. The model list is the tail of the
// unknown-model message, so its order and spacing must match the builtin's text exactly.
const char* const kKnownModels =
    "gpt-4o, gpt-4o-mini, gpt-4.1, gpt-4.1-mini, gpt-4.1-nano, gpt-4-turbo, gpt-3.5-turbo, o3, o4-mini, "
    "claude-opus-4, claude-sonnet-4, claude-3-5-sonnet, claude-3-5-haiku, claude-3-opus, claude-3-haiku";

TEST(Tokens, CountsAndRefusals) {
  Builtins b;
  // Punctuation counts separately, so `Hello, world!` gives 4. The marker `<|endoftext|>` is
  // counted as ordinary text, giving 7 instead of one special token. A secret is refused rather
  // than unwrapped.
  run_table(b, {
      {"tokens", {S("hello world")}, "2"},
      {"tokens", {S("Hello, world!")}, "4"},
      {"tokens", {S("<|endoftext|>")}, "7"},
      {"tokens", {S("")}, "0"},
      {"tokens", {}, "error: tokens needs at least 1 argument(s)"},
      {"tokens", {I(5)}, "error: tokens needs a string, got int"},
      {"tokens", {Value::secret(S("hello"))}, "error: tokens needs a string, got secret"},
      {"tokens", {Bytes("hello")}, "error: tokens needs a string, got bytes"},
      {"tokens", {S("a"), S("b")}, "error: tokens takes at most 1 argument, got 2"},
  });
}

TEST(Cost, PriceTableAndGivenPrices) {
  Builtins b;
  // Model names are matched case-sensitively, and the message repeats the name as the caller
  // spelled it.
  const std::string unknown = std::string("error: cost: unknown model 'GPT-4o'; known models: ") + kKnownModels;
  // Prices are per million tokens. With given prices, 1000 tokens at 3.0 and 2000 at 15.0 make
  // 0.003 + 0.030 = 0.033. The rows also fix the order of the checks: a negative count is reported
  // before a missing third argument and before an unknown model.
  run_table(b, {
      {"cost", {S("gpt-4o"), I(1'000'000), I(1'000'000)}, "12.5"},
      {"cost", {S("gpt-4o"), I(0), I(0)}, "0.0"},
      {"cost", {S("claude-3-haiku"), I(2'000'000), I(400'000)}, "1.0"},
      {"cost", {S("o4-mini"), F(1.5), I(0)}, "1.65e-6"},
      {"cost", {I(1000), I(2000), F(3.0), F(15.0)}, "0.033"},
      {"cost", {S("GPT-4o"), I(1), I(1)}, unknown},
      {"cost", {S("nope"), I(1), I(1)}, std::string("error: cost: unknown model 'nope'; known models: ") + kKnownModels},
      {"cost", {}, "error: cost needs at least 1 argument(s)"},
      {"cost", {I(5)}, "error: cost needs a string, got int"},
      {"cost", {S("gpt-4o")}, "error: cost needs at least 2 argument(s)"},
      {"cost", {S("gpt-4o"), I(-1)}, "error: cost needs non-negative token counts, got int"},
      {"cost", {S("gpt-4o"), I(1)}, "error: cost needs at least 3 argument(s)"},
      {"cost", {S("gpt-4o"), I(1), F(-0.5)}, "error: cost needs non-negative token counts, got float"},
      {"cost", {S("gpt-4o"), F(NAN), I(1)}, "error: cost needs non-negative token counts, got float"},
      {"cost", {S("gpt-4o"), D("1"), I(1)}, "error: cost needs non-negative token counts, got decimal"},
      {"cost", {S("nope"), I(-1), I(1)}, "error: cost needs non-negative token counts, got int"},
      // With four arguments all four are numbers, the model form is not considered.
      {"cost", {S("gpt-4o"), I(1), I(1), I(1)}, "error: cost needs non-negative token counts, got string"},
      {"cost", {I(1), I(1), F(-1.0), I(1)}, "error: cost needs non-negative token counts, got float"},
      {"cost", {I(1), I(1), I(1), N()}, "error: cost needs non-negative token counts, got null"},
      {"cost", {I(1), I(2), I(3), I(4), I(5)}, "error: cost takes at most 4 arguments, got 5"},
  });
}

TEST(Cosine, SinglePrecisionAndDegenerateCases) {
  Builtins b;
  // Vectors of different lengths, empty vectors and zero vectors give 0.0 instead of an error. In
  // the overflow row, 1e30 squared is 1e60, far beyond the single-precision maximum of about
  // 3.4e38.
  run_table(b, {
      {"cosine", {L({I(1), I(0)}), L({I(0), I(1)})}, "0.0"},
      {"cosine", {L({I(1), I(2)}), L({I(2), I(4)})}, "1.0"},
      {"cosine", {L({I(1), I(2)}), L({I(1), I(2), I(3)})}, "0.0"},
      {"cosine", {L({}), L({})}, "0.0"},
      {"cosine", {L({I(0), I(0)}), L({I(1), I(1)})}, "0.0"},
      // Single precision throughout: sqrt(2) * sqrt(2) rounds below 2, and the result
      // is a single-precision number widened (0.6 is not the double 0.6).
      {"cosine", {L({F(1.0), F(1.0)}), L({F(-1.0), F(-1.0)})}, "-1.0000001192092896"},
      {"cosine", {L({I(3), I(4)}), L({I(1), I(0)})}, "0.6000000238418579"},
      // Squares overflow in single precision, so the result is degenerate.
      {"cosine", {L({F(1e30)}), L({F(1e30)})}, "0.0"},
      {"cosine", {}, "error: cosine needs at least 1 argument(s)"},
      {"cosine", {R(0, 2), L({I(1)})}, "error: cosine needs a list, got list"},
      {"cosine", {S("ab"), L({I(1)})}, "error: cosine needs a list, got string"},
      {"cosine", {L({I(1), D("2")}), L({I(1)})}, "error: cosine: vector elements must be numbers, got decimal"},
      {"cosine", {L({I(1)})}, "error: cosine needs at least 2 argument(s)"},
      {"cosine", {L({I(1)}), N()}, "error: cosine needs a list, got null"},
      {"cosine", {L({I(1)}), L({S("x")})}, "error: cosine: vector elements must be numbers, got string"},
  });
}

// Reads each element as a float, so it suits embedding results and not lists that may hold
// integers.
std::vector<double> floats(const Value& v) {
  std::vector<double> out;
  for (const Value& x : v.as_list()) out.push_back(x.as_float());
  return out;
}

// Builds the expected embedding when all the weight falls in one of the 64 buckets. `at` must be
// below 64, since the index is not checked.
std::vector<double> one_hot(size_t at) {
  std::vector<double> v(64, 0.0);
  v[at] = 1.0;
  return v;
}

TEST(LocalEmbedding, BucketsOfTrigramsOrOfTheWholeShortText) {
  Builtins b;
  // A failed call is recorded with `EXPECT_TRUE` and yields an empty vector, because `ASSERT_TRUE`
  // cannot be used in a lambda that returns a value.
  auto embed = [&](const char* text) {
    auto r = b.call("embed", {S(text)});
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? floats(*r) : std::vector<double>();
  };
  // Buckets worked out by hand with FNV-1a on the low six bits.
  EXPECT_EQ(embed(""), one_hot(37));
  // A text shorter than three characters is hashed whole. The low six bits start at 37 from the
  // 64-bit FNV offset. `a` makes them (37 xor 33) * 51 mod 64 = 12, and `b` makes them (12 xor 34)
  // * 51 mod 64 = 42.
  EXPECT_EQ(embed("ab"), one_hot(42));
  EXPECT_EQ(embed("AB"), one_hot(42));
  // The count of 2 in the shared bucket is scaled back to 1 by the normalisation, so the vector
  // equals the one for a single window.
  EXPECT_EQ(embed("aaaa"), embed("aaa"));  // two equal windows, one bucket
  std::vector<double> abcd(64, 0.0);
  // The windows `abc` and `bcd` land in buckets 11 and 34 with one count each, so the length is
  // sqrt(2) and both entries are about 0.7071. The value is computed in single precision and then
  // widened, because the comparison below is exact.
  abcd[11] = abcd[34] = static_cast<double>(1.0f / std::sqrt(2.0f));
  EXPECT_EQ(embed("abcd"), abcd);
  EXPECT_EQ(embed("ABC"), embed("abc"));
  // Full lower-casing: a final capital sigma becomes the final small sigma, and a
  // dotted capital I becomes two code points.
  EXPECT_EQ(embed("ΟΔΟΣ"), embed("οδος"));
  // The second text ends in the non-final small sigma, so it must differ from the lower-cased
  // capitals, which end in the final form.
  EXPECT_NE(embed("ΟΔΟΣ"), embed("οδοσ"));
  // The escaped bytes are the UTF-8 form of U+0307, the combining dot above, which follows the
  // plain `i`.
  EXPECT_EQ(embed("İ"), embed("i\xcc\x87"));
  // Multi-byte and repeated characters must still give 64 entries of unit length. The sum is taken
  // in single precision, so it is compared with a tolerance.
  for (const char* text : {"The quick brown fox", "中文文本", "a b c d e f g", "😀😀😀😀"}) {
    std::vector<double> v = embed(text);
    ASSERT_EQ(v.size(), 64u);
    float s = 0.0f;
    for (double x : v) s += static_cast<float>(x) * static_cast<float>(x);
    EXPECT_NEAR(s, 1.0f, 1e-5f) << text;
  }
  run_table(b, {
      {"embed", {}, "error: embed needs at least 1 argument(s)"},
      {"embed", {I(1)}, "error: embed needs a string, got int"},
      {"embed_all", {}, "error: embed_all needs at least 1 argument(s)"},
      {"embed_all", {S("x")}, "error: embed_all needs a list, got string"},
      {"embed_all", {L({})}, "[]"},
  });
  // `embed_all` turns elements into text first, so the integer 1 embeds like the string "1",
  // whereas `embed` refuses an integer.
  auto all = b.call("embed_all", {L({I(1), S("abc")})});
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->as_list().size(), 2u);
  EXPECT_EQ(floats(all->as_list()[0]), embed("1"));
  EXPECT_EQ(floats(all->as_list()[1]), embed("abc"));
  // A range is accepted here, though `cosine` refuses one. The second element of the range from 7
  // is 8.
  auto range = b.call("embed_all", {R(7, 9)});
  ASSERT_TRUE(range.ok());
  EXPECT_EQ(floats(range->as_list()[1]), embed("8"));
}

TEST(Embed, PackagesNeedTheNetCapabilityForEither) {
  // Both reach the provider when one is configured, so neither may leave a package without "net".
  Builtins b;
  const std::vector<std::pair<std::string, Value>> calls = {{"embed", S("x")}, {"embed_all", L({S("x")})}};
  {
    // The package has an empty capability list. The inner scope ends this context before the
    // granted one is set up.
    PackageContextGuard in(std::make_shared<const PackageContext>(PackageContext{"pkg", {}}));
    for (const auto& [name, arg] : calls) {
      auto refused = b.call(name, {arg});
      ASSERT_FALSE(refused.ok()) << name;
      EXPECT_EQ(refused.error(), "package 'pkg' attempted " + name + " without the 'net' capability");
      // Besides its text, the refusal carries a map whose `kind` is `capability`, so the error can
      // be recognised without parsing the message.
      auto value = take_error_value(refused.error());
      ASSERT_TRUE(value.has_value()) << name;
      EXPECT_EQ(value->as_map().find("kind")->as_string(), "capability");
    }
  }
  // The same package with `net` granted must get through both calls, which shows that the missing
  // capability was the sole reason for the refusals.
  PackageContextGuard granted(std::make_shared<const PackageContext>(PackageContext{"pkg", {Capability{"net", {}}}}));
  for (const auto& [name, arg] : calls) EXPECT_TRUE(b.call(name, {arg}).ok()) << name;
}

// Stands in for a provider. The hook is a static function with no object behind it, so the log of
// texts is static too and has to be cleared by the test that uses it. A text is logged before the
// failure check, so a refused one appears in the log as well. The second number of the result is
// the text's length in bytes: "abc" gives [0.5, 3.0].
struct FakeEmbedder {
  static inline std::vector<std::string> texts;
  static Expected<std::vector<float>> embed(std::string_view text) {
    texts.emplace_back(text);
    if (text == "bad") return error_text("provider says no");
    return std::vector<float>{0.5f, static_cast<float>(text.size())};
  }
};

TEST(Embed, AnInstalledProviderEmbedsAndItsErrorsPassUnchanged) {
  AiProviderHooks table;
  table.ai_embed = FakeEmbedder::embed;
  // The hooks are given as a pointer to a local table, and the reset to null below happens before
  // that table goes out of scope.
  replace_ai_provider_hooks_for_testing(&table);
  FakeEmbedder::texts.clear();
  Builtins b;
  // The error must arrive without a builtin's name in front. In the last row `never` follows the
  // failing text, so it must be missing from the log.
  run_table(b, {
      {"embed", {S("abc")}, "[0.5, 3.0]"},
      {"embed", {S("bad")}, "error: provider says no"},
      {"embed_all", {L({S("a"), S("bad"), S("never")})}, "error: provider says no"},
  });
  replace_ai_provider_hooks_for_testing(nullptr);
  // The texts after a failure are not embedded.
  EXPECT_EQ(FakeEmbedder::texts, (std::vector<std::string>{"abc", "bad", "a", "bad"}));
}

TEST(Session, EachCallMakesANewEmptyConversation) {
  Builtins b;
  auto a = b.call("session", {});
  auto c = b.call("session", {});
  ASSERT_TRUE(a.ok() && c.ok());
  // A session is a shared cell, and its initial content shows as an empty list.
  ASSERT_TRUE(a->is(Tag::Cell));
  EXPECT_EQ(show(a->as_cell().get()), "[]");
  // Both conversations are empty, so their inequality shows that they are separate cells and not
  // equal by content.
  EXPECT_FALSE(values_equal(*a, *c));
  EXPECT_EQ(b.run("session", {I(1)}), "error: session takes at most 0 arguments, got 1");
}

// Sets a variable for one test and puts the old value back.
class EnvGuard {
 public:
  // The old value is read before the new one is set, and an empty optional means that the variable
  // is to be unset. `name` has been moved from by the time the body runs, so the body uses
  // `name_`.
  EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    old_ = *env_get(name_);
    set(value);
  }
  ~EnvGuard() { set(old_); }

 private:
  // Tells an empty value from an absent one: the former is set, the latter removes the variable.
  void set(const std::optional<std::string>& v) {
    if (v) {
      (void)env_set(name_, *v);
    } else {
      (void)env_unset(name_);
    }
  }
  std::string name_;
  // Holds nothing when the variable did not exist, in which case the destructor removes it again.
  std::optional<std::string> old_;
};

// A callback that fails until its `succeed_on`-th call, naming the call in its error.
struct Flaky {
  int calls = 0;
  // The count is 1 at the first call, so -1 is never reached and stands for a callback that keeps
  // failing.
  int succeed_on;
  // The callback captures `this`, so the `Flaky` object must outlive the returned value and stay
  // where it is.
  Value fn() {
    return native("flaky", [this](const std::vector<Value>&) -> Expected<Value> {
      ++calls;
      // Compares for equality, so a call after the successful one would fail again and show up in
      // `calls`.
      if (calls == succeed_on) return Value::string("ok");
      return error_text("attempt " + std::to_string(calls) + " failed");
    });
  }
};

// Uses the steady clock, so adjustments of the system time do not disturb the measurement, and
// keeps fractions of a millisecond.
double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

TEST(Retry, ReturnsTheFirstSuccessOrTheLastError) {
  // A base of 0 makes the doubled waits 0 as well, so these retries do not slow the test down.
  EnvGuard env("VEMO_RETRY_BASE_MS", "0");
  Builtins b;
  Flaky third{0, 3};
  // Five attempts are allowed but the third succeeds, so the count must stop at 3.
  EXPECT_EQ(b.run("retry", {I(5), third.fn()}), "\"ok\"");
  EXPECT_EQ(third.calls, 3);
  Flaky never{0, -1};
  // The numbered message shows which attempt's error comes back: the fourth and last, not the
  // first.
  EXPECT_EQ(b.run("retry", {I(4), never.fn()}), "error: attempt 4 failed");
  EXPECT_EQ(never.calls, 4);
  Flaky once{0, -1};
  EXPECT_EQ(b.run("retry", {I(1), once.fn()}), "error: attempt 1 failed");
  EXPECT_EQ(once.calls, 1);
  // The attempt count must be a positive integer, so 2.0 is refused although it is whole. These
  // rows end in argument errors, so what `third` would return does not matter.
  run_table(b, {
      {"retry", {}, "error: retry needs at least 1 argument(s)"},
      {"retry", {I(0), third.fn()}, "error: retry needs a positive attempt count as its first argument"},
      {"retry", {I(-3), third.fn()}, "error: retry needs a positive attempt count as its first argument"},
      {"retry", {F(2.0), third.fn()}, "error: retry needs a positive attempt count as its first argument"},
      {"retry", {I(2)}, "error: retry needs at least 2 argument(s)"},
      {"retry", {I(2), I(5)}, "error: retry needs a function, got int"},
  });
}

TEST(Retry, WaitsDoubleFromTheBase) {
  struct Case {
    std::optional<std::string> base;
    // Five attempts have four waits between them, so base 20 sums to 300 ms and the default 50 to
    // 750 ms.
    double min_ms;  // the sum of the waits between five failed attempts
    // The limit of 700 for base 20 lies below the 750 of the default, so a valid setting that was
    // ignored would be noticed.
    double max_ms;
  };
  // Base 20: 20 + 40 + 80 + 160 ms; the default 50: 50 + 100 + 200 + 400 ms.
  const std::vector<Case> cases = {
      {"20", 300, 700},
      {"+20", 300, 700},
      {std::nullopt, 750, 5000},
      {"", 750, 5000},
      {"fast", 750, 5000},
      {"-5", 750, 5000},
      {"+", 750, 5000},
      {"99999999999999999999", 750, 5000},  // does not fit in 64 bits
      {"0", 0, 300},
  };
  // `+20` is read as 20. The empty, non-numeric, negative, sign-only and oversized values fall
  // back to the default of 50, while 0 is a valid base.
  for (const Case& c : cases) {
    // The guard lives for one round, so the variable is back to its old value before the next case
    // sets it.
    EnvGuard env("VEMO_RETRY_BASE_MS", c.base);
    Builtins b;
    Flaky never{0, -1};
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(b.call("retry", {I(5), never.fn()}).ok());
    double ms = elapsed_ms(start);
    // Checks that all five attempts were made, so the measured time does cover four waits.
    EXPECT_EQ(never.calls, 5);
    EXPECT_GE(ms, c.min_ms) << (c.base ? *c.base : "unset");
    EXPECT_LT(ms, c.max_ms) << (c.base ? *c.base : "unset");
  }
}

}  // namespace
}  // namespace vemo
