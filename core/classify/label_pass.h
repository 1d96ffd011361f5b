#pragma once
// The first classification step for the subtitle tracks of one probed file,
// from what the container already says (titles, flags, languages, header
// block counts): the language filter, the choice of tracks to read, label
// verdicts for the tracks that will not be read, and one batch extraction
// of the tracks that will.

#include <span>
#include <string_view>
#include <vector>

#include "core/media/media_model.h"
#include "core/subtitles/batch_extraction.h"
#include "core/support/cancel.h"

namespace qb::classify {

inline constexpr std::string_view not_preferred_language_sentence =
    "Not scanned — this track is set to be removed because it is not in your preferred language. Scan it if you "
    "want a verdict.";
inline constexpr std::string_view contents_not_read_sentence =
    "Contents not read — reading subtitle contents is switched off in Settings, which is what keeps scanning fast "
    "over a network. Any verdict here comes from the track's label and the file header alone. Scan this track, or "
    "the whole file, for a verdict from its contents.";

// A probed file with its label verdicts, the positions of the subtitle
// tracks to read, and their files taken out in advance. The job owns those
// files: dropping it deletes the ones still in `extracted`.
struct ClassifyJob {
    media::ProbedFile probed;
    std::vector<std::size_t> to_read;
    subtitles::ExtractedFiles extracted;

    ClassifyJob() = default;
    ClassifyJob(media::ProbedFile file, std::vector<std::size_t> read, subtitles::ExtractedFiles files)
        : probed(std::move(file)), to_read(std::move(read)), extracted(std::move(files)) {}
    ClassifyJob(ClassifyJob&& other) noexcept;
    ClassifyJob& operator=(ClassifyJob&& other) noexcept;
    ClassifyJob(const ClassifyJob&) = delete;
    ClassifyJob& operator=(const ClassifyJob&) = delete;
    ~ClassifyJob();
};

// Never fails. `read_contents` false leaves every track to its label and
// header verdict; `cancel` is asked once before the batch extraction and is
// handed to it.
ClassifyJob classify_subtitle_labels(media::ProbedFile probed, std::string_view preferred_language,
                                     bool remove_other_languages, const support::Cancel& cancel, bool read_contents,
                                     const tools::ToolPaths& tools = tools::tool_paths());

// Takes the tracks at these positions of probed.subtitle_tracks out of the
// video in one batch, except VobSub tracks: the content pass takes each of
// those out itself. With nothing to take out, no tool runs.
subtitles::ExtractedFiles extract_tracks_to_read(const media::ProbedFile& probed,
                                                 std::span<const std::size_t> positions, const support::Cancel& cancel,
                                                 const tools::ToolPaths& tools);

}  // namespace qb::classify
