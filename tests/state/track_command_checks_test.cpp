// The queue's refusal the track commands share, and the one lock order by
// which a change to a file and the file's enqueueing exclude each other.

#include "desktop/native/state/track_command_checks.h"

#include <atomic>
#include <latch>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "desktop/native/queue/enqueue.h"

namespace qb::state {
namespace {

TEST(TrackCommandChecks, a_queued_file_is_refused_with_the_queue_text) {
    AppState state;
    EXPECT_TRUE(ensure_not_queued(state, "/videos/a.mkv"));
    state.queue.lock()->jobs["/videos/a.mkv"] = write::WriteRequest{};
    auto refused = ensure_not_queued(state, "/videos/a.mkv");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.");
    EXPECT_TRUE(ensure_not_queued(state, "/videos/b.mkv"));
    EXPECT_FALSE(hold_unqueued(state, "/videos/a.mkv"));
    EXPECT_TRUE(hold_unqueued(state, "/videos/b.mkv"));
}

// A scanned file whose job would be a plain remux (no encoder probe).
void add_remux_file(AppState& state, const std::string& path, const std::string& name, bool still_scanning = false) {
    session::SessionFile file;
    file.probed.path = path;
    file.rename.new_filename = name;
    file.still_scanning = still_scanning;
    state.files.lock()->insert_or_assign(path, std::move(file));
    state.compress.lock()->encode_enabled.insert_or_assign(path, false);
}

TEST(TrackCommandChecks, a_changeable_file_is_refused_queued_first_then_unknown_then_still_scanning) {
    AppState state;
    add_remux_file(state, "/videos/ready.mkv", "ready.mkv");
    add_remux_file(state, "/videos/scanning.mkv", "scanning.mkv", true);
    add_remux_file(state, "/videos/queued.mkv", "queued.mkv", true);
    state.queue.lock()->jobs["/videos/queued.mkv"] = write::WriteRequest{};

    struct Case {
        std::string path;
        FileRefusals refusals;
        std::string expected_error;  // empty: the file may be changed
    };
    const Case cases[] = {
        {"/videos/ready.mkv", {}, ""},
        {"/videos/queued.mkv", {}, std::string(queued_file_text)},
        {"/videos/gone.mkv", {}, std::string(unknown_file_text)},
        {"/videos/gone.mkv", {.unknown = "removed meanwhile"}, "removed meanwhile"},
        {"/videos/scanning.mkv", {}, std::string(still_scanning_text)},
        {"/videos/scanning.mkv", {.scanning = still_being_read_text}, std::string(still_being_read_text)},
        {"/videos/scanning.mkv", {.scanning = std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto held = changeable_file(state, c.path, c.refusals);
        if (c.expected_error.empty()) {
            ASSERT_TRUE(held) << held.error();
            EXPECT_EQ((*held)->probed.path, c.path);
        } else {
            ASSERT_FALSE(held);
            EXPECT_EQ(held.error(), c.expected_error);
        }
    }
    // A held queue lock handed on is checked again.
    auto queue = state.queue.lock();
    auto refused = changeable_file(state, std::move(queue), "/videos/queued.mkv");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), queued_file_text);
}

TEST(TrackCommandChecks, an_enqueue_started_while_a_file_is_held_for_a_change_freezes_the_changed_file) {
    AppState state;
    const std::string path = "/videos/a.mkv";
    add_remux_file(state, path, "before.mkv");

    std::atomic<bool> enqueued = false;
    std::thread enqueue;
    {
        auto held = changeable_file(state, path);
        ASSERT_TRUE(held) << held.error();
        enqueue = std::thread([&] {
            const auto results = queue::enqueue_files(state, {path}, false);
            enqueued = results.at(0).ok;
        });
        (*held)->rename.new_filename = "after.mkv";
    }
    enqueue.join();
    ASSERT_TRUE(enqueued);
    EXPECT_EQ(state.queue.lock()->jobs.at(path).rename_proposal.new_filename, "after.mkv");
    // From now on the file is locked.
    auto refused = changeable_file(state, path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), queued_file_text);
}

// A change and an enqueue of one file, started together many times: either
// the change comes first and the job carries it, or the enqueue comes first
// and the change is refused. A change that succeeds on a file whose job
// missed it (queued between the check and the change) never happens.
TEST(TrackCommandChecks, a_change_racing_an_enqueue_is_either_in_the_job_or_refused) {
    constexpr int rounds = 400;
    int changed_first = 0;
    int queued_first = 0;
    for (int round = 0; round < rounds; ++round) {
        AppState state;
        const std::string path = "/videos/race.mkv";
        add_remux_file(state, path, "before.mkv");

        std::latch start(2);
        bool change_made = false;
        std::string change_error;
        bool enqueued = false;
        std::thread changer([&] {
            start.arrive_and_wait();
            auto held = changeable_file(state, path);
            if (!held) {
                change_error = held.error();
                return;
            }
            (*held)->rename.new_filename = "after.mkv";
            change_made = true;
        });
        std::thread enqueuer([&] {
            start.arrive_and_wait();
            enqueued = queue::enqueue_files(state, {path}, false).at(0).ok;
        });
        changer.join();
        enqueuer.join();

        ASSERT_TRUE(enqueued) << "round " << round;
        const std::string frozen = state.queue.lock()->jobs.at(path).rename_proposal.new_filename;
        if (change_made) {
            ASSERT_EQ(frozen, "after.mkv") << "round " << round << ": the job missed a change made after the check";
            ++changed_first;
        } else {
            ASSERT_EQ(change_error, queued_file_text) << "round " << round;
            ASSERT_EQ(frozen, "before.mkv") << "round " << round;
            ++queued_first;
        }
    }
    EXPECT_EQ(changed_first + queued_first, rounds);
}

}  // namespace
}  // namespace qb::state
