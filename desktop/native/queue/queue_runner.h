#pragma once
// The queue runner: writes the queued files one after another on a thread of
// its own, each either encoded by ffmpeg (a job with encode settings) or
// remuxed with its track edits, and reports every file ("queue:file-done",
// a history line) and the run's end ("queue:done"). The computer is kept
// awake while a run lasts; the dock entry shows the progress, and the end of a
// run may be notified and start the finish action's countdown.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/tool_lookup.h"
#include "desktop/native/state/app_state.h"
#include "desktop/native/state/queue_state.h"

namespace qb::queue {

inline constexpr std::string_view no_longer_queued_text =
    "This file is no longer in the queue \xE2\x80\x94 add it again from Organise.";
inline constexpr std::string_view internal_fault_text = "QuillBarrow ran into an internal fault while writing it: {}";

// Starts a run of `paths` in this order, or, while a run is in progress, adds
// the paths it does not hold yet to its end. Returns at once: the run goes on
// on the queue's own thread and ends with "queue:done". A new run first
// cancels a pending finish action; `finish` must outlive the run.
void run_queue_jobs(state::AppState& state, state::FinishCountdown& finish, const std::vector<std::string>& paths,
                    bool keep_original);

// Blocks until the run in progress, if any, has ended and its thread is gone.
void wait_for_queue_run();

// The tool table every later run uses instead of the process's (tests).
void use_tools_for_runs(std::optional<tools::ToolPaths> tools);

}  // namespace qb::queue
