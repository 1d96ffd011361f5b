#pragma once
// The library health check over a folder: every video file under it checked
// on a few worker threads, each result sent to the page as "health:file"
// when it is ready, between "health:started" and "health:done". Only one
// check runs at a time; nothing on disk and nothing in the session changes.

#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {

inline constexpr std::string_view health_check_running_text = "A health check is already running.";

// Why a folder is not checked at all, "{}" its full path.
inline constexpr std::string_view health_folder_missing_text =
    "The folder {} isn't there \u2014 nothing was checked. Choose another folder, or connect the drive it is on.";
inline constexpr std::string_view health_not_a_folder_text =
    "{} is a file, not a folder \u2014 nothing was checked. Choose the folder to check.";
// The second "{}" is the reason the system gives ("permission denied").
inline constexpr std::string_view health_folder_unreadable_text =
    "The folder {} can't be read ({}) \u2014 nothing was checked. Choose another folder.";

struct RunHealthCheckArgs {
    std::string folder;
};

// The end of a check: how many files it found and how many it checked,
// and whether it was cancelled. Also the payload of "health:done".
struct HealthSummary {
    std::size_t total = 0;
    std::size_t checked = 0;
    bool cancelled = false;
};

constexpr auto json_keys(std::type_identity<HealthSummary>) {
    using support::key;
    return support::json_record<HealthSummary>("HealthSummary", key("total", &HealthSummary::total),
                                               key("checked", &HealthSummary::checked),
                                               key("cancelled", &HealthSummary::cancelled));
}

// run_health_check(folder): answers the summary once the check has ended. A
// folder that isn't there, is a file or can't be read is refused with one of
// the texts above, before any event: an empty result would read as a folder
// without videos.
dispatch::Answered<HealthSummary> run_health_check(dispatch::CommandContext& context, const RunHealthCheckArgs& args);

// cancel_health_check(): stops the running check, if any. Answers null.
dispatch::Answered<void> cancel_health_check(dispatch::CommandContext& context);

}  // namespace qb::commands
