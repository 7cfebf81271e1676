/*
 * Checks the hand-written response head against Beast's own serializer, which serves as the
 * oracle. One test feeds the same status, version, headers, date, keep-alive choice and length to
 * both and compares the resulting strings. The other covers inputs that must be refused, where the
 * output string has to stay as it was.
 */
#include "http/server/h1_head.h"

#include <gtest/gtest.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

namespace vemo::http {
namespace {

namespace bhttp = boost::beast::http;

// The head Beast's serializer writes for the same response, built as the session built
// it before the head was written by hand.
std::string beast_head(unsigned status, unsigned version, const Headers& headers, const std::string& date,
                       bool keep_alive, size_t length) {
  bhttp::response<bhttp::empty_body> res;
  res.result(status);
  res.version(version);
  for (const auto& [name, value] : headers) res.insert(name, value);
  // Unlike insert, set replaces an existing field, so a handler's "date: yesterday" gives way to
  // the server's date.
  res.set(bhttp::field::date, date);
  // Depends on the version set above: 1.1 gets a Connection field only for false (close), 1.0 only
  // for true (keep-alive).
  res.keep_alive(keep_alive);
  res.content_length(length);
  std::ostringstream out;
  // Only the head is printed, so a length of 123456789 needs no body.
  out << res.base();
  return out.str();
}

TEST(HttpResponseHead, MatchesBeastByteForByte) {
  const std::string date = "Tue, 15 Dec 2026 18:00:00 GMT";
  const Headers plain{{"content-type", "text/plain; charset=utf-8"}, {"server", "vemo"}};
  // The repeated x-ok must come out as two fields, in order.
  const Headers several{{"x-id", "1"}, {"x-ok", "v"}, {"x-ok", "w"}, {"vary", "accept-encoding"}, {"server", "vemo"}};
  const Headers with_date{{"date", "yesterday"}, {"x-a", ""}, {"server", "vemo"}};
  struct Row {
    unsigned status;
    unsigned version;
    const Headers* headers;
    bool keep_alive;
    size_t length;
  };
  // Both versions appear with keep-alive on and off; 299 and 599 are statuses without a standard
  // reason phrase.
  const Row rows[] = {
      {200, 11, &plain, true, 11},  {200, 11, &plain, false, 0},  {200, 10, &plain, true, 5},
      {200, 10, &plain, false, 5},  {404, 11, &several, true, 9}, {500, 11, &plain, false, 21},
      {201, 11, &with_date, true, 4}, {299, 11, &plain, true, 1}, {599, 10, &several, true, 123456789},
      {418, 11, &plain, true, 0},
  };
  for (const Row& row : rows) {
    std::string got;
    ASSERT_TRUE(write_head(got, row.status, row.version, *row.headers, date, row.keep_alive, row.length)) << row.status;
    EXPECT_EQ(got, beast_head(row.status, row.version, *row.headers, date, row.keep_alive, row.length))
        << row.status << " HTTP/" << row.version << " keep-alive " << row.keep_alive;
  }
}

TEST(HttpResponseHead, LeavesBeastsSpecialCasesToBeast) {
  const Headers plain{{"server", "vemo"}};
  const Headers connection{{"connection", "close"}, {"server", "vemo"}};
  struct Row {
    unsigned status;
    unsigned version;
    const Headers* headers;
  };
  // Versions 12 and 9 sit just outside the accepted 10 and 11.
  const Row rows[] = {{100, 11, &plain}, {101, 11, &plain}, {204, 11, &plain}, {304, 11, &plain},
                      {200, 11, &connection}, {200, 12, &plain}, {200, 9, &plain}, {600, 11, &plain}};
  for (const Row& row : rows) {
    // Starting non-empty exposes a refusal that clears the string as well as one that appends.
    std::string got = "kept";
    EXPECT_FALSE(write_head(got, row.status, row.version, *row.headers, "d", true, 0)) << row.status;
    EXPECT_EQ(got, "kept");
  }
}

}  // namespace
}  // namespace vemo::http
