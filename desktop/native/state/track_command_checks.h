#pragma once
// What the track commands check and read before they change a scanned file:
// the queue's refusal, the shared refusal texts and the plan settings.
//
// A change to a file the track commands may change takes the parts in the
// order of part_rank (app_state.h): the queue lock first, held from the "not
// queued" check until the change is made, then the others. Enqueueing takes
// the same order: it checks and freezes a job, and adds it, under one hold
// of the queue lock. So a file is either queued before the check (and
// refused) or queued after the change (and its job carries the change); a
// job is never frozen from a file that a command is changing at that moment.
// The helpers below take the locks in that order; every command that changes
// a file (or its compress settings) goes through them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/media/track_plan.h"
#include "core/session/session_file.h"
#include "core/settings/settings.h"
#include "desktop/native/state/app_state.h"

namespace qb::state {

using QueueLock = Guarded<QueueState>::Lock;
using FilesLock = Guarded<std::unordered_map<std::string, session::SessionFile>>::Lock;

// The refusals every track command shares.
inline constexpr std::string_view queued_file_text =
    "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";
inline constexpr std::string_view unknown_file_text = "unknown file — scan it first";
inline constexpr std::string_view no_subtitle_track_text = "no subtitle track with that index";

// Why a command refuses a file whose scan has not finished: the scan's final
// result replaces the entry and would drop the change. The track field and
// subtitle-track commands say still_scanning_text; attaching and converting
// subtitles say still_being_read_text; copying choices from a file that is
// unknown or still scanning says copy_source_not_ready_text.
inline constexpr std::string_view still_scanning_text = "still scanning tracks — try again once scanning finishes";
inline constexpr std::string_view still_being_read_text = "This file is still being read.";
inline constexpr std::string_view copy_source_not_ready_text = "this file is still being read";

// Takes the queue lock and refuses a queued `path`. The lock comes back held:
// the caller keeps it until its change is made (and takes any other part
// after it).
std::expected<QueueLock, std::string> hold_unqueued(AppState& state, const std::string& path);

// Refuses a queued `path`, taking the queue lock briefly. Only the early
// refusal of a command that then works at length with no lock held (a title
// lookup, a track reading); its change goes through hold_unqueued or
// changeable_file again.
std::expected<void, std::string> ensure_not_queued(AppState& state, const std::string& path);

// What a command says when the file is not in the table, and when its scan
// is still running (none: a running scan is no refusal for this command).
struct FileRefusals {
    std::string_view unknown = unknown_file_text;
    std::optional<std::string_view> scanning = still_scanning_text;
};

// A file a command may change, found with the queue lock and then the files
// lock held; the change is made through `entry` while both live.
struct ChangeableFile {
    QueueLock queue;
    FilesLock files;
    session::SessionFile* entry = nullptr;

    session::SessionFile& operator*() const { return *entry; }
    session::SessionFile* operator->() const { return entry; }
};

// Refuses a path the session does not hold (unknown_file_text), taking the
// files lock briefly. For the commands that only read a file's state.
std::expected<void, std::string> ensure_known_file(AppState& state, const std::string& path);

// The refusals of a command that changes only a file's compress state: a
// running scan does not replace that.
inline constexpr FileRefusals compress_file_refusals{.scanning = std::nullopt};

// Refuses a queued file, then an unknown one, then one still scanning.
std::expected<ChangeableFile, std::string> changeable_file(AppState& state, const std::string& path,
                                                           const FileRefusals& refusals = {});
// The same with the queue lock already held (from hold_unqueued).
std::expected<ChangeableFile, std::string> changeable_file(AppState& state, QueueLock queue, const std::string& path,
                                                           const FileRefusals& refusals = {});

// What a re-plan needs from the settings and the active preset, taken in
// that lock order and released before returning, with a copy of the whole
// settings (for choosing the service a re-read asks for credits).
struct PlanSettings {
    std::string preferred_language{};
    media::TrackPlanOptions options{};
    settings::Settings settings{};
};
PlanSettings plan_settings(AppState& state);

}  // namespace qb::state
