#pragma once
// Turning a picture subtitle track (PGS or VobSub) of a video into timed
// text: the track is taken out into temporary files, every picture is read
// by Tesseract in chunks of 40, the texts are cleaned and repeated cues
// merged. The caller writes the cues as SRT.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/media_model.h"
#include "core/media/subtitle_cue.h"
#include "core/subtitles/track_extraction.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"

namespace qb::subtitles {

// How far a conversion has got, in pictures.
struct ConvertProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    bool operator==(const ConvertProgress&) const = default;
};

// A progress message of a conversion, as the page's channel receives it.
constexpr auto json_keys(std::type_identity<ConvertProgress>) {
    using support::key;
    return support::json_record<ConvertProgress>("ConvertProgress", key("done", &ConvertProgress::done),
                                                 key("total", &ConvertProgress::total));
}

inline constexpr std::string_view already_text_error = "This track is already text.";
inline constexpr std::string_view no_text_recognition_error = "Text recognition isn't available.";
inline constexpr std::string_view unreadable_language_error =
    "Only English picture subtitles can be read into text for now.";
inline constexpr std::string_view unreadable_extract_error = "Couldn't read the subtitles taken out of the file: ";
inline constexpr std::string_view conversion_stopped_error = "Stopped.";

// Repeated text shown again this soon (or sooner, overlapping) after the
// last cue ends lengthens that cue instead of adding one.
inline constexpr std::int64_t repeat_merge_gap_ms = 100;

// The Tesseract data name a track's language is read with: the language
// trimmed and ASCII-lower-cased, mapped by tesseract_language_name. None
// when that is empty, "und", or no data of that name is installed (without
// a data folder only "eng" counts).
std::optional<std::string> conversion_language(std::string_view track_language, const std::filesystem::path& tesseract);

// Appends a picture's cleaned text as a cue, or, when the last cue has the
// same text and ends at most repeat_merge_gap_ms before `start_ms`, extends
// that cue to the later of the two ends.
void append_or_merge_cue(std::vector<media::SubtitleCue>& cues, std::int64_t start_ms, std::int64_t end_ms,
                         std::string text);

// Reads every picture of the track into cues, in picture order. Progress is
// sent as {0, 0} once the language is accepted, {0, n} once the n pictures
// are known, and {done, n} after each chunk (from the worker threads, so in
// any order). The extraction starts at once: where Tesseract must first be
// asked for its data folder, that is asked while the track is taken out.
// Fails with the texts above or the extraction's own error; "Stopped." once
// `cancel` answers true after the pictures were read. Every temporary file
// is gone when it returns, and the extracted ones before OCR begins.
std::expected<std::vector<media::SubtitleCue>, std::string> picture_track_to_text(
    const std::filesystem::path& video, const media::SubtitleTrack& track, const tools::ToolPaths& tools,
    const support::Cancel& cancel, const std::function<void(ConvertProgress)>& progress);

}  // namespace qb::subtitles
