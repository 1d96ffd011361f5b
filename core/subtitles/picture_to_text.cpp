/*
 * Converts a picture subtitle track of a video into text cues. The language is decided and the
 * track extracted to temporary files, Tesseract reads the pictures, and the texts are cleaned and
 * merged into cues. Times and texts travel as two lists matched by position, so nothing may be
 * removed from either before the last loop. The readers delete the temporary files before the
 * reading by Tesseract starts. The cancel goes to the extraction and the reading, and is asked
 * once more before cues are built.
 */
#include "core/subtitles/picture_to_text.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <span>
#include <system_error>
#include <utility>

#include "core/subtitles/file_checks.h"
#include "core/subtitles/ocr_languages.h"
#include "core/subtitles/ocr_text_cleanup.h"
#include "core/subtitles/ocr_workers.h"
#include "core/subtitles/pgs_file.h"
#include "core/subtitles/tesseract_runner.h"
#include "core/subtitles/vobsub_scan.h"
#include "core/support/checked_int.h"
#include "core/support/file_bytes.h"
#include "core/support/unicode_case.h"
#include "core/support/unicode_text.h"
#include "core/support/untrusted_input.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {

namespace fs = std::filesystem;

// Makes codes comparable whatever their case or the blanks around them: " ENG " becomes "eng".
std::string normalized_language(std::string_view language) {
    return support::to_ascii_lower(support::trim_unicode(language));
}

std::string read_failure(std::string_view system_text) {
    return std::string(unreadable_extract_error) + std::string(system_text);
}

// One picture's time; its text is found at the same position of the OCR
// results.
struct PictureTime {
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
};

// The texts Tesseract read and the time of each picture, in picture order.
struct ReadPictures {
    std::vector<PictureTime> times{};
    OcrTexts texts{};
};

using ProgressSink = std::function<void(ConvertProgress)>;

void send(const ProgressSink& progress, std::uint64_t done, std::uint64_t total) {
    // The sink may be empty; calling an empty std::function would throw.
    if (progress) progress(ConvertProgress{.done = done, .total = total});
}

void wire_conversion(OcrConversion& conversion, const fs::path& tesseract, const std::string& language,
                     const support::Cancel& cancel, const ProgressSink& progress, std::size_t total) {
    conversion.cancel = cancel;
    conversion.tesseract = tesseract;
    conversion.language = language;
    // Holds the sink by reference, so it must outlive the conversion; here it belongs to the
    // caller of picture_track_to_text, which waits for the reading to end. The workers report only
    // the pictures done, so the total is bound in here.
    conversion.progress = [&progress, total](std::size_t done) { send(progress, done, total); };
}

// The extracted file held open for reading in pieces, its name deleted at
// once: nothing is left on disk however the conversion ends.
std::expected<support::FilePieces, std::string> open_and_delete(const fs::path& path) {
    // Opened before the name is removed, since the reading goes on through the open file. The name
    // is removed after a failed opening too.
    auto file = support::FilePieces::open(path);
    remove_quietly(path);
    if (!file) return std::unexpected(read_failure(file.error()));
    return file;
}

// The track's pictures taken out into private temporary files: a PGS
// track's .sup, or a VobSub track's .idx with its .sub beside it.
std::expected<fs::path, std::string> take_out(const fs::path& video, const media::SubtitleTrack& track,
                                              const tools::ToolPaths& tools, const support::Cancel& cancel) {
    return is_vobsub_codec(track.codec) ? extract_vobsub_pair(video, track, cancel, tools)
                                        : extract_track_to_temp(video, track, cancel, tools);
}

void remove_taken_out(const fs::path& path, const media::SubtitleTrack& track) {
    remove_quietly(path);
    // replace_extension changes the path it is called on, hence the copy.
    if (is_vobsub_codec(track.codec)) remove_quietly(fs::path(path).replace_extension(".sub"));
}

std::expected<ReadPictures, std::string> read_vobsub(const fs::path& idx_path, const tools::ToolPaths& tools,
                                                     const std::string& language, const support::Cancel& cancel,
                                                     const ProgressSink& progress) {
    fs::path sub_path = idx_path;
    sub_path.replace_extension(".sub");

    auto idx = support::read_file_bytes(idx_path);
    // Text that isn't UTF-8 takes the same way out as a file that can't be read, so one branch
    // below cleans up for both.
    if (idx && !utf8::is_valid_utf8(*idx)) idx = std::unexpected(std::string("stream did not contain valid UTF-8"));
    remove_quietly(idx_path);
    if (!idx) {
        // The .sub hasn't been opened yet, so nothing else would delete it on this way out.
        remove_quietly(sub_path);
        return std::unexpected(read_failure(idx.error()));
    }
    const auto sub = open_and_delete(sub_path);
    if (!sub) return std::unexpected(sub.error());

    return support::guard_untrusted_input("VobSub reader", [&] {
        VobSubIndex index = parse_vobsub_idx(*idx);
        ReadPictures read;
        // The times have to be taken before the entries are moved into the conversion below.
        for (const media::SubtitleCue& cue : vobsub_cues_from_index(index.entries)) {
            read.times.push_back(PictureTime{.start_ms = cue.start_ms, .end_ms = cue.end_ms});
        }
        send(progress, 0, read.times.size());
        VobSubConversion conversion;
        wire_conversion(conversion, *tools.tesseract, language, cancel, progress, read.times.size());
        conversion.entries = std::move(index.entries);
        conversion.palette = index.palette;
        // A pointer to the file opened outside the lambda, which stays open until the conversion
        // has returned.
        conversion.sub_file = &*sub;
        read.texts = run_vobsub_conversion(conversion);
        return read;
    });
}

std::expected<ReadPictures, std::string> read_pgs(const fs::path& sup_path, const tools::ToolPaths& tools,
                                                  const std::string& language, const support::Cancel& cancel,
                                                  const ProgressSink& progress) {
    auto file = open_and_delete(sup_path);
    if (!file) return std::unexpected(file.error());
    // Two results lie inside each other: the outer one is the guard's failure, the inner one a
    // failure to read the file. They are checked in that order, and only the inner one gets the
    // read-failure prefix.
    auto sup = support::guard_untrusted_input("PGS reader", [&] { return PgsTrackFile::open(std::move(*file)); });
    if (!sup) return std::unexpected(sup.error());
    if (!*sup) return std::unexpected(read_failure(sup->error()));
    // Refers into `sup`, which must stay in place until the conversion has ended, because the
    // workers read display sets through it.
    const PgsTrackFile& track_file = **sup;

    ReadPictures read;
    for (const PgsPicturePlace& picture : track_file.pictures()) {
        read.times.push_back(PictureTime{.start_ms = picture.start_ms, .end_ms = picture.end_ms});
    }
    send(progress, 0, read.times.size());
    PgsConversion conversion;
    conversion.track = &track_file;
    wire_conversion(conversion, *tools.tesseract, language, cancel, progress, read.times.size());
    // Guarded a second time, because the display sets are decoded only now, as their pages are
    // made.
    auto texts = support::guard_untrusted_input("PGS reader", [&] { return run_pgs_conversion(conversion); });
    if (!texts) return std::unexpected(texts.error());
    read.texts = std::move(*texts);
    return read;
}

// The language data a conversion reads with, and the pictures taken out.
struct TakenOut {
    std::string language{};
    fs::path file{};
};

// Decides the language and takes the pictures out. When the data folder is
// at hand the language is decided first and a refused one takes nothing
// out; otherwise Tesseract is asked for its folder (once a session) while
// the extraction runs, and a refusal stops the extraction and removes what
// it wrote. The {0, 0} progress is sent once the language is accepted.
std::expected<TakenOut, std::string> decide_and_take_out(const fs::path& video, const media::SubtitleTrack& track,
                                                         const tools::ToolPaths& tools, const support::Cancel& cancel,
                                                         const ProgressSink& progress) {
    const auto refused = [] { return std::unexpected(std::string(unreadable_language_error)); };
    const std::string code = normalized_language(track.language);
    // Refused before any tool is started. "und" is the ISO 639 code for an undetermined language.
    if (code.empty() || code == "und") return refused();

    if (tessdata_dir_at_hand(*tools.tesseract)) {
        auto language = conversion_language(track.language, *tools.tesseract);
        if (!language) return refused();
        send(progress, 0, 0);
        auto file = take_out(video, track, tools, cancel);
        if (!file) return std::unexpected(file.error());
        return TakenOut{.language = std::move(*language), .file = std::move(*file)};
    }

    // Declared before the future, and so destroyed after it: the future of std::async waits for
    // its thread when destroyed, and that thread reads this flag.
    std::atomic<bool> stop{false};
    // Stops for either reason: the caller's cancel, or a language refused here while the caller
    // still wants to go on.
    const support::Cancel extraction_cancel =
        support::Cancel::when([&stop, cancel] { return stop.load() || cancel.requested(); });
    // Without launch::async the extraction could be put off until get() and would then not overlap
    // the search for the language.
    auto extraction = std::async(std::launch::async, [&] { return take_out(video, track, tools, extraction_cancel); });
    std::optional<std::string> language;
    try {
        language = conversion_language(track.language, *tools.tesseract);
    } catch (...) {
        // Without this the exception would still wait in the future's destructor for the full
        // extraction, and the extracted files would be left on disk.
        stop = true;
        if (auto file = extraction.get()) remove_taken_out(*file, track);
        throw;
    }
    if (!language) {
        stop = true;
        // get() waits until the extraction has ended, so nothing is written after the removal. It
        // may have finished before it saw the flag, and then its files are there to delete.
        if (auto file = extraction.get()) remove_taken_out(*file, track);
        return refused();
    }
    // Sent before waiting for the extraction, so the caller hears of the accepted language at
    // once.
    send(progress, 0, 0);
    auto file = extraction.get();
    if (!file) return std::unexpected(file.error());
    return TakenOut{.language = std::move(*language), .file = std::move(*file)};
}

}  // namespace

// Gives the name Tesseract knows the language by, or none when the track names no language or its
// data file isn't there.
std::optional<std::string> conversion_language(std::string_view track_language, const fs::path& tesseract) {
    const std::string code = normalized_language(track_language);
    if (code.empty() || code == "und") return std::nullopt;
    std::string name = tesseract_language_name(code);
    const auto folder = find_tessdata_dir(tesseract);
    // With no folder to look in, nothing can be checked, and only English is taken on trust.
    if (!folder) return name == "eng" ? std::optional(name) : std::nullopt;
    std::error_code error;
    // symlink_status doesn't follow links, so a data file that is a symbolic link doesn't count as
    // a regular file and the language is refused.
    const auto status = fs::symlink_status(fs::path(*folder) / (name + ".traineddata"), error);
    if (error || !fs::is_regular_file(status)) return std::nullopt;
    return name;
}

void append_or_merge_cue(std::vector<media::SubtitleCue>& cues, std::int64_t start_ms, std::int64_t end_ms,
                         std::string text) {
    if (!cues.empty()) {
        media::SubtitleCue& last = cues.back();
        // Only the last cue is compared, so the same text after a different one starts a new cue.
        // The subtraction saturates because times from a damaged file can lie far enough apart to
        // overflow.
        if (last.text == text && support::saturating_sub(start_ms, last.end_ms) <= repeat_merge_gap_ms) {
            // A repeat may end earlier than the cue it joins: with the last cue at 1000 to 2000
            // and a repeat at 1500 to 1800, the end stays 2000.
            last.end_ms = std::max(last.end_ms, end_ms);
            return;
        }
    }
    cues.push_back(media::SubtitleCue{.start_ms = start_ms, .end_ms = end_ms, .text = std::move(text)});
}

std::expected<std::vector<media::SubtitleCue>, std::string> picture_track_to_text(const fs::path& video,
                                                                                  const media::SubtitleTrack& track,
                                                                                  const tools::ToolPaths& tools,
                                                                                  const support::Cancel& cancel,
                                                                                  const ProgressSink& progress) {
    if (!track.is_image_based) return std::unexpected(std::string(already_text_error));
    // The functions above dereference tools.tesseract without asking, so this check has to come
    // before them.
    if (!tools.tesseract) return std::unexpected(std::string(no_text_recognition_error));
    const auto taken_out = decide_and_take_out(video, track, tools, cancel, progress);
    if (!taken_out) return std::unexpected(taken_out.error());
    // The branch must follow the same codec test as take_out, which decides whether the path names
    // an .idx or a .sup.
    const auto read = is_vobsub_codec(track.codec)
                          ? read_vobsub(taken_out->file, tools, taken_out->language, cancel, progress)
                          : read_pgs(taken_out->file, tools, taken_out->language, cancel, progress);
    if (!read) return std::unexpected(read.error());
    // A cancelled reading returns normally with texts missing, so without this check a partial
    // result would pass for a complete one.
    if (cancel.requested()) return std::unexpected(std::string(conversion_stopped_error));

    const std::string code = normalized_language(track.language);
    // Taken from the track's own code, in its two-letter or three-letter form, and not from the
    // Tesseract name.
    const EnglishText english = code == "en" || code == "eng" ? EnglishText::Yes : EnglishText::No;
    std::vector<media::SubtitleCue> cues;
    for (std::size_t i = 0; i < read->times.size() && i < read->texts.size(); ++i) {
        // A picture without text adds no cue, and neither does one whose text is empty after
        // cleaning. Equal texts on both sides of it can still merge if the gap allows it.
        if (!read->texts[i]) continue;
        const std::vector<std::string> lines = clean_ocr_text(*read->texts[i], english);
        if (lines.empty()) continue;
        std::string text;
        for (const std::string& line : lines) {
            // The line feed goes between lines only, so equal pictures give equal strings, which
            // the merge depends on.
            if (!text.empty()) text += '\n';
            text += line;
        }
        append_or_merge_cue(cues, read->times[i].start_ms, read->times[i].end_ms, std::move(text));
    }
    return cues;
}

}  // namespace qb::subtitles
