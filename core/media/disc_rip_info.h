#pragma once
// What the disc-rip analysis concludes about one title of a ripped disc: its
// role in the season, its episode number and the note (and warning) the page
// shows. Once stored in a file's rename proposal, the proposal owns it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json_binding.h"

namespace qb::media {

// The role of a title in its season.
enum class DiscRole {
    // Numbered as an episode.
    Episode,
    // One title that holds the other titles of its disc.
    PlayAll,
    // Not an episode: bonus material, or a title that doesn't look like one.
    Extra,
};

// "episode", "play_all" or "extra".
std::string_view disc_role_text(DiscRole role);

}  // namespace qb::media

template <>
struct qb::support::EnumNames<qb::media::DiscRole> {
    static constexpr std::array<std::string_view, 3> names{"episode", "play_all", "extra"};
};

namespace qb::media {

struct DiscRipInfo {
    // The show title as the folders write it (not normalised).
    std::string show_title{};
    // Always set: why the title got its role and number.
    std::string note{};
    std::optional<std::string> warning{};
    // Chapter lengths when they were read (possibly none).
    std::optional<std::vector<std::uint64_t>> chapters_ms{};
    // 0 or less: not known.
    std::int64_t duration_ms = 0;
    // 0: not known.
    std::uint64_t file_size = 0;
    std::optional<std::uint32_t> year{};
    std::optional<std::uint32_t> part{};
    std::optional<std::uint32_t> disc{};
    // Set exactly when the role is Episode.
    std::optional<std::uint32_t> episode{};
    std::uint32_t season = 0;
    // The title's number on its disc.
    std::uint32_t title_index = 0;
    DiscRole role = DiscRole::Episode;

    bool operator==(const DiscRipInfo&) const = default;
};

// The disc-rip block as the page sees it: season, part, disc, title index,
// role, episode, note and warning.
constexpr auto json_keys(std::type_identity<DiscRipInfo>) {
    using support::key;
    using D = DiscRipInfo;
    return support::json_record<D>("DiscRip", key("disc", &D::disc), key("episode", &D::episode), key("note", &D::note),
                                   key("part", &D::part), key("role", &D::role), key("season", &D::season),
                                   key("title_index", &D::title_index), key("warning", &D::warning));
}

}  // namespace qb::media
