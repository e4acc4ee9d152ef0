#include "base/clock.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace orvik {
namespace {

using namespace std::chrono;

TEST(Clock, ProcessClockCanBeReplacedAndRestored) {
    const Timestamp start = Timestamp{} + hours{24 * 365 * 30};
    auto fake = std::make_shared<testing::FakeClock>(start);
    auto previous = set_process_clock(fake);
    EXPECT_EQ(process_clock().now(), start);
    process_clock().sleep_for(seconds{5});
    EXPECT_EQ(process_clock().now(), start + seconds{5});
    EXPECT_EQ(fake->sleeps(), (std::vector<nanoseconds>{seconds{5}}));
    set_process_clock(previous);
    const auto real = process_clock().now();
    EXPECT_GT(real, Timestamp{} + hours{24 * 365 * 50});  // after 2020
}

TEST(Clock, SystemClockSleepsAndAdvances) {
    auto clock = make_system_clock();
    const auto a = clock->now();
    clock->sleep_for(milliseconds{2});
    clock->sleep_for(nanoseconds{-5});  // a negative wait returns at once
    EXPECT_GE(clock->now() - a, milliseconds{2});
}

}  // namespace
}  // namespace orvik
