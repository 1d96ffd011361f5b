// The queue's refusal the track commands share.

#include <gtest/gtest.h>

#include "desktop/native/state/track_command_checks.h"

namespace qb::state {
namespace {

// Asks about one path before and after it gets a job, then about another path. The last check
// shows that the refusal depends on the file's own entry, not on the queue being non-empty.
TEST(TrackCommandChecks, a_queued_file_is_refused_with_the_queue_text) {
    AppState state;
    EXPECT_TRUE(ensure_not_queued(state, "/videos/a.mkv"));
    state.queue.lock()->jobs["/videos/a.mkv"] = state::QueueJob{};
    auto refused = ensure_not_queued(state, "/videos/a.mkv");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.");
    EXPECT_TRUE(ensure_not_queued(state, "/videos/b.mkv"));
}

}  // namespace
}  // namespace qb::state
