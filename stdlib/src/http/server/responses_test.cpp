/*
 * Pins the edges of the response rules: the choice of coding, header filtering, status clamping
 * and the size limits of compression, and also how unsigned settings are read from the
 * environment. The tables print the failing input, so a new case needs just a row.
 */
#include "http/server/responses.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "http/server/settings.h"

namespace vemo::http {
namespace {

TEST(HttpAcceptEncoding, ChoosesByTheRules) {
  struct Row {
    const char* header;
    Coding want;
  };
  // The less obvious rows: "*" is not expanded, one control byte voids the header, blanks around
  // "=" do not hide a refusal, and parameters such as "level=1" are ignored.
  const Row rows[] = {
      {"gzip, deflate", Coding::Gzip},     {"deflate", Coding::Deflate},       {"gzip;q=0, deflate", Coding::Deflate},
      {"gzip; q = 0, deflate", Coding::Deflate}, {"gzip; q=0.0", Coding::Gzip}, {"GZIP", Coding::Gzip},
      {"*", Coding::None},                 {"br, identity", Coding::None},     {"", Coding::None},
      {"gzip\x01", Coding::None},          {"deflate;q=0", Coding::None},      {" x , deflate ;level=1", Coding::Deflate},
  };
  for (const Row& row : rows) EXPECT_EQ(accept_encoding_choice(row.header), row.want) << row.header;
}

TEST(HttpFinalHeaders, DropsWhatHttpFramesOrForbids) {
  Headers out;
  ASSERT_TRUE(final_headers({{"X-Id", "1"}, {"Content-Length", "9"}, {"transfer-encoding", "chunked"},
                             {"x-tab", "a\tb"}, {"x-del", "a\x7f"}, {"x-ok", "v"}, {"x-ok", "w"}},
                            out));
  // "x-tab" is missing because a tab is a control character. Both "x-ok" fields remain, in order:
  // repeated names are not merged.
  EXPECT_EQ(out, (Headers{{"x-id", "1"}, {"x-ok", "v"}, {"x-ok", "w"}, {"server", "vemo"}}));
  // None of these names holds a control character; one that did would be dropped and the result
  // would be true.
  for (const char* bad : {"bad name", "a:b", "(x)", "", "caf\xc3\xa9"}) EXPECT_FALSE(final_headers({{bad, "1"}}, out)) << bad;
}

// A status clamped up to the 1xx range is no final answer, so the client gets a 500 it can read.
TEST(HttpResponseValues, StatusIsClampedAndTextStatusIgnored) {
  auto with_status = [](Value status) {
    ValueMap m;
    m.set("status", std::move(status));
    return response_from_value(Value::map(std::move(m))).status;
  };
  // 42 and -5 are raised to 100 and 150 stays as it is; all three are below 200 and end as 500.
  EXPECT_EQ(with_status(Value::integer(42)), 500);
  EXPECT_EQ(with_status(Value::integer(150)), 500);
  EXPECT_EQ(with_status(Value::integer(200)), 200);
  EXPECT_EQ(with_status(Value::integer(999)), 599);
  EXPECT_EQ(with_status(Value::integer(-5)), 500);
  EXPECT_EQ(with_status(Value::string("404")), 200);
}

TEST(HttpCompression, OnlyWhenItHelps) {
  HandlerResponse r;
  // One byte under the threshold leaves `r` untouched, so the headers checked below come from the
  // second call alone.
  r.body = std::string(1023, 'a');
  compress_response(r, Coding::Gzip);
  EXPECT_EQ(r.body.size(), 1023u);
  r.body = std::string(1024, 'a');
  compress_response(r, Coding::Deflate);
  EXPECT_LT(r.body.size(), 1024u);
  EXPECT_EQ(r.headers, (Headers{{"content-encoding", "deflate"}, {"vary", "accept-encoding"}}));
  HandlerResponse noise;
  for (int i = 0; i < 2000; ++i) noise.body.push_back(static_cast<char>((i * 7919 + i / 3) * 2654435761u >> 24));
  std::string before = noise.body;
  compress_response(noise, Coding::Gzip);
  // Either outcome is right for data this irregular: the body unchanged, or a smaller one.
  if (noise.body != before) EXPECT_LT(noise.body.size(), before.size());
}

TEST(HttpSettings, UnsignedDecimalRule) {
  struct Row {
    const char* text;
    std::optional<uint64_t> want;
  };
  // A leading "+" is allowed, but not alone, and blanks are not skipped. The last two rows are the
  // largest 64-bit value and the first to overflow.
  const Row rows[] = {{"4", 4},           {"+4", 4},          {"0", 0},        {" 4", std::nullopt},
                      {"4 ", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
                      {"-1", std::nullopt}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}};
  for (const Row& row : rows) {
    ::setenv("VEMO_TEST_HTTP_SETTING", row.text, 1);
    EXPECT_EQ(unsigned_setting("VEMO_TEST_HTTP_SETTING"), row.want) << row.text;
  }
  ::unsetenv("VEMO_TEST_HTTP_SETTING");
  // An unset variable reads the same as a malformed one.
  EXPECT_EQ(unsigned_setting("VEMO_TEST_HTTP_SETTING"), std::nullopt);
}

}  // namespace
}  // namespace vemo::http
