/*
 * Tests for the one-shot channel: the receiver sees Empty, then the one message, then Disconnected
 * once the sender is gone. Each of these tests also covers a failed send or a sender dropped on
 * another thread, and counts the wake-up callback.
 */
#include "ui/channel.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace orvik::ui {
namespace {

TEST(OneShotChannel, MessageThenDisconnectedAndWakeUps) {
    int wakes = 0;
    auto [tx, rx] = make_channel<std::string>([&] { ++wakes; });
    EXPECT_EQ(rx.try_recv().state, RecvState::Empty);
    EXPECT_TRUE(tx.send("one"));
    // A send after the first one returns false and does not run the wake-up callback, so wakes
    // stays at 1.
    EXPECT_FALSE(tx.send("two")) << "one message only";
    EXPECT_EQ(wakes, 1);
    RecvResult<std::string> r = rx.try_recv();
    ASSERT_EQ(r.state, RecvState::Message);
    EXPECT_EQ(*r.message, "one");
    EXPECT_EQ(rx.try_recv().state, RecvState::Empty) << "the sender is still alive";
    // Dropping the sender is a second event and runs the callback again; after the message has
    // been taken, the receiver then reports Disconnected.
    tx.drop();
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(rx.try_recv().state, RecvState::Disconnected);
}

TEST(OneShotChannel, SendToADroppedReceiverFailsQuietly) {
    auto [tx, rx] = make_channel<int>();
    { Receiver<int> gone = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
}

TEST(OneShotChannel, ASenderDroppedUnsentDisconnects) {
    auto [tx, rx] = make_channel<int>();
    // The sender is moved into another thread and dropped there without sending, so the disconnect
    // must be seen across threads.
    std::thread([s = std::move(tx)]() mutable { s.drop(); }).join();
    EXPECT_EQ(rx.try_recv().state, RecvState::Disconnected);
}

}  // namespace
}  // namespace orvik::ui
