/*
 * Builds a subtitle track from a file outside the media file and has its content judged. A VobSub
 * pair goes through OCR, while any other path is read as text under a size limit; both ways fill
 * the same track, which then gets its verdict. Besides the track, the result carries a read error
 * or a cleaned copy of the text where there is one.
 */
#include "core/classify/external_subtitle.h"

#include "core/classify/content_verdict.h"
#include "core/classify/language_hints.h"
#include "core/subtitles/subtitle_files.h"
#include "core/subtitles/subtitle_text_file.h"
#include "core/subtitles/text_formats.h"
#include "core/subtitles/vobsub_decoder.h"
#include "core/subtitles/vobsub_scan.h"
#include "core/support/file_bytes.h"
#include "core/support/text_encoding.h"

namespace qb::classify {

namespace {

// The language the .idx names, normalised; "und" when it names none.
std::string idx_language(const std::filesystem::path& idx) {
    // A .idx that can't be read gives the same "und" as one that names no language, so the caller
    // has just one case to test.
    auto bytes = support::read_file_bytes(idx);
    if (!bytes) return "und";
    const auto code = subtitles::parse_vobsub_idx(support::decode_text(*bytes).text).language;
    return code ? normalize_language_hint(*code) : "und";
}

}  // namespace

ExternalSubtitleReading read_external_subtitle(const std::filesystem::path& path, std::int64_t track_index,
                                               const std::string& name, const std::string& language,
                                               std::int64_t duration_ms, const tools::ToolPaths& tools) {
    ExternalSubtitleReading reading;
    media::SubtitleTrack& track = reading.track;
    track = media::SubtitleTrack{.codec = "srt",
                                 .language = language,
                                 .name = name,
                                 .track_index = track_index,
                                 .scanned = true,
                                 .is_external = true};
    if (const auto pair = subtitles::find_vobsub_pair(path)) {
        track.codec = "VobSub";
        track.is_image_based = true;
        // The Cancel is a fresh one that no caller holds, so the OCR can't be stopped from
        // outside.
        subtitles::ocr_vobsub_pair(track, pair->idx, pair->sub, tools, support::Cancel{});
        // A language passed in by the caller wins; the .idx is asked only when that is "und", and
        // the evidence line then tells where the language came from.
        if (language == "und") {
            const std::string found = idx_language(pair->idx);
            if (found != "und") {
                track.evidence.push_back("language " + found + " read from the .idx, not the filename");
                track.language = found;
            }
        }
    } else if (auto bytes = support::read_file_bytes(path, subtitles::max_text_subtitle_bytes); !bytes) {
        // The failure is reported beside the track, which is left without cues but still goes
        // through the verdict below.
        reading.read_error = bytes.error();
    } else {
        auto text = subtitles::read_text_subtitle(*bytes, path.string());
        track.cues = std::move(text.cues);
        track.evidence.push_back("text read as " + text.encoding);
        // Present only when the reader produced a cleaned text; the extension follows the format
        // it detected, not the name of the file.
        if (text.clean_copy) {
            reading.clean_copy = ExternalSubtitleReading::CleanCopy{
                .text = std::move(*text.clean_copy),
                .extension = std::string(subtitles::clean_copy_extension(text.format))};
        }
    }
    // Has to come last, since the cues, language and picture flag it may draw on are settled only
    // by the branches above.
    subtitle_content_verdict(track, duration_ms);
    return reading;
}

media::SubtitleTrack inspect_external_subtitle(const std::filesystem::path& path, std::int64_t track_index,
                                               const std::string& name, const std::string& language,
                                               std::int64_t duration_ms, const tools::ToolPaths& tools) {
    // Keeps the track alone: the read error and the clean copy are dropped, so a caller that must
    // tell an unreadable file from an empty one needs read_external_subtitle.
    return read_external_subtitle(path, track_index, name, language, duration_ms, tools).track;
}

}  // namespace qb::classify
