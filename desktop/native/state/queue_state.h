#pragma once
// The queue part of the application state and the pending finish action.
// The queue module fills in the jobs and drives both.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qb::state {

// One queued file; the queue module gives it its snapshot and settings.
struct QueueJob {
    std::string path;
};

struct QueueState {
    std::vector<std::string> pending;
    std::optional<std::string> current;
    std::optional<int> encoder_pid;
    std::unordered_set<std::string> cancelled;
    std::unordered_map<std::string, QueueJob> jobs;
    std::uint64_t written = 0;
    std::uint64_t failed = 0;
    std::uint64_t stopped = 0;
    std::uint64_t failure_notices = 0;
    // True from the start of a queue run to its end.
    bool running = false;
    bool stop_requested = false;
};

// What the queue does when it has finished: "sleep" or "shutdown".
struct PendingFinish {
    std::string action;
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t generation = 0;
};

// The second managed value: the pending finish action behind its own lock,
// and a generation counter that lets a countdown see it was superseded.
struct FinishCountdown {
    std::mutex mutex;
    std::optional<PendingFinish> pending;
    std::atomic<std::uint64_t> generation{0};
};

}  // namespace qb::state
