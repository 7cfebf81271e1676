// The upgrade's decision without a network: the order of the checks, the accept value,
// and the live-session count that VEMO_MAX_WS_CONNS bounds.
#include "http/server/ws_upgrade.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace vemo::http {
namespace {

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

TEST(WsUpgradeAnswer, ChecksComeInTheirOrder) {
  struct Row {
    const char* name;
    bool on_ws;
    std::string key;
    bool body;
    unsigned status;
  };
  const std::vector<Row> rows = {
      {"no on_ws, even with a bad key", false, "k\xff", false, 501},
      {"no on_ws, even with a body", false, "dGhlIHNhbXBsZSBub25jZQ==", true, 501},
      {"a byte above ASCII", true, "dGhl\xc3\xa9", false, 400},
      {"a control byte", true, "a\x01" "b", false, 400},
      {"DEL", true, "a\x7f", false, 400},
      {"a body where frames would come", true, "dGhlIHNhbXBsZSBub25jZQ==", true, 400},
      {"a tab is visible text", true, "a\tb", false, 101},
      {"an empty key", true, "", false, 101},
      {"any visible text", true, "not base64 at all!", false, 101},
  };
  MaxSessions unlimited(nullptr);
  const uint64_t before = live_ws_sessions();
  for (const Row& row : rows) {
    UpgradeAnswer a = answer_ws_upgrade(row.on_ws, row.key, row.body);
    EXPECT_EQ(a.status, row.status) << row.name;
    EXPECT_EQ(a.unit.held(), row.status == 101) << row.name;
    EXPECT_EQ(a.accept.empty(), row.status != 101) << row.name;
  }
  EXPECT_EQ(live_ws_sessions(), before) << "every unit went back with its answer";
}

TEST(WsUpgradeAnswer, AcceptValueFollowsTheKey) {
  MaxSessions unlimited(nullptr);
  // The worked example of RFC 6455 section 1.3.
  EXPECT_EQ(answer_ws_upgrade(true, "dGhlIHNhbXBsZSBub25jZQ==", false).accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(answer_ws_upgrade(true, "", false).accept, "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w=");
}

TEST(WsUpgradeAnswer, LimitIsReadAtEveryUpgrade) {
  struct Row {
    const char* value;
    uint64_t max;
  };
  for (const Row& row : std::vector<Row>{{nullptr, 1024}, {"0", 1}, {"+3", 3}, {"7", 7}, {" 7", 1024}, {"abc", 1024},
                                         {"-1", 1024}, {"99999999999999999999", 1024}}) {
    MaxSessions max(row.value);
    EXPECT_EQ(max_ws_sessions(), row.max) << (row.value ? row.value : "unset");
  }
}

TEST(WsUpgradeAnswer, OneMoreThanTheLimitIsRefusedUntilOneEnds) {
  const uint64_t before = live_ws_sessions();
  MaxSessions two(std::to_string(before + 2).c_str());
  UpgradeAnswer first = answer_ws_upgrade(true, "a", false);
  UpgradeAnswer second = answer_ws_upgrade(true, "b", false);
  UpgradeAnswer third = answer_ws_upgrade(true, "c", false);
  EXPECT_EQ(first.status, 101);
  EXPECT_EQ(second.status, 101);
  EXPECT_EQ(third.status, 503);
  EXPECT_EQ(live_ws_sessions(), before + 2);
  // A moved unit is given back once, by its last holder.
  LiveSession moved = std::move(first.unit);
  first.unit.release();
  EXPECT_EQ(live_ws_sessions(), before + 2);
  moved.release();
  moved.release();
  EXPECT_EQ(live_ws_sessions(), before + 1);
  EXPECT_EQ(answer_ws_upgrade(true, "d", false).status, 101) << "admitted once a session ended";
  EXPECT_EQ(live_ws_sessions(), before + 1) << "the answer's unit went with it";
  second.unit = LiveSession();
  EXPECT_EQ(live_ws_sessions(), before);
}

}  // namespace
}  // namespace vemo::http
