/*
 * Finds the subtitle files that belong to a video by matching names in the video's folder, and
 * copies or moves them beside the video's new place. Listing and carrying both start from the same
 * candidate list, so they follow one set of name rules. Files already written into the video are
 * filtered out by path in a step of their own. A copy or move that fails becomes a log line and
 * doesn't reach the caller.
 */
#include "core/edits/subtitle_sidecars.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "core/classify/language_hints.h"
#include "core/edits/output_names.h"
#include "core/edits/safe_move.h"
#include "core/edits/video_files.h"
#include "core/log/diagnostics_log.h"
#include "core/subtitles/subtitle_text_file.h"
#include "core/support/file_bytes.h"
#include "core/support/path_parts.h"
#include "core/support/unicode_case.h"
#include "core/utf8/utf8.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

// Gives nothing for a path without a file name or with a stem that is not valid UTF-8. The callers
// then find or carry nothing, and another video with such a stem is no rival.
std::optional<std::string> utf8_stem(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty()) return std::nullopt;
    std::string stem(support::path_stem(name));
    if (!utf8::is_valid_utf8(stem)) return std::nullopt;
    return stem;
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           support::to_ascii_lower(text.substr(0, prefix.size())) == support::to_ascii_lower(prefix);
}

// "{stem}." at the start of the name, the stem compared ignoring ASCII case.
bool begins_with_stem(std::string_view name, std::string_view stem) {
    // The size test makes the index valid, and the dot test keeps "Heat2.en.srt" from counting as
    // a side file of "Heat": the byte at index 4 is "2" there.
    return name.size() > stem.size() && name[stem.size()] == '.' && starts_with_ignoring_ascii_case(name, stem);
}

std::string name_text(const fs::path& path) { return utf8::to_valid_utf8(path.filename().native()); }

// A side file named as a text subtitle that holds no cue (a note, random
// bytes): not a subtitle, so it doesn't follow the video. A file that
// can't be read is carried as it is and its own error reported.
bool is_text_without_cues(const fs::path& path, std::string_view extension) {
    const std::string lower = support::to_ascii_lower(extension);
    // Only these four are opened and parsed; the other side-file extensions, such as "sub" or
    // "sup", are taken by name alone.
    if (lower != "srt" && lower != "ass" && lower != "ssa" && lower != "vtt") return false;
    const auto bytes = support::read_file_bytes(path, subtitles::max_text_subtitle_bytes);
    return bytes && subtitles::read_text_subtitle(*bytes, path.native()).cues.empty();
}

// The mark travels with the candidate because the two users differ: find_subtitle_sidecars leaves
// such a file out silently, while carry_subtitle_sidecars logs why it stayed behind.
struct Candidate {
    SubtitleSideFile side_file;
    bool holds_no_cues = false;
};

// Every side file of `source` by its name, in name order.
std::vector<Candidate> side_file_candidates(const fs::path& source_path) {
    const auto old_stem = utf8_stem(source_path);
    if (!old_stem) return {};
    // A bare file name has no parent path, so its folder is the working directory.
    const fs::path source_folder = source_path.has_parent_path() ? source_path.parent_path() : fs::path(".");
    const std::string source_name = source_path.filename().native();

    // The plain files of the source folder (links and folders left out).
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it{source_folder, error}, end; !error && it != end; it.increment(error)) {
        std::error_code status_error;
        // symlink_status describes the entry itself, so a link shows up as a link and not as the
        // file it points to.
        const auto status = it->symlink_status(status_error);
        if (status_error || fs::is_directory(status) || fs::is_symlink(status)) continue;
        std::string name = it->path().filename().native();
        if (utf8::is_valid_utf8(name)) names.push_back(std::move(name));
    }
    // A listing that broke off midway gives nothing at all: a partial one could lack a longer
    // video's name, and that video's subtitles would then pass as ours.
    if (error) return {};

    // Stems of other videos that begin like ours but are longer.
    std::vector<std::string> rivals;
    for (const auto& name : names) {
        if (support::to_ascii_lower(name) == support::to_ascii_lower(source_name) || !is_video_file(name)) continue;
        const auto stem = utf8_stem(name);
        // A video with the same stem, such as "Heat.mp4" beside "Heat.mkv", is no rival, as only
        // strictly longer stems count.
        if (stem && stem->size() > old_stem->size()) rivals.push_back(*stem);
    }

    std::vector<Candidate> candidates;
    for (const auto& name : names) {
        if (!begins_with_stem(name, *old_stem)) continue;
        const auto extension = support::path_extension(name);
        if (!extension || !is_sidecar_extension(*extension)) continue;
        // With "Heat.Directors.Cut.mkv" beside "Heat.mkv", "Heat.Directors.Cut.en.srt" begins with
        // both stems and belongs to the longer one; "Heat.en.srt" doesn't begin with the rival's
        // stem and stays ours.
        if (std::any_of(rivals.begin(), rivals.end(),
                        [&](const std::string& rival) { return begins_with_stem(name, rival); })) {
            continue;
        }
        Candidate candidate;
        candidate.side_file.path = (source_folder / name).native();
        candidate.side_file.name = name;
        // Cut by length, since the stem may differ in ASCII case: "heat.EN.srt" for "Heat" gives
        // ".EN.srt", the dot included.
        candidate.side_file.suffix = name.substr(old_stem->size());
        read_sidecar_name(candidate.side_file);
        candidate.holds_no_cues = is_text_without_cues(candidate.side_file.path, *extension);
        candidates.push_back(std::move(candidate));
    }
    // A directory listing has no set order; the sort makes the result and the order of the log
    // lines repeatable.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        const fs::path a_path = a.side_file.path;
        const fs::path b_path = b.side_file.path;
        return a_path != b_path ? a_path < b_path : a.side_file.suffix < b.side_file.suffix;
    });
    return candidates;
}

bool is_written_in(const SubtitleSideFile& side_file, const std::vector<ExternalSubtitleInput>& written_in) {
    // Written in, itself or as the edited copy made from it.
    return std::any_of(written_in.begin(), written_in.end(), [&](const ExternalSubtitleInput& input) {
        // Without the look at made_from, an original would be carried beside a video that already
        // holds its edited copy.
        return paths_equal(input.path, side_file.path) || paths_equal(input.attached_path, side_file.path) ||
               std::any_of(input.made_from.begin(), input.made_from.end(),
                           [&](const std::string& original) { return paths_equal(original, side_file.path); });
    });
}

}  // namespace

// The extension is expected without its dot; ".srt" would match nothing.
bool is_sidecar_extension(std::string_view extension) {
    static constexpr std::array<std::string_view, 8> extensions = {"srt", "ass", "ssa", "vtt",
                                                                   "sub", "idx", "sup", "smi"};
    const std::string lower = support::to_unicode_lower(extension);
    return std::find(extensions.begin(), extensions.end(), lower) != extensions.end();
}

// The texts are not normalised, so two spellings of one path differ; carry_subtitle_sidecars
// therefore asks same_file as well.
bool paths_equal(std::string_view a, std::string_view b) { return a == b; }

// Resets language and flags first, so a second call gives the same result. Traced on
// ".en.forced.srt": the extension goes at the last dot, which leaves ".en.forced"; "en" is tried
// as the language, then "forced" sets its mark.
void read_sidecar_name(SubtitleSideFile& side_file) {
    side_file.language = "und";
    side_file.flags = {};
    // A view into the suffix, which must stay unchanged until the loop ends.
    std::string_view parts = side_file.suffix;
    // ".en.forced.srt": the parts between the stem's dot and the extension.
    if (const auto last_dot = parts.rfind('.'); last_dot != std::string_view::npos) parts = parts.substr(0, last_dot);
    while (!parts.empty()) {
        if (parts.front() == '.') {
            parts.remove_prefix(1);
            continue;
        }
        const auto dot = parts.find('.');
        const std::string part = support::to_ascii_lower(parts.substr(0, dot));
        // The rest keeps its leading dot, which the next round strips; doubled dots are stepped
        // over the same way.
        parts = dot == std::string_view::npos ? std::string_view() : parts.substr(dot);
        if (part == "forced") {
            side_file.flags.forced = true;
        } else if (part == "sdh" || part == "hi" || part == "cc") {
            side_file.flags.hearing_impaired = true;
        } else if (part == "default") {
            side_file.flags.is_default = true;
        } else if (side_file.language == "und") {
            // Reached only while no language is known, so the first part that gives one wins. The
            // marks are tested earlier, so "hi" sets the hearing-impaired mark and is never tried
            // as a language.
            side_file.language = classify::normalize_language_hint(part);
        }
    }
}

std::vector<SubtitleSideFile> find_subtitle_sidecars(const std::string& source) {
    std::vector<SubtitleSideFile> side_files;
    for (auto& candidate : side_file_candidates(source)) {
        if (!candidate.holds_no_cues) side_files.push_back(std::move(candidate.side_file));
    }
    return side_files;
}

std::vector<SubtitleSideFile> carried_sidecars(std::vector<SubtitleSideFile> side_files,
                                               const std::vector<ExternalSubtitleInput>& written_in) {
    std::erase_if(side_files, [&](const SubtitleSideFile& side_file) { return is_written_in(side_file, written_in); });
    return side_files;
}

// Uses only the name and folder of `source`, so it works whether or not the video itself is still
// there.
void carry_subtitle_sidecars(const std::string& source, const std::optional<std::string>& final_path,
                             KeepOriginal keep_original, const std::vector<ExternalSubtitleInput>& written_in) {
    if (!final_path) return;
    const fs::path final_file = *final_path;
    if (!final_file.has_parent_path()) return;
    const auto new_stem = utf8_stem(final_file);
    if (!new_stem) return;
    const fs::path final_folder = final_file.parent_path();

    std::vector<std::string> problems;
    // The candidates are listed in full before the first file moves, so new names in the same
    // folder can't disturb the listing.
    for (const auto& candidate : side_file_candidates(source)) {
        const SubtitleSideFile& side = candidate.side_file;
        if (is_written_in(side, written_in)) continue;
        const fs::path side_path = side.path;
        if (candidate.holds_no_cues) {
            problems.push_back(name_text(side_path) + " was left where it is: it holds no subtitles.");
            continue;
        }
        // Only the stem changes: "Heat.en.srt" carried beside "Heat (1995).mkv" becomes "Heat
        // (1995).en.srt".
        const fs::path target = final_folder / (*new_stem + side.suffix);
        // When the video kept its stem and folder, the side file is already in its place; carrying
        // it anyway would be reported as a taken target.
        if (paths_equal(target.native(), side.path) || same_file(target, side_path)) continue;
        const bool copying = keep_original == KeepOriginal::Yes;
        auto carried = copying ? copy_without_replacing(side_path, target) : move_without_replacing(side_path, target);
        if (carried) continue;
        if (carried.error().target_taken) {
            problems.push_back(name_text(side_path) + " was left where it is: " + name_text(target) +
                               " is already there.");
        } else {
            problems.push_back(name_text(side_path) + " couldn't be " + (copying ? "copied" : "moved") + ": " +
                               carried.error().text);
        }
    }
    // A problem with one file doesn't end the loop above: the others are still carried, and the
    // lines come out together here.
    for (const auto& problem : problems) log::log_line(log::Level::Warn, "Subtitle files: " + problem);
}

}  // namespace qb::edits
