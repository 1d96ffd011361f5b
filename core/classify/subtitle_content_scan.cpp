/*
 * Fills one subtitle track with cues from its extracted file and then has it judged.
 * scan_subtitle_content picks the route: VobSub tracks go through scan_vobsub, others through
 * scan_extracted, which parses text or passes decoded pictures to read_pictures. Failures that
 * come back as results become evidence sentences on the track, and the verdict still follows.
 * Ownership of the temporary file runs alongside: it is deleted once read, or entered in `kept`
 * when OCR text was gained, and from then on the holder of that map must delete it.
 */
#include "core/classify/subtitle_content_scan.h"

#include <system_error>

#include "core/classify/content_verdict.h"
#include "core/classify/label_hints.h"
#include "core/media/ocr_sampling.h"
#include "core/subtitles/ocr_workers.h"
#include "core/subtitles/pgs_file.h"
#include "core/subtitles/subtitle_text_file.h"
#include "core/subtitles/text_formats.h"
#include "core/subtitles/vobsub_scan.h"
#include "core/support/file_bytes.h"
#include "core/support/text_encoding.h"

namespace qb::classify {

namespace {

// Uses the overload that reports through an error code, so a missing or locked file raises no
// filesystem error, which matters in the destructor below.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Deletes a file this reading took out when the reading ends by an
// exception; the normal path deletes it or keeps it, then releases it here.
class TakenOutFile {
public:
    explicit TakenOutFile(std::filesystem::path path) : m_path(std::move(path)) {}
    TakenOutFile(const TakenOutFile&) = delete;
    TakenOutFile& operator=(const TakenOutFile&) = delete;
    ~TakenOutFile() {
        if (!m_path.empty()) remove_quietly(m_path);
    }
    // An empty path is the mark for "nothing to delete".
    void release() { m_path.clear(); }

private:
    std::filesystem::path m_path;
};

// Replaces the track's cues with one per picture, texts read by OCR for a
// sample of them.
void read_pictures(media::SubtitleTrack& track, const std::vector<subtitles::PgsTimedPicture>& pictures,
                   const tools::ToolPaths& tools, const support::Cancel& cancel) {
    std::vector<media::SubtitleCue> cues;
    // One cue per picture in the same order, so an index into `pictures` is also an index into
    // `cues`; the OCR texts are put back by that rule.
    cues.reserve(pictures.size());
    for (const auto& picture : pictures) {
        cues.push_back({.start_ms = picture.start_ms,
                        .end_ms = picture.end_ms,
                        .text = {},
                        .max_object_height = picture.max_object_height,
                        .object_area = picture.object_area});
    }
    // Without Tesseract the cues keep their times and sizes but have empty texts.
    if (!tools.tesseract) {
        track.cues = std::move(cues);
        track.evidence.emplace_back("OCR unavailable: classified on timing alone");
        track.has_ocr_text = false;
        return;
    }
    const auto sample = media::ocr_sample_indices(pictures.size(), scan_ocr_sample);
    std::vector<const subtitles::PgsDisplaySet*> display_sets;
    display_sets.reserve(sample.size());
    // Pointers into `pictures`, which stays unchanged until the OCR call has returned.
    for (const auto index : sample) display_sets.push_back(&pictures[index].display_set);
    const auto texts = subtitles::ocr_pictures(display_sets, *tools.tesseract, cancel);
    // texts[k] belongs to picture sample[k]: if sample[1] is 7, the second text goes to cue 7.
    // Pictures outside the sample, and those without a result, keep an empty text.
    for (std::size_t k = 0; k < sample.size() && k < texts.size(); ++k) {
        if (texts[k]) cues[sample[k]].text = *texts[k];
    }
    track.cues = std::move(cues);
    track.evidence.push_back("OCR sampled " + std::to_string(sample.size()) + " of " + std::to_string(pictures.size()) +
                             " cues");
    track.has_ocr_text = true;
}

void scan_vobsub(const std::filesystem::path& video, media::SubtitleTrack& track, const tools::ToolPaths& tools,
                 const support::Cancel& cancel, KeptTrackFiles& kept) {
    const auto idx = subtitles::extract_vobsub_pair(video, track, cancel, tools);
    if (!idx) {
        track.evidence.push_back("could not extract VobSub track: " + idx.error());
        return;
    }
    const auto sub = vobsub_sub_path(*idx);
    // From here both files are deleted on leaving the function, by exception or because no OCR
    // text came out, unless they are released below.
    TakenOutFile idx_file(*idx);
    TakenOutFile sub_file(sub);
    subtitles::ocr_vobsub_pair(track, *idx, sub, tools, cancel);
    if (track.has_ocr_text) {
        // Entered in `kept` before the guards let go, so that the pair has an owner at every
        // moment. Only the .idx path is stored; the .sub path is derived from it again.
        kept[track.track_index] = ExtractedTrackFile{.path = *idx, .form = ExtractedTrackFile::Form::VobSubPair};
        idx_file.release();
        sub_file.release();
    }
}

// On a normal return the file has been deleted or handed to `kept`. If an exception leaves this
// function the file is still there, and the caller has to remove it.
void scan_extracted(const std::filesystem::path& file, media::SubtitleTrack& track, const tools::ToolPaths& tools,
                    const support::Cancel& cancel, KeptTrackFiles& kept) {
    const auto bytes = support::read_file_bytes(file);
    bool pictures_read = false;
    if (!bytes) {
        track.evidence.push_back("could not read extracted track: " + bytes.error());
    } else if (!track.is_image_based) {
        auto text = subtitles::read_text_subtitle(*bytes, file.string());
        track.cues = std::move(text.cues);
        // mkvmerge hands text tracks out as UTF-8; say so only when not.
        if (text.encoding != support::plain_utf8_name) track.evidence.push_back("text read as " + text.encoding);
    } else {
        const auto pictures = subtitles::read_pgs_pictures(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
        if (pictures) {
            read_pictures(track, *pictures, tools, cancel);
            pictures_read = true;
        } else {
            track.evidence.push_back("could not read extracted track: " + pictures.error());
        }
    }
    // pictures_read ties the flag to this reading: when decoding fails, has_ocr_text is left as it
    // was and could still be true from before.
    if (pictures_read && track.has_ocr_text) {
        kept[track.track_index] = ExtractedTrackFile{.path = file, .form = ExtractedTrackFile::Form::Single};
    } else {
        remove_quietly(file);
    }
}

}  // namespace

// Swaps only the last extension and adds the dot itself: "a.b.idx" becomes "a.b.sub".
std::filesystem::path vobsub_sub_path(const std::filesystem::path& idx) {
    auto sub = idx;
    sub.replace_extension("sub");
    return sub;
}

void scan_subtitle_content(const std::filesystem::path& video, std::int64_t duration_ms, media::SubtitleTrack& track,
                           const tools::ToolPaths& tools, const support::Cancel& cancel,
                           std::optional<std::filesystem::path> pre_extracted, KeptTrackFiles& kept) {
    if (is_vobsub_codec(track.codec)) {
        // The pair is always taken out afresh; a single file handed over is not used.
        if (pre_extracted) remove_quietly(*pre_extracted);
        scan_vobsub(video, track, tools, cancel, kept);
    } else if (pre_extracted) {
        scan_extracted(*pre_extracted, track, tools, cancel, kept);
    } else if (const auto file = subtitles::extract_track_to_temp(video, track, cancel, tools)) {
        // Covers exceptions only. After a normal return the file may be in `kept`, and without the
        // release the guard would delete it there.
        TakenOutFile taken(*file);
        scan_extracted(*file, track, tools, cancel, kept);
        taken.release();
    } else {
        track.evidence.push_back("could not extract/parse track: " + file.error());
    }
    // Reached from all branches, so a track that could not be extracted is judged too, on whatever
    // cues it has.
    subtitle_content_verdict(track, duration_ms);
}

void remove_extracted_files(KeptTrackFiles& kept) {
    for (const auto& [index, file] : kept) {
        // The entry names just the .idx, so the second file of a pair has to be removed
        // separately.
        if (file.form == ExtractedTrackFile::Form::VobSubPair) remove_quietly(vobsub_sub_path(file.path));
        remove_quietly(file.path);
    }
    kept.clear();
}

}  // namespace qb::classify
