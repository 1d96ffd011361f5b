#pragma once
// A subtitle file attached to a video (SRT, ASS, WebVTT or a VobSub
// .idx/.sub pair) read and judged as one more subtitle track of it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/media/media_model.h"
#include "core/tools/tool_lookup.h"

namespace qb::classify {

// The track of an attached file: the given index, name and language,
// external, scanned, no flags. A VobSub pair (found by find_vobsub_pair)
// has the codec "VobSub" and a sample of its pictures read by OCR; given
// the language "und", it takes the language its .idx names, with the
// evidence "language {} read from the .idx, not the filename". Any other
// file is read as text in the encoding it was saved in (the evidence "text
// read as {encoding}"; unreadable counts as empty), parsed in the format
// detect_subtitle_format gives, and has the codec "srt". The content verdict
// then judges it against the video's duration. Never fails and never
// changes the file.
media::SubtitleTrack inspect_external_subtitle(const std::filesystem::path& path, std::int64_t track_index,
                                               const std::string& name, const std::string& language,
                                               std::int64_t duration_ms, const tools::ToolPaths& tools);

// The track inspect_external_subtitle makes, with what the reading found
// beside it.
struct ExternalSubtitleReading {
    // Text to write into a video in a text file's place
    // (subtitles::TextSubtitleReading::clean_copy), under its extension.
    struct CleanCopy {
        std::string text{};
        std::string extension{};
    };

    media::SubtitleTrack track{};
    std::optional<CleanCopy> clean_copy{};
    // Why a text file could not be read at all (the system's text).
    std::optional<std::string> read_error{};
};

ExternalSubtitleReading read_external_subtitle(const std::filesystem::path& path, std::int64_t track_index,
                                               const std::string& name, const std::string& language,
                                               std::int64_t duration_ms, const tools::ToolPaths& tools);

}  // namespace qb::classify
