/*
 * Drives sends, receives and selects on channels, with and without a cancel token. Some cases stay
 * on one thread, so a call that waited would hang the test. Others park worker threads and let the
 * main thread wake them by setting the token, or by closing one channel and sending on another.
 * Each then looks at what is left in the queues, since a cancelled call must neither take nor add
 * a value.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "runtime/tasks/receive.h"
#include "value_builders.h"

namespace vemo {
namespace {
using namespace test;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

CancelToken set_token() { return std::make_shared<std::atomic<bool>>(true); }

// The channel already holds 1, so a receive or select could succeed at once; Cancelled shows that
// the token is looked at before the queue. The final drain finds just the 1, so the refused send
// of 2 left nothing behind.
TEST(Channels, ASetTokenCancelsBeforeAnythingMoves) {
  Value ch = new_channel(1);
  ASSERT_EQ(channel_send(ch.as_channel(), I(1), nullptr), SendResult::Sent);
  EXPECT_EQ(channel_recv(ch.as_channel(), set_token()).kind, Received::Kind::Cancelled);
  EXPECT_EQ(channel_send(ch.as_channel(), I(2), set_token()), SendResult::Cancelled);
  EXPECT_EQ(select_recv({ch}, set_token()).kind, Received::Kind::Cancelled);
  Received left = channel_try_recv(ch.as_channel());
  ASSERT_EQ(left.kind, Received::Kind::Item);
  EXPECT_EQ(left.item.as_int(), 1);
  // Without waiting, an open channel that is empty also reports End, so End from this call does
  // not prove a close.
  EXPECT_EQ(channel_try_recv(ch.as_channel()).kind, Received::Kind::End);
}

TEST(Channels, ClosedChannelsDeliverWhatTheyHoldThenEnd) {
  Value ch = new_channel(0);
  // This send returns with no receiver waiting, so a channel made with 0 is not a rendezvous.
  channel_send(ch.as_channel(), S("kept"), nullptr);
  close_channel(ch.as_channel());
  EXPECT_EQ(channel_send(ch.as_channel(), I(1), nullptr), SendResult::Closed);
  Received r = channel_recv(ch.as_channel(), nullptr);
  ASSERT_EQ(r.kind, Received::Kind::Item);
  EXPECT_EQ(r.item.as_string(), "kept");
  EXPECT_EQ(channel_recv(ch.as_channel(), nullptr).kind, Received::Kind::End);
}

// Blocked waits notice a cancellation within a few slices, and a select leaves no
// waiter registered behind it.
TEST(Channels, BlockedWaitsLeaveSoonAfterCancellation) {
  Value empty = new_channel(0);
  Value full = new_channel(1);
  channel_send(full.as_channel(), I(0), nullptr);
  auto token = std::make_shared<std::atomic<bool>>(false);
  Received::Kind recv_kind{}, select_kind{};
  SendResult send_result{};
  steady_clock::time_point cancelled_at;
  std::thread recv_thread([&] { recv_kind = channel_recv(empty.as_channel(), token).kind; });
  std::thread send_thread([&] { send_result = channel_send(full.as_channel(), I(1), token); });
  Value other = new_channel(0);
  // `empty` is passed twice on purpose: leaving the select must remove both registrations, or the
  // waiter count checked below would not be 0.
  std::thread select_thread([&] { select_kind = select_recv({empty, other, empty}, token).kind; });
  // Gives the threads time to block. One that starts late still sees the set token, so the results
  // hold either way.
  std::this_thread::sleep_for(milliseconds(30));
  cancelled_at = steady_clock::now();
  token->store(true);
  recv_thread.join();
  send_thread.join();
  select_thread.join();
  EXPECT_LT(steady_clock::now() - cancelled_at, milliseconds(500));
  EXPECT_EQ(recv_kind, Received::Kind::Cancelled);
  EXPECT_EQ(send_result, SendResult::Cancelled);
  EXPECT_EQ(select_kind, Received::Kind::Cancelled);
  EXPECT_EQ(empty.as_channel().select_waiters.size(), 0u);
  EXPECT_EQ(other.as_channel().select_waiters.size(), 0u);
  EXPECT_EQ(full.as_channel().queue.size(), 1u);
}

TEST(Channels, SelectWakesForAValueOnAnyChannelButNotForAClose) {
  Value a = new_channel(0);
  Value b = new_channel(0);
  Received got;
  std::thread waiter([&] { got = select_recv({a, b}, nullptr); });
  std::this_thread::sleep_for(milliseconds(20));
  // If the close ended the select, `got` would not be an Item; the pause after it gives a wrong
  // wake-up time to show before b gets its value.
  close_channel(a.as_channel());
  std::this_thread::sleep_for(milliseconds(20));
  channel_send(b.as_channel(), S("b"), nullptr);
  waiter.join();
  ASSERT_EQ(got.kind, Received::Kind::Item);
  EXPECT_EQ(got.item.as_string(), "b");
}

}  // namespace
}  // namespace vemo
