// The stage runner: how many threads, which thread runs what, and faults.

#include "core/support/stage_runner.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace qb::support {
namespace {

TEST(StageRunner, the_worker_count_is_half_the_processors_clamped_to_two_through_six) {
    struct Case {
        unsigned processors;
        unsigned workers;
    };
    // Halves round down, so 7 gives 3 and 11 gives 5. Zero is included because
    // std::thread::hardware_concurrency may return it when the count is unknown. The upper limit
    // is first reached at 12.
    const Case cases[] = {
        {0, 2}, {1, 2}, {2, 2}, {3, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {9, 4}, {11, 5}, {12, 6}, {16, 6}, {128, 6},
    };
    for (const auto& c : cases) EXPECT_EQ(stage_worker_count(c.processors), c.workers) << c.processors;
    // Without an argument the result depends on the machine, so only its range can be checked.
    const auto here = stage_worker_count();
    EXPECT_GE(here, 2u);
    EXPECT_LE(here, 6u);
}

// Records which thread ran each item.
struct Recorder {
    // Guards both vectors while items run on several threads. The tests read them without it,
    // which is fine once run_stage has returned.
    std::mutex mutex;
    std::vector<std::thread::id> by_item;
    std::vector<std::size_t> order;

    // Each slot begins with the id that stands for no thread, until its item is recorded.
    explicit Recorder(std::size_t count) : by_item(count) {}
    void record(std::size_t index) {
        std::lock_guard lock(mutex);
        by_item.at(index) = std::this_thread::get_id();
        order.push_back(index);
    }
    std::set<std::thread::id> threads() { return {by_item.begin(), by_item.end()}; }
};

// Zero in `threads` means that no worker was started. A single item gets none either, even though
// four are allowed.
TEST(StageRunner, no_items_run_nothing_and_one_item_runs_on_the_calling_thread) {
    bool ran = false;
    auto none = run_stage(0, 4, [&](std::size_t) { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(none.threads, 0u);

    Recorder one(1);
    auto single = run_stage(1, 4, [&](std::size_t index) { one.record(index); });
    EXPECT_EQ(single.threads, 0u);
    EXPECT_EQ(one.by_item[0], std::this_thread::get_id());
}

TEST(StageRunner, each_item_runs_once_on_at_most_min_of_items_and_workers_threads) {
    struct Case {
        std::size_t items;
        unsigned workers;
        unsigned threads;
    };
    // Three items with six workers need only three threads, and two workers cap it at two. The
    // last case shows that a worker count of zero is treated as one.
    const Case cases[] = {{3, 6, 3}, {3, 2, 2}, {2, 6, 2}, {40, 4, 4}, {5, 0, 1}};
    for (const auto& c : cases) {
        Recorder recorder(c.items);
        auto outcome = run_stage(c.items, c.workers, [&](std::size_t index) {
            // The short pause keeps a fast thread from taking every item before the others have
            // started.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            recorder.record(index);
        });
        EXPECT_EQ(outcome.threads, c.threads) << c.items << " items, " << c.workers << " workers";
        EXPECT_TRUE(outcome.faults.empty());
        // As many records as items, and as many distinct indices as items, together prove that
        // each ran exactly once.
        ASSERT_EQ(recorder.order.size(), c.items);
        std::set<std::size_t> seen(recorder.order.begin(), recorder.order.end());
        EXPECT_EQ(seen.size(), c.items);
        // With two or more items the calling thread runs none of them itself.
        EXPECT_FALSE(recorder.threads().contains(std::this_thread::get_id()));
        // At most, not exactly: a started thread may find no item left to take.
        EXPECT_LE(recorder.threads().size(), c.threads);
    }
}

TEST(StageRunner, a_fault_in_one_item_is_reported_and_every_other_item_still_runs) {
    Recorder recorder(6);
    // Item 1 throws a standard exception, whose text is reported; item 4 throws an int, which has
    // no text and becomes "unknown error".
    auto outcome = run_stage(6, 2, [&](std::size_t index) {
        if (index == 1) throw std::runtime_error("damaged header");
        if (index == 4) throw 42;
        recorder.record(index);
    });
    ASSERT_EQ(outcome.faults.size(), 2u);
    // Sets, because the order in which two threads report their faults is not fixed.
    std::set<std::pair<std::size_t, std::string>> faults;
    for (const auto& fault : outcome.faults) faults.insert({fault.index, fault.message});
    EXPECT_EQ(faults, (std::set<std::pair<std::size_t, std::string>>{{1, "damaged header"}, {4, "unknown error"}}));
    EXPECT_EQ(std::set<std::size_t>(recorder.order.begin(), recorder.order.end()), (std::set<std::size_t>{0, 2, 3, 5}));

    // A single item runs on the calling thread, so this checks that its exception is caught there
    // as well. An empty message is replaced by "unknown error".
    auto single = run_stage(1, 2, [](std::size_t) { throw std::runtime_error(""); });
    ASSERT_EQ(single.faults.size(), 1u);
    EXPECT_EQ(single.faults[0].message, "unknown error");
}

}  // namespace
}  // namespace qb::support
