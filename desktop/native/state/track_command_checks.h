#pragma once
// What the track commands check and read before they change a scanned file:
// the queue's refusal, the shared refusal texts and the plan settings.

#include <expected>
#include <string>
#include <string_view>

#include "core/media/track_plan.h"
#include "core/settings/settings.h"
#include "desktop/native/state/app_state.h"

namespace qb::state {

// Refuses a file that has a job in the queue. Takes the queue lock briefly.
std::expected<void, std::string> ensure_not_queued(AppState& state, const std::string& path);

// The refusals every track command shares.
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
