#pragma once
// The queue part of the application state and the pending finish action.
// The queue module fills in the jobs and drives both.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/encode/encode_settings.h"
#include "core/media/media_model.h"
#include "core/media/rename_proposal.h"
#include "core/media/track_plan.h"
#include "core/session/session_file.h"
#include "core/support/cancel.h"
#include "core/tools/child_process.h"
#include "core/write/write_request.h"

namespace qb::state {

struct QueueState {
    std::vector<std::string> pending;
    std::optional<std::string> current;
    // The encoder pass that runs now; pause, resume and cancel act on it.
    std::optional<std::uint32_t> child_pid;
    // The same pass's process group behind a pidfd: what pause, resume and
    // cancel signal, so a number reaped and reused meanwhile is never hit.
    // Set and cleared together with child_pid.
    std::shared_ptr<tools::ChildGroup> child_group;
    // The current file's cancel: a fresh flag for every file made current,
    // raised by a cancel of that file or a stop of the run, and handed to
    // every tool the file's write starts.
    support::Cancel current_cancel;
    std::unordered_map<std::string, write::WriteRequest> jobs;
    std::uint32_t written = 0;
    std::uint32_t failed = 0;
    std::uint32_t stopped = 0;
    std::uint32_t failure_notices = 0;
    // True from the start of a queue run to its end.
    bool running = false;
    bool stop_requested = false;
};

// What the queue does when it has finished: "sleep" or "shutdown".
struct PendingFinish {
    std::string action;
    std::chrono::steady_clock::time_point deadline;
    std::uint64_t generation = 0;
    // The same deadline on the wall clock, in milliseconds since the Unix
    // epoch: what the page counts down to.
    std::uint64_t deadline_ms = 0;
};

// The second managed value: the pending finish action behind its own lock,
// and a generation counter that lets a countdown see it was superseded.
struct FinishCountdown {
    std::mutex mutex;
    std::optional<PendingFinish> pending;
    std::atomic<std::uint64_t> generation{0};
};

}  // namespace qb::state
