// The cancellation object: a default one, a shared flag, an owner's check.

#include "core/support/cancel.h"

#include <thread>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

TEST(Cancel, a_default_one_never_asks_to_stop_and_ignores_a_request) {
    const Cancel never;
    EXPECT_FALSE(never.requested());
    EXPECT_FALSE(never.can_request());
    // Nothing stands behind a default object for a request to raise, so the answer is read again
    // afterwards to show that it stays false.
    never.request();
    EXPECT_FALSE(never.requested());
}

TEST(Cancel, a_flag_raised_on_one_copy_is_seen_by_every_copy_and_stays_raised) {
    const Cancel flag = Cancel::flag();
    const Cancel copy = flag;
    EXPECT_TRUE(copy.can_request());
    EXPECT_FALSE(copy.requested());
    // The thread raises the flag through its own captured copy and is joined before the reads
    // below, so they test shared state and not timing.
    std::thread([flag] { flag.request(); }).join();
    EXPECT_TRUE(flag.requested());
    EXPECT_TRUE(copy.requested());
    EXPECT_FALSE(Cancel::flag().requested()) << "a new flag starts lowered";
}

TEST(Cancel, a_check_is_asked_each_time_and_a_request_does_not_override_it) {
    bool gone = false;
    // The check holds a reference to `gone`, so changing the local variable changes the next
    // answer.
    const Cancel cancel = Cancel::when([&gone] { return gone; });
    EXPECT_FALSE(cancel.requested());
    cancel.request();
    EXPECT_FALSE(cancel.requested());
    gone = true;
    EXPECT_TRUE(cancel.requested());
    // True although the request above changed nothing; an empty check gives false.
    EXPECT_TRUE(cancel.can_request());
    EXPECT_FALSE(Cancel::when({}).requested()) << "an empty check";
    EXPECT_FALSE(Cancel::when({}).can_request());
}

}  // namespace
}  // namespace qb::support
