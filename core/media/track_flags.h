#pragma once
// The six flags a track carries, and every way the tools and the page spell
// each of them. The probes read them, and the argument builders write them,
// by looping over one table, so that a seventh spelling can't drift.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json_binding.h"

namespace qb::media {

// The six flags a track is planned to carry. The set is fixed: a plan always
// says something about each of the six, and nothing else.
struct TrackFlags {
    bool is_default = false;
    bool forced = false;
    bool hearing_impaired = false;
    bool visual_impaired = false;
    bool commentary = false;
    bool original = false;

    bool operator==(const TrackFlags&) const = default;
};

// Every one of the six flags, as a mask.
inline constexpr TrackFlags all_track_flags{.is_default = true,
                                            .forced = true,
                                            .hearing_impaired = true,
                                            .visual_impaired = true,
                                            .commentary = true,
                                            .original = true};

// One flag as each side spells it.
struct TrackFlagSpelling {
    bool TrackFlags::*member;
    // The page's name, also the per-track choices' and the edit step's.
    std::string_view page_name;
    // The key among a track's properties in `mkvmerge -J`.
    std::string_view mkvmerge_key;
    // The key in an ffprobe stream's "disposition".
    std::string_view ffprobe_disposition;
    // mkvpropedit's track property ("--set flag-default=1").
    std::string_view mkvpropedit_property;
    // mkvmerge's option ("--default-track-flag 0:1").
    std::string_view mkvmerge_option;
    // ffmpeg's -disposition name.
    std::string_view ffmpeg_disposition;
    // The id of the flag's element in a Matroska TrackEntry.
    std::uint32_t matroska_element;
};

// The six, in the order the MKVToolNix tools take them and ffmpeg's whole
// disposition lists them.
inline constexpr std::array<TrackFlagSpelling, 6> track_flag_spellings{{
    {&TrackFlags::is_default, "default", "default_track", "default", "flag-default", "--default-track-flag", "default",
     0x88},
    {&TrackFlags::forced, "forced", "forced_track", "forced", "flag-forced", "--forced-display-flag", "forced", 0x55AA},
    {&TrackFlags::hearing_impaired, "hearing_impaired", "flag_hearing_impaired", "hearing_impaired",
     "flag-hearing-impaired", "--hearing-impaired-flag", "hearing_impaired", 0x55AB},
    {&TrackFlags::visual_impaired, "visual_impaired", "flag_visual_impaired", "visual_impaired", "flag-visual-impaired",
     "--visual-impaired-flag", "visual_impaired", 0x55AC},
    {&TrackFlags::commentary, "commentary", "flag_commentary", "comment", "flag-commentary", "--commentary-flag",
     "comment", 0x55AF},
    {&TrackFlags::original, "original", "flag_original", "original", "flag-original", "--original-flag", "original",
     0x55AE},
}};

// The page's names of the six flags, in ascending byte order.
inline constexpr std::array<std::string_view, 6> track_flag_names = [] {
    std::array<std::string_view, 6> names{};
    std::ranges::transform(track_flag_spellings, names.begin(), &TrackFlagSpelling::page_name);
    std::ranges::sort(names);
    return names;
}();

// How a -disposition value treats what the stream had.
enum class DispositionWrite {
    // The stream's disposition becomes exactly the flags set, in table order
    // ("default+forced"), "0" when none is: any other disposition the source
    // had (a copied stream's own flags among them) is dropped. For streams
    // whose six flags the plan decides whole, as an encode writes them.
    Replace,
    // Only the flags of `changed` move: "+name" for each set, "-name" for
    // each clear, in byte order ("+forced-default"); the stream keeps every
    // other disposition it had, except "dub" when original is set (ffmpeg's
    // reading of an original flag written clear). For copies that edit a
    // stream in place.
    Change,
};

// ffmpeg's -disposition value for `flags`; `changed` counts for Change only.
std::string ffmpeg_disposition(const TrackFlags& flags, DispositionWrite how,
                               const TrackFlags& changed = all_track_flags);

}  // namespace qb::media

// The page's form of the six flags: an object of six booleans by their page
// names.
template <>
struct qb::support::JsonOf<qb::media::TrackFlags> {
    static nlohmann::json value(const qb::media::TrackFlags& flags) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& flag : qb::media::track_flag_spellings)
            object[std::string(flag.page_name)] = flags.*flag.member;
        return object;
    }
    static JsonShape shape() { return {.kind = JsonShape::Kind::Record, .name = "TrackFlags", .members = &members}; }

private:
    static std::vector<JsonShapeMember> members() {
        std::vector<JsonShapeMember> all;
        for (const auto& flag : qb::media::track_flag_spellings) {
            all.push_back({flag.page_name, {.kind = JsonShape::Kind::Boolean}});
        }
        return all;
    }
};
