#include "core/classify/external_subtitle.h"

#include "core/classify/content_verdict.h"
#include "core/classify/language_hints.h"
#include "core/subtitles/subtitle_files.h"
#include "core/subtitles/text_formats.h"
#include "core/subtitles/vobsub_decoder.h"
#include "core/subtitles/vobsub_scan.h"
#include "core/support/file_bytes.h"
#include "core/utf8/utf8.h"

namespace qb::classify {

namespace {

// The file as UTF-8 text; empty when it can't be read, isn't UTF-8 or is
// larger than any text subtitle.
std::string read_text(const std::filesystem::path& path) {
    auto bytes = support::read_file_bytes(path, subtitles::max_text_subtitle_bytes);
    if (!bytes || !utf8::is_valid_utf8(*bytes)) return {};
    return std::move(*bytes);
}

// The language the .idx names, normalised; "und" when it names none.
std::string idx_language(const std::filesystem::path& idx) {
    auto bytes = support::read_file_bytes(idx);
    if (!bytes || !utf8::is_valid_utf8(*bytes)) return "und";
    const auto code = subtitles::parse_vobsub_idx(*bytes).language;
    return code ? normalize_language_hint(*code) : "und";
}

}  // namespace

media::SubtitleTrack inspect_external_subtitle(const std::filesystem::path& path, std::int64_t track_index,
                                               const std::string& name, const std::string& language,
                                               std::int64_t duration_ms, const tools::ToolPaths& tools) {
    media::SubtitleTrack track{.codec = "srt",
                               .language = language,
                               .name = name,
                               .track_index = track_index,
                               .scanned = true,
                               .is_external = true};
    if (const auto pair = subtitles::find_vobsub_pair(path)) {
        track.codec = "VobSub";
        track.is_image_based = true;
        subtitles::ocr_vobsub_pair(track, pair->idx, pair->sub, tools, support::Cancel{});
        if (language == "und") {
            const std::string found = idx_language(pair->idx);
            if (found != "und") {
                track.evidence.push_back("language " + found + " read from the .idx, not the filename");
                track.language = found;
            }
        }
    } else {
        const std::string text = read_text(path);
        const auto format = subtitles::detect_subtitle_format(text, path.string());
        track.cues = subtitles::parse_subtitle_text(format, text);
    }
    subtitle_content_verdict(track, duration_ms);
    return track;
}

}  // namespace qb::classify
