#pragma once
// The disc-rip analysis: all disc-rip titles of a season looked at
// together. It recognises Play All titles (one title holding a whole disc's
// episodes), sets extras aside, numbers the remaining titles as episodes in
// disc and title order, and explains each decision in a note and, where
// something looks wrong, a warning. Pure: no files, no tools, no errors.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/disc_rip_info.h"
#include "core/naming/disc_rip_title.h"

namespace qb::naming {

// One file of the scan's batch. A duration of 0 or less and a size of 0
// mean "not given"; chapter lengths are absent when they were not read.
struct DiscRipScanFile {
    std::string path;
    std::optional<std::vector<std::uint64_t>> chapters_ms;
    std::int64_t duration_ms = 0;
    std::uint64_t file_size = 0;
};

// A file already in the session: its probed duration and the record stored
// in its proposal (read in place, never changed), which stands for the
// file's chapters, duration and size when present.
struct DiscRipKnownFile {
    std::string path;
    std::int64_t duration_ms = 0;
    const media::DiscRipInfo* stored = nullptr;
};

// One title of a season group while the analysis runs.
struct SeasonTitle {
    std::optional<std::size_t> batch_position;  // none for a known file
    DiscRipTitle title;
    std::vector<std::string> doubts;
    std::optional<std::vector<std::uint64_t>> chapters_ms;
    std::int64_t duration_ms = 0;
    std::uint64_t file_size = 0;
    std::optional<std::string> role_reason;
    std::optional<std::uint32_t> episode;
    std::string path;
    const media::DiscRipInfo* stored = nullptr;
    media::DiscRole role = media::DiscRole::Episode;
};

// One entry per batch file, in batch order; none for a file that is no
// disc-rip title. Seasons without a batch file are left as they were.
std::vector<std::optional<media::DiscRipInfo>> analyse_disc_rip_titles(std::span<const DiscRipScanFile> batch,
                                                                       std::span<const DiscRipKnownFile> known);

// Where a title sits: "t03 on part 1, disc 2", "t03 in part 1",
// "t03 on disc 2" or the label alone.
std::string describe_disc_place(const SeasonTitle& title);

// A length in whole minutes, rounded half up: "44 min".
std::string minutes_text(std::int64_t milliseconds);

// Play All detection on one disc (a run of titles of one part and disc):
// may make one title play_all or give it a doubt.
void detect_play_all(std::span<SeasonTitle> disc);

}  // namespace qb::naming
