#pragma once
// The library health check of one video file: what a media server would get
// wrong with it (default tracks, repeated subtitle tracks, commentary left
// in, a name it can't match), judged from the container's tags and track
// labels alone. Nothing is changed and no track is read.

#include <atomic>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/media_model.h"
#include "core/media/track_plan.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::edits {

// The kinds of finding, in the order the checks run.
enum class HealthProblem { DefaultAudio, DefaultSubtitle, DuplicateSubtitles, Commentary, Name };

// "default_audio", "default_subtitle", "duplicate_subtitles", "commentary", "name".
std::string_view health_problem_text(HealthProblem problem);

struct HealthFinding {
    HealthProblem problem = HealthProblem::Name;
    // One or two whole sentences for the user.
    std::string message{};
    // False for something only worth a look: it rests on a pending verdict,
    // on little evidence, or may not matter.
    bool sure = true;

    bool operator==(const HealthFinding&) const = default;
};

struct HealthReport {
    // Exactly as given.
    std::string path{};
    // In check order; empty when nothing was found or the file can't be read.
    std::vector<HealthFinding> findings{};
    // The probe's error text when the file can't be read.
    std::optional<std::string> error{};

    bool operator==(const HealthReport&) const = default;
};

// {"error": text or null, "findings": [{"message", "problem", "sure"}], "path"}.
nlohmann::json health_report_json(const HealthReport& report);

// Probes the file, runs the label pass (subtitle contents never read), takes
// the unlabelled tracks as full subtitles and runs the track analysis, then
// the five checks. Never fails: a file that can't be probed gives a report
// with the probe's error. `cancel` only lets the classification stop early;
// a report is returned either way. Safe to call from several threads at once.
HealthReport check_file_health(const std::string& path, std::string_view preferred_language,
                               const media::TrackPlanOptions& options, const tools::ToolPaths& tools,
                               const support::Cancel& cancel);

// The five checks over a classified file and its track plan.
std::vector<HealthFinding> health_findings(const std::string& path, const media::ProbedFile& file,
                                           std::span<const media::TrackAnalysis> plan,
                                           const media::TrackPlanOptions& options);

// The first plan entry of that type ("audio" or "subtitle") that stays and is
// planned as the default track.
const media::TrackAnalysis* find_default_track(std::span<const media::TrackAnalysis> plan, std::string_view type);

// "audio track 2 (English, commentary, aac, stereo) “Director”".
std::string describe_audio_track(const media::AudioTrack& track);
// "subtitle track 3 (French, forced, foreign dialogue)".
std::string describe_subtitle_track(const media::SubtitleTrack& track);

// The English name of a known bibliographic code in any case ("Unknown" for
// an empty code), else the code in upper case.
std::string language_display_name(std::string_view code);

// Sets the kind of every subtitle track the label pass took for SDH by the
// header's cue counts alone to full subtitles: a track with no title saying
// SDH and no hearing-impaired flag. Organise names and flags each SDH track
// it is sure of and leaves the others as it found them, so the check judges
// a file by what its labels say rather than by a guess from its counts.
// Tracks whose contents were read keep their kind.
void take_unlabelled_as_full(media::ProbedFile& file);

// Fills what the checks need and mkvmerge leaves out from ffprobe's answer
// (one "-show_format -show_streams" run, `root`): the file's length when it
// has none, as the probe's own length fall-back does, and the subtitle frame
// counts, track for track in subtitle order; the counts only when the two
// list the same number of subtitle tracks.
void fill_from_ffprobe(media::ProbedFile& file, const nlohmann::json& root);

}  // namespace qb::edits
