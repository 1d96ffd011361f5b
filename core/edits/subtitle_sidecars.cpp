#include "core/edits/subtitle_sidecars.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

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

struct SideFile {
    fs::path path;
    // The name after the old stem; begins with ".".
    std::string suffix;
};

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
    return name.size() > stem.size() && name[stem.size()] == '.' && starts_with_ignoring_ascii_case(name, stem);
}

std::string name_text(const fs::path& path) { return utf8::to_valid_utf8(path.filename().native()); }

// A side file named as a text subtitle that holds no cue (a note, random
// bytes): not a subtitle, so it doesn't follow the video. A file that
// can't be read is carried as it is and its own error reported.
bool is_text_without_cues(const fs::path& path, std::string_view extension) {
    const std::string lower = support::to_ascii_lower(extension);
    if (lower != "srt" && lower != "ass" && lower != "ssa" && lower != "vtt") return false;
    const auto bytes = support::read_file_bytes(path, subtitles::max_text_subtitle_bytes);
    return bytes && subtitles::read_text_subtitle(*bytes, path.native()).cues.empty();
}

}  // namespace

bool is_sidecar_extension(std::string_view extension) {
    static constexpr std::array<std::string_view, 8> extensions = {"srt", "ass", "ssa", "vtt",
                                                                   "sub", "idx", "sup", "smi"};
    const std::string lower = support::to_unicode_lower(extension);
    return std::find(extensions.begin(), extensions.end(), lower) != extensions.end();
}

bool paths_equal(std::string_view a, std::string_view b) { return a == b; }

void carry_subtitle_sidecars(const std::string& source, const std::optional<std::string>& final_path,
                             KeepOriginal keep_original, const std::vector<ExternalSubtitleInput>& written_in) {
    if (!final_path) return;
    const fs::path source_path = source;
    const fs::path final_file = *final_path;
    if (!final_file.has_parent_path()) return;
    const auto new_stem = utf8_stem(final_file);
    const auto old_stem = utf8_stem(source_path);
    if (!new_stem || !old_stem) return;
    const fs::path source_folder = source_path.has_parent_path() ? source_path.parent_path() : fs::path(".");
    const fs::path final_folder = final_file.parent_path();
    const std::string source_name = source_path.filename().native();

    // The plain files of the source folder (links and folders left out).
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it{source_folder, error}, end; !error && it != end; it.increment(error)) {
        std::error_code status_error;
        const auto status = it->symlink_status(status_error);
        if (status_error || fs::is_directory(status) || fs::is_symlink(status)) continue;
        std::string name = it->path().filename().native();
        if (utf8::is_valid_utf8(name)) names.push_back(std::move(name));
    }
    if (error) return;

    // Stems of other videos that begin like ours but are longer.
    std::vector<std::string> rivals;
    for (const auto& name : names) {
        if (support::to_ascii_lower(name) == support::to_ascii_lower(source_name) || !is_video_file(name)) continue;
        const auto stem = utf8_stem(name);
        if (stem && stem->size() > old_stem->size()) rivals.push_back(*stem);
    }

    std::vector<SideFile> side_files;
    for (const auto& name : names) {
        if (!begins_with_stem(name, *old_stem)) continue;
        const auto extension = support::path_extension(name);
        if (!extension || !is_sidecar_extension(*extension)) continue;
        if (std::any_of(rivals.begin(), rivals.end(),
                        [&](const std::string& rival) { return begins_with_stem(name, rival); })) {
            continue;
        }
        side_files.push_back({source_folder / name, name.substr(old_stem->size())});
    }
    std::sort(side_files.begin(), side_files.end(), [](const SideFile& a, const SideFile& b) {
        return a.path != b.path ? a.path < b.path : a.suffix < b.suffix;
    });

    std::vector<std::string> problems;
    for (const auto& side : side_files) {
        // Written in, itself or as the edited copy made from it.
        if (std::any_of(written_in.begin(), written_in.end(), [&](const ExternalSubtitleInput& input) {
                return paths_equal(input.path, side.path.native()) ||
                       paths_equal(input.attached_path, side.path.native()) ||
                       std::any_of(input.made_from.begin(), input.made_from.end(), [&](const std::string& original) {
                           return paths_equal(original, side.path.native());
                       });
            })) {
            continue;
        }
        if (is_text_without_cues(side.path, support::path_extension(side.suffix).value_or(""))) {
            problems.push_back(name_text(side.path) + " was left where it is: it holds no subtitles.");
            continue;
        }
        const fs::path target = final_folder / (*new_stem + side.suffix);
        if (paths_equal(target.native(), side.path.native()) || same_file(target, side.path)) continue;
        const bool copying = keep_original == KeepOriginal::Yes;
        auto carried = copying ? copy_without_replacing(side.path, target) : move_without_replacing(side.path, target);
        if (carried) continue;
        if (carried.error().target_taken) {
            problems.push_back(name_text(side.path) + " was left where it is: " + name_text(target) +
                               " is already there.");
        } else {
            problems.push_back(name_text(side.path) + " couldn't be " + (copying ? "copied" : "moved") + ": " +
                               carried.error().text);
        }
    }
    for (const auto& problem : problems) log::log_line(log::Level::warn, "Subtitle files: " + problem);
}

}  // namespace qb::edits
