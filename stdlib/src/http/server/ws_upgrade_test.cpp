// The upgrade's decision without a network: the order of the checks, the accept value,
// and the live-session count that VEMO_MAX_WS_CONNS bounds.
#include "http/server/ws_upgrade.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vemo::http {
namespace {

// Sets the variable for one scope, or unsets it for a null value. The destructor removes it
// instead of restoring an earlier value, so two of these should not overlap.
class MaxSessions {
 public:
  explicit MaxSessions(const char* value) {
    if (value)
      ::setenv("VEMO_MAX_WS_CONNS", value, 1);
    else
      ::unsetenv("VEMO_MAX_WS_CONNS");
  }
  ~MaxSessions() { ::unsetenv("VEMO_MAX_WS_CONNS"); }
};

constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

// A request that passes every check, so a row needs to change only what it tests. The key is a
// view, so its text must outlive the request; the literals used here do.
UpgradeRequest handshake(std::string_view key = kKey) {
  UpgradeRequest r;
  r.has_on_ws = true;
  r.key = key;
  return r;
}

TEST(WsUpgradeAnswer, ChecksComeInTheirOrder) {
  struct Row {
    const char* name;
    UpgradeRequest request;
    unsigned status;
  };
  auto with = [](auto change) {
    UpgradeRequest r = handshake();
    change(r);
    return r;
  };
  // The first two rows each carry two faults. They prove the order: without on_ws the answer is
  // 501, although the key or the body alone would give 400.
  const std::vector<Row> rows = {
      {"no on_ws, even with a bad key", with([](auto& r) { r.has_on_ws = false; r.key = "k\xff"; }), 501},
      {"no on_ws, even with a body", with([](auto& r) { r.has_on_ws = false; r.has_body = true; }), 501},
      {"a byte above ASCII", handshake("dGhl\xc3\xa9"), 400},
      {"a control byte", handshake("a\x01" "b"), 400},
      {"DEL", handshake("ab\x7f"), 400},
      {"a body where frames would come", with([](auto& r) { r.has_body = true; }), 400},
      // The key is taken as it comes: the client checks the accept value.
      {"a tab inside", handshake("dGhlIHNhbXBs\tZSBub25jZQ=="), 101},
      {"an empty key", handshake(""), 101},
      {"not Base64", handshake("not base64 at all!"), 101},
      {"Base64 of 15 bytes", handshake("dGhlIHNhbXBsZSBub25j"), 101},
      {"the handshake", handshake(), 101},
  };
  // Null unsets the variable, so the default limit of 1024 applies.
  MaxSessions unlimited(nullptr);
  // The count belongs to the whole process, so the tests compare against its value at their start
  // and not against 0.
  const uint64_t before = live_ws_sessions();
  for (const Row& row : rows) {
    // The answer dies at the end of each pass and returns its unit, so the five admitted rows
    // never add up.
    UpgradeAnswer a = answer_ws_upgrade(row.request);
    EXPECT_EQ(a.status, row.status) << row.name;
    EXPECT_EQ(a.unit.held(), row.status == 101) << row.name;
    EXPECT_EQ(a.accept.empty(), row.status != 101) << row.name;
  }
  EXPECT_EQ(live_ws_sessions(), before) << "every unit went back with its answer";
}

TEST(WsUpgradeAnswer, AcceptValueFollowsTheKey) {
  MaxSessions unlimited(nullptr);
  // The worked example of RFC 6455 section 1.3.
  EXPECT_EQ(answer_ws_upgrade(handshake()).accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(WsUpgradeAnswer, LimitIsReadAtEveryUpgrade) {
  struct Row {
    const char* value;
    uint64_t max;
  };
  // A leading plus sign is read as part of the number, while a leading space, a minus sign,
  // letters or a value too large for 64 bits all fall back to the default.
  for (const Row& row : std::vector<Row>{{nullptr, 1024}, {"0", 1}, {"+3", 3}, {"7", 7}, {" 7", 1024}, {"abc", 1024},
                                         {"-1", 1024}, {"99999999999999999999", 1024}}) {
    MaxSessions max(row.value);
    EXPECT_EQ(max_ws_sessions(), row.max) << (row.value ? row.value : "unset");
  }
}

TEST(WsUpgradeAnswer, OneMoreThanTheLimitIsRefusedUntilOneEnds) {
  const uint64_t before = live_ws_sessions();
  // The limit is set two above what is live now, which leaves room for exactly two. The temporary
  // string may go right after this line, since setenv copies the value.
  MaxSessions two(std::to_string(before + 2).c_str());
  UpgradeAnswer first = answer_ws_upgrade(handshake());
  UpgradeAnswer second = answer_ws_upgrade(handshake());
  UpgradeAnswer third = answer_ws_upgrade(handshake());
  EXPECT_EQ(first.status, 101);
  EXPECT_EQ(second.status, 101);
  EXPECT_EQ(third.status, 503);
  EXPECT_EQ(live_ws_sessions(), before + 2);
  // A moved unit is given back once, by its last holder.
  LiveSession moved = std::move(first.unit);
  // The move left this holder empty, so releasing it must not lower the count.
  first.unit.release();
  EXPECT_EQ(live_ws_sessions(), before + 2);
  moved.release();
  moved.release();
  EXPECT_EQ(live_ws_sessions(), before + 1);
  // This answer is a temporary and returns its unit when the statement ends, so the next line
  // finds the count unchanged.
  EXPECT_EQ(answer_ws_upgrade(handshake()).status, 101) << "admitted once a session ended";
  EXPECT_EQ(live_ws_sessions(), before + 1) << "the answer's unit went with it";
  // Assigning an empty unit over a held one gives the held one back, the other way a unit can end
  // besides release and destruction.
  second.unit = LiveSession();
  EXPECT_EQ(live_ws_sessions(), before);
}

}  // namespace
}  // namespace vemo::http
