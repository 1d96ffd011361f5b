/*
 * Runs the subtitle comparison as one chain of stages over a shared track list, and supplies it
 * with OCR text for picture cues that have none. Copies are marked first, so the pairing by time
 * can leave them out. The texts read by OCR travel in a separate map from read_blank_matched_cues
 * to align_cue_timings and are not written into the cues here. The verdict stages after that work
 * from the pair counts and language clusters, so moving a stage changes what the later ones see.
 */
#include "core/classify/cross_comparison.h"

#include <set>
#include <span>

#include "core/classify/comparison_commentary.h"
#include "core/classify/comparison_text.h"
#include "core/classify/duplicate_tracks.h"
#include "core/classify/track_relations.h"
#include "core/subtitles/ocr_workers.h"
#include "core/subtitles/pgs_file.h"
#include "core/subtitles/vobsub_decoder.h"
#include "core/support/file_bytes.h"
#include "core/support/unicode_text.h"
#include "core/support/untrusted_input.h"

namespace qb::classify {

using media::SubtitleKind;

namespace {

// Has to stay the exact start of both evidence wordings that find_duplicate_tracks writes; if they
// drift apart, a rerun leaves the old line standing beside the new one.
constexpr std::string_view duplicate_prefix = "duplicate of track ";

// The view borrows the string's memory, so the string must outlive it and stay unchanged
// meanwhile.
std::span<const std::uint8_t> bytes_of(const std::string& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// The pictures of a VobSub pair at the given cue indices (none where an
// index has no entry or its packet does not decode), read by OCR.
subtitles::OcrTexts read_vobsub_cues(const std::filesystem::path& idx, const std::vector<std::uint64_t>& wanted,
                                     const std::filesystem::path& tesseract, const support::Cancel& cancel) {
    const auto index_text = support::read_file_bytes(idx);
    const auto sub_data = support::read_file_bytes(vobsub_sub_path(idx));
    if (!index_text || !sub_data) return {};
    // Parsing and decoding of the file contents both happen inside the guard; when it yields no
    // value, the whole track simply has no texts.
    const auto pictures = support::guard_untrusted_input("VobSub reader", [&] {
        const auto index = subtitles::parse_vobsub_idx(*index_text);
        std::vector<std::optional<subtitles::VobSubPicture>> decoded;
        decoded.reserve(wanted.size());
        for (const auto cue : wanted) {
            // Stays empty for a cue that can't be decoded but is pushed all the same, because the
            // caller matches results to cues by position: a skipped entry would hand every later
            // text to the wrong cue.
            std::optional<subtitles::VobSubPicture> picture;
            if (cue < index.entries.size()) {
                if (const auto unit =
                        subtitles::decode_vobsub_packet(bytes_of(*sub_data), index.entries[cue].filepos)) {
                    picture = subtitles::decode_vobsub_rle(*unit, index.palette);
                }
            }
            decoded.push_back(std::move(picture));
        }
        return decoded;
    });
    if (!pictures) return {};
    return subtitles::ocr_vobsub_pictures(*pictures, tesseract, cancel);
}

// The pictures of a PGS file at the given cue indices; nothing at all when
// one of them is beyond the last picture.
subtitles::OcrTexts read_pgs_cues(const std::filesystem::path& sup, const std::vector<std::uint64_t>& wanted,
                                  const std::filesystem::path& tesseract, const support::Cancel& cancel) {
    const auto pictures = subtitles::read_pgs_file(sup);
    if (!pictures) return {};
    std::vector<const subtitles::PgsDisplaySet*> display_sets;
    for (const auto cue : wanted) {
        // Skipping just this cue would shift the results after it against the wanted list, so the
        // whole reading is given up instead.
        if (cue >= pictures->size()) return {};
        // These pointers reach into `pictures`, which has to stay alive and unmoved until the OCR
        // call returns.
        display_sets.push_back(&(*pictures)[cue].display_set);
    }
    return subtitles::ocr_pictures(display_sets, tesseract, cancel);
}

}  // namespace

void cross_compare_subtitles(std::vector<media::SubtitleTrack>& tracks, const KeptTrackFiles& kept,
                             const tools::ToolPaths& tools, const support::Cancel& cancel,
                             media::CreditsSource& credits) {
    // 1. Forget the copies found last time.
    for (auto& track : tracks) {
        // Must be cleared before the search: an earlier track still marked as a copy is passed
        // over there, and the pairing by time leaves marked tracks out as well.
        track.duplicate_of.reset();
        track.wording_differences.clear();
        track.split_differently.reset();
        remove_lines_with_prefix(track.evidence, duplicate_prefix);
    }
    // 2. Copies.
    find_duplicate_tracks(tracks);
    // 3. Texts of blank picture cues the timing sample needs.
    ExtraCueTexts ocr_texts;
    // Without tesseract the map stays empty, and a sample cue whose candidates are all blank is
    // then left out of the agreement counts.
    if (tools.tesseract) ocr_texts = read_blank_matched_cues(tracks, kept, *tools.tesseract, cancel);
    // 4. Lines of the previous run that no longer fit the track's kind.
    for (auto& track : tracks) {
        if (track.kind != SubtitleKind::Commentary) remove_lines_with_prefix(track.evidence, script_commentary_prefix);
        if (track.kind != SubtitleKind::Sdh) remove_lines_with_prefix(track.evidence, agreement_sdh_prefix);
    }
    // 5. Agreement: SDH verdicts first, then the different-script ones.
    const auto agreements = align_cue_timings(tracks, ocr_texts);
    const auto languages = language_clusters(tracks, agreements);
    // Both results are computed before either is applied, so the calls that apply them come last.
    const auto sdh = sdh_by_agreement(tracks, languages);
    const auto script = commentary_by_script(tracks, agreements, languages);
    apply_sdh_by_agreement(tracks, sdh);
    apply_commentary_by_script(tracks, script);
    // 6. The verdicts that follow from the names in the credits, the cue
    // counts and the labels.
    commentary_by_names(tracks, agreements, credits);
    sdh_by_cue_counts(tracks);
    forced_part_of_dialogue(tracks);
    mark_label_conflicts(tracks);
}

ExtraCueTexts read_blank_matched_cues(const std::vector<media::SubtitleTrack>& tracks, const KeptTrackFiles& kept,
                                      const std::filesystem::path& tesseract, const support::Cancel& cancel) {
    // Keyed by position in the track list. The set makes a cue matched by several samples or pairs
    // be read once, and keeps the indices ascending.
    std::map<std::size_t, std::set<std::uint64_t>> wanted;
    for (const auto& pair : match_cues_by_time(tracks)) {
        const auto& other = tracks[pair.other];
        for (const auto& match : pair.matches) {
            for (const auto cue : match.candidates) {
                // Only the searched track needs this test, since a sample cue of the reference
                // already holds at least three words.
                if (cue < other.cues.size() && support::trim_unicode(other.cues[cue].text).empty()) {
                    wanted[pair.other].insert(cue);
                }
            }
        }
    }
    ExtraCueTexts texts;
    for (const auto& [position, cue_set] : wanted) {
        // After a cancel the remaining tracks are passed over, and the texts read so far are still
        // returned.
        if (cancel.requested()) continue;
        const auto& track = tracks[position];
        const auto file = kept.find(track.track_index);
        if (file == kept.end()) continue;
        const std::vector<std::uint64_t> cues(cue_set.begin(), cue_set.end());
        const auto read = file->second.form == ExtractedTrackFile::Form::VobSubPair
                              ? read_vobsub_cues(file->second.path, cues, tesseract, cancel)
                              : read_pgs_cues(file->second.path, cues, tesseract, cancel);
        // A failed reading comes back empty, hence the bound on both sizes. A picture without a
        // text gets no entry, which align_cue_timings treats as unknown rather than as a mismatch.
        for (std::size_t k = 0; k < read.size() && k < cues.size(); ++k) {
            if (read[k]) texts[{track.track_index, cues[k]}] = *read[k];
        }
    }
    return texts;
}

}  // namespace qb::classify
