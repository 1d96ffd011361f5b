#pragma once
// Subtitle side files ("Heat.en.srt" beside "Heat.mkv") follow a video that
// was written under a new name or into another folder: copied when the
// source stays, moved when it doesn't. Never fails its caller: problems go
// to the diagnostics log and the video's result stands.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/edits/apply_plan.h"
#include "core/edits/edit_command_lines.h"

namespace qb::edits {

// The eight extensions of subtitle side files, lower case.
bool is_sidecar_extension(std::string_view extension);

// Two path texts name the same file: exact, case-sensitive comparison.
bool paths_equal(std::string_view a, std::string_view b);

// A subtitle side file of a video: "Heat.en.forced.srt" beside "Heat.mkv".
struct SubtitleSideFile {
    std::string path{};
    // The file's name, and what follows the video's stem in it (".en.forced.srt").
    std::string name{};
    std::string suffix{};
    // What the name says between the stem and the extension: a language
    // ("und" when none) and the forced, hearing-impaired and default marks.
    std::string language = "und";
    media::TrackFlags flags{};
};

// A side file as the page lists it among the file's tracks.
constexpr auto json_keys(std::type_identity<SubtitleSideFile>) {
    using support::key;
    using S = SubtitleSideFile;
    return support::json_record<S>("SideFileView", key("path", &S::path), key("name", &S::name),
                                   key("language", &S::language), key("flags", &S::flags));
}

// The side files of `source` that follow it when it is written elsewhere,
// in name order: files of a longer video's stem, files named as text
// subtitles that hold no cue, links and folders are left out. Reads the
// source's folder (and the text files' first bytes); an unreadable folder
// gives none.
std::vector<SubtitleSideFile> find_subtitle_sidecars(const std::string& source);

// The side files that are not written into the video itself (`written_in`,
// and the files those are edited copies of): the ones a write carries.
std::vector<SubtitleSideFile> carried_sidecars(std::vector<SubtitleSideFile> side_files,
                                               const std::vector<ExternalSubtitleInput>& written_in);

// The language and marks read from a side file's suffix: each dot-separated
// part before the extension is a language hint ("en", "French"), "forced",
// "sdh", "hi" or "cc" (hearing impaired) or "default"; other parts say nothing.
void read_sidecar_name(SubtitleSideFile& side_file);

// Carries the side files of `source` beside `final_path` under its stem:
// each "{old stem}.{rest}" with a side-file extension becomes "{new stem}.{rest}"
// in the final folder. Files written into the video (`written_in`, and the
// files those are edited copies of: one version of a subtitle reaches the
// library), files of a longer video's stem ("Heat.Directors.Cut.en.srt"),
// files named as text subtitles that hold no cue, and links stay; an
// existing target is never overwritten. Each problem is one WARN line.
void carry_subtitle_sidecars(const std::string& source, const std::optional<std::string>& final_path,
                             KeepOriginal keep_original, const std::vector<ExternalSubtitleInput>& written_in);

}  // namespace qb::edits
