/*
 * Fills a subtitle track from an .idx/.sub pair. Both files are read whole, the index becomes
 * cues, and, if Tesseract was found, a sample of pictures is decoded and recognised, with the
 * texts put back into the cues they came from. The work inside the guard builds a separate result,
 * and the track's cues are replaced only once that has succeeded.
 */
#include "core/subtitles/vobsub_scan.h"

#include <span>
#include <string>

#include "core/media/ocr_sampling.h"
#include "core/subtitles/ocr_workers.h"
#include "core/support/checked_int.h"
#include "core/support/file_bytes.h"
#include "core/support/untrusted_input.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {

constexpr std::string_view guard_label = "VobSub reader";

// The result of the guarded part; `sampled` stays 0 when no OCR is run.
struct SampledCues {
    std::vector<media::SubtitleCue> cues{};
    std::size_t sampled = 0;
};

}  // namespace

std::vector<media::SubtitleCue> vobsub_cues_from_index(const std::vector<VobSubIndexEntry>& entries) {
    std::vector<media::SubtitleCue> cues;
    cues.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int64_t start = entries[i].timestamp_ms;
        // Entries at 1000 and 4000 ms give cues 1000–4000 and 4000–7000. The last sum saturates,
        // because a timestamp from the file may lie near the 64-bit limit.
        const std::int64_t end =
            i + 1 < entries.size() ? entries[i + 1].timestamp_ms : support::saturating_add(start, vobsub_last_cue_ms);
        cues.push_back(media::SubtitleCue{.start_ms = start, .end_ms = end});
    }
    return cues;
}

void ocr_vobsub_pair(media::SubtitleTrack& track, const std::filesystem::path& idx_path,
                     const std::filesystem::path& sub_path, const tools::ToolPaths& tools,
                     const support::Cancel& cancel) {
    auto idx = support::read_file_bytes(idx_path);
    // Invalid text is turned into a read error, so it takes the same exit as an unreadable file.
    if (idx && !utf8::is_valid_utf8(*idx)) idx = std::unexpected(std::string("stream did not contain valid UTF-8"));
    const auto sub = support::read_file_bytes(sub_path);
    if (!idx || !sub) {
        track.evidence.push_back("could not read VobSub pair: " + (!idx ? idx.error() : sub.error()));
        return;
    }

    const auto read = support::guard_untrusted_input(guard_label, [&]() -> SampledCues {
        const VobSubIndex index = parse_vobsub_idx(*idx);
        SampledCues result{.cues = vobsub_cues_from_index(index.entries)};
        if (!tools.tesseract) return result;

        const std::vector<std::size_t> sample =
            media::ocr_sample_indices(index.entries.size(), vobsub_scan_sample_size);
        const std::span<const std::uint8_t> sub_data(reinterpret_cast<const std::uint8_t*>(sub->data()), sub->size());
        std::vector<std::optional<VobSubPicture>> pictures;
        pictures.reserve(sample.size());
        for (std::size_t position : sample) {
            const auto unit = decode_vobsub_packet(sub_data, index.entries[position].filepos);
            // A picture that can't be decoded still takes a place in the list, so that texts[i]
            // keeps belonging to sample[i].
            pictures.push_back(unit ? decode_vobsub_rle(*unit, index.palette) : std::nullopt);
        }
        const OcrTexts texts = ocr_vobsub_pictures(pictures, *tools.tesseract, cancel);
        for (std::size_t i = 0; i < sample.size() && i < texts.size(); ++i) {
            // Entries and cues share their numbering, so a sample index addresses both. A picture
            // without text leaves its cue in place, with only the timing.
            if (texts[i]) result.cues[sample[i]].text = *texts[i];
        }
        // Counts the pictures chosen, including those that gave no picture or no text.
        result.sampled = sample.size();
        return result;
    });
    if (!read) {
        track.evidence.push_back("could not read VobSub pair: " + read.error());
        return;
    }

    if (tools.tesseract) {
        track.evidence.push_back("OCR sampled " + std::to_string(read->sampled) + " of " +
                                 std::to_string(read->cues.size()) + " cues");
        track.has_ocr_text = true;
    } else {
        track.evidence.push_back("OCR unavailable: classified on timing alone");
        track.has_ocr_text = false;
    }
    track.cues = read->cues;
}

}  // namespace qb::subtitles
