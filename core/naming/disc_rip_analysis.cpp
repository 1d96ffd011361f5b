/*
 * Works out which titles of a ripped season are episodes, numbers them and words the notes shown
 * for each file. Recognised files are grouped by show and season, sorted, and passed through steps
 * that set aside extras and Play All titles or attach doubts. Each step reads the roles left by
 * the one before, so their order matters, and numbering comes after all of them. Files already
 * known take part in the grouping and counting, but only batch files get a result.
 */
#include "core/naming/disc_rip_analysis.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/naming/season_checks.h"
#include "core/support/checked_int.h"
#include "core/support/human_list.h"

namespace qb::naming {

namespace {

constexpr std::int64_t play_all_min_tolerance_ms = 45'000;
constexpr std::uint64_t play_all_min_size_slack = 2'000'000;

template <typename T>
T distance(T a, T b) {
    // Subtracts the smaller from the larger, because file sizes and chapter counts are unsigned
    // and would wrap below zero.
    return a > b ? a - b : b - a;
}

// Undecided means there was nothing to compare, and must stay apart from Disagrees: missing data
// doesn't contradict a Play All.
enum class Evidence { Undecided, Agrees, Disagrees };

// Size 0 stands for unknown, and a single unknown size makes the sum meaningless, so it leaves the
// whole check undecided.
Evidence size_evidence(const SeasonTitle& candidate, std::span<const SeasonTitle* const> matched) {
    if (candidate.file_size == 0) return Evidence::Undecided;
    std::uint64_t sum = 0;
    for (const SeasonTitle* title : matched) {
        if (title->file_size == 0) return Evidence::Undecided;
        sum = support::saturating_add_unsigned(sum, title->file_size);
    }
    // Three percent of the sum, with hundreds and remainder taken separately so that the product
    // can't overflow. A sum of 4,000,000,000 bytes allows 120,000,000; one of 50,000,000 would
    // allow 1,500,000, so the minimum of 2,000,000 applies.
    const std::uint64_t slack = std::max(sum / 100 * 3 + sum % 100 * 3 / 100, play_all_min_size_slack);
    return distance(candidate.file_size, sum) <= slack ? Evidence::Agrees : Evidence::Disagrees;
}

Evidence chapter_evidence(const SeasonTitle& candidate, std::span<const SeasonTitle* const> matched) {
    if (!candidate.chapters_ms) return Evidence::Undecided;
    std::uint64_t sum = 0;
    for (const SeasonTitle* title : matched) {
        if (!title->chapters_ms) return Evidence::Undecided;
        sum += title->chapters_ms->size();
    }
    const std::uint64_t count = candidate.chapters_ms->size();
    if (count == 0 && sum == 0) return Evidence::Undecided;
    // Allows a difference of one chapter per matched title: four titles of 6 chapters sum to 24,
    // so a candidate with 20 to 28 agrees.
    return distance(count, sum) <= matched.size() ? Evidence::Agrees : Evidence::Disagrees;
}

std::int64_t duration_sum(std::span<const SeasonTitle* const> titles) {
    std::int64_t sum = 0;
    for (const SeasonTitle* title : titles) sum = support::saturating_add(sum, title->duration_ms);
    return sum;
}

// Two absent values compare equal, so titles that name neither part nor disc count as one disc.
bool same_disc(const SeasonTitle& a, const SeasonTitle& b) {
    return a.title.part == b.title.part && a.title.disc == b.title.disc;
}

// `group` is the whole season, known files included, so the wording can mention discs or set-aside
// titles that this batch doesn't contain.
std::string episode_note(const SeasonTitle& title, std::span<const SeasonTitle> group) {
    const bool any_disc = std::ranges::any_of(group, [](const SeasonTitle& t) { return t.title.disc.has_value(); });
    const bool any_set_aside =
        std::ranges::any_of(group, [](const SeasonTitle& t) { return t.role != media::DiscRole::Episode; });
    return "This file, " + describe_disc_place(title) + ", is episode " + std::to_string(title.episode.value_or(0)) +
           " of season " + std::to_string(title.title.season) + ", numbered by its place in " +
           (any_disc ? "disc and title order" : "title order") + "." +
           (any_set_aside ? " Titles that look like a Play All or an extra aren't counted." : "");
}

// role_reason is spliced in after the place, so it has to be a phrase that continues the sentence,
// such as "is in a folder named …".
std::string set_aside_note(const SeasonTitle& title) {
    return "This file, " + describe_disc_place(title) + ", " + title.role_reason.value_or("") +
           ". It has no episode number, and won't be renamed unless you tick \"Rename the file on Apply\".";
}

// Season-wide texts come first, then this title's own doubts, joined by blanks; with neither there
// is no warning. Doubts on a title that was set aside are left out, since the advice about
// numbering applies to episodes alone. Each doubt must read on from the title's place, as in "runs
// 88 min, …".
std::optional<std::string> title_warning(const SeasonTitle& title, std::span<const std::string> season_texts) {
    std::vector<std::string> texts(season_texts.begin(), season_texts.end());
    if (title.role == media::DiscRole::Episode && !title.doubts.empty()) {
        texts.push_back(describe_disc_place(title) + " " + support::join_human_list(title.doubts) +
                        ". It's still numbered as episode " + std::to_string(title.episode.value_or(0)) +
                        ". If it isn't really an episode, untick \"Rename the file on Apply\" — the episodes after "
                        "it would each be numbered one too high.");
    }
    if (texts.empty()) return std::nullopt;
    std::string warning;
    for (const std::string& text : texts) {
        if (!warning.empty()) warning += ' ';
        warning += text;
    }
    return warning;
}

media::DiscRipInfo info_of(const SeasonTitle& title, std::uint32_t season, std::span<const SeasonTitle> group,
                           std::span<const std::string> season_texts) {
    return media::DiscRipInfo{
        .show_title = title.title.show_title,
        .note = title.role == media::DiscRole::Episode ? episode_note(title, group) : set_aside_note(title),
        .warning = title_warning(title, season_texts),
        .chapters_ms = title.chapters_ms,
        .duration_ms = title.duration_ms,
        .file_size = title.file_size,
        .year = title.title.year,
        .part = title.title.part,
        .disc = title.title.disc,
        .episode = title.episode,
        .season = season,
        .title_index = title.title.title_index,
        .role = title.role,
    };
}

}  // namespace

// Rounds to the nearest minute, halves up, for lengths of zero or more: 89,999 ms gives "1 min"
// and 90,000 ms gives "2 min".
std::string minutes_text(std::int64_t milliseconds) {
    return std::to_string(support::saturating_add(milliseconds, 30'000) / 60'000) + " min";
}

std::string describe_disc_place(const SeasonTitle& title) {
    const std::string& label = title.title.title_label;
    const auto& part = title.title.part;
    const auto& disc = title.title.disc;
    if (part && disc) return label + " on part " + std::to_string(*part) + ", disc " + std::to_string(*disc);
    if (part) return label + " in part " + std::to_string(*part);
    if (disc) return label + " on disc " + std::to_string(*disc);
    return label;
}

// Looks for one title on a single disc that is as long as the others together. Length alone never
// sets it aside: a size or chapter match is needed too, and without one the title stays an episode
// with a doubt attached. At most one title per call is changed.
void detect_play_all(std::span<SeasonTitle> disc) {
    // At least three titles of known length still counted as episodes.
    std::vector<SeasonTitle*> eligible;
    for (SeasonTitle& title : disc) {
        if (title.role == media::DiscRole::Episode && title.duration_ms > 0) eligible.push_back(&title);
    }
    // With two titles the sum of the others would be one title's length, so any two episodes of
    // equal length would match.
    if (eligible.size() < 3) return;

    // The longest (the later of equals) against the others, and the
    // long others (which leave out a trailer beside the episodes).
    SeasonTitle* candidate = eligible.front();
    for (SeasonTitle* title : eligible) {
        if (title->duration_ms >= candidate->duration_ms) candidate = title;
    }
    std::vector<const SeasonTitle*> others;
    std::int64_t longest_other = 0;
    for (SeasonTitle* title : eligible) {
        if (title == candidate) continue;
        others.push_back(title);
        longest_other = std::max(longest_other, title->duration_ms);
    }
    std::vector<const SeasonTitle*> long_others;
    for (const SeasonTitle* title : others) {
        // Keeps titles at least half as long as the longest other. With a candidate of 87 min
        // beside 44, 43 and 2 min, all three sum to 89 min, which is 120 s off and beyond the 78.3
        // s tolerance; without the 2 min trailer the sum is exactly 87.
        if (support::saturating_mul(title->duration_ms, 2) >= longest_other) long_others.push_back(title);
    }

    // The length must match the sum within 1.5 %, at least 45 s.
    const std::int64_t tolerance = std::max(
        candidate->duration_ms / 1000 * 15 + candidate->duration_ms % 1000 * 15 / 1000, play_all_min_tolerance_ms);
    // The tolerance grows with the candidate: 7,200,000 ms allows 108,000 ms, while anything under
    // 3,000,000 ms (50 min) gets the 45 s minimum.
    const auto matches = [&](std::span<const SeasonTitle* const> titles) {
        return distance(candidate->duration_ms, duration_sum(titles)) <= tolerance;
    };
    // Only a view of `others` or `long_others`, so neither vector may change from here on.
    std::span<const SeasonTitle* const> matched;
    if (matches(others)) {
        matched = others;
    } else if (long_others.size() >= 2 && matches(long_others)) {
        matched = long_others;
    } else {
        return;
    }

    // Sizes and chapter counts confirm or contradict it.
    const std::array<std::pair<std::string_view, Evidence>, 2> evidence{{
        {"file size", size_evidence(*candidate, matched)},
        {"chapter count", chapter_evidence(*candidate, matched)},
    }};
    std::vector<std::string> agreeing;
    std::vector<std::string> disagreeing;
    for (const auto& [name, verdict] : evidence) {
        if (verdict == Evidence::Agrees) agreeing.emplace_back(name);
        if (verdict == Evidence::Disagrees) disagreeing.emplace_back(name);
    }
    const std::string length =
        "runs " + minutes_text(candidate->duration_ms) + ", as long as the other titles on its disc put together";
    const auto joined = [](const std::vector<std::string>& names) {
        return names.size() == 2 ? names[0] + " and " + names[1] : names[0];
    };
    // One contradiction outweighs an agreement: matching sizes with differing chapter counts leave
    // the title an episode with a doubt. Undecided checks appear in neither list, so a single
    // agreement is enough when the other check had no data.
    if (!disagreeing.empty()) {
        candidate->doubts.push_back(length + ", so it may be a Play All, but its " + joined(disagreeing) + " " +
                                    (disagreeing.size() == 1 ? "doesn't" : "don't") + " add up to theirs");
    } else if (!agreeing.empty()) {
        candidate->role = media::DiscRole::PlayAll;
        candidate->role_reason = "looks like a Play All — its length and " + joined(agreeing) +
                                 " match the other titles on its disc put together";
    } else {
        candidate->doubts.push_back(
            length + ", so it may be a Play All, but there was no file size or chapter list to confirm it");
    }
}

std::vector<std::optional<media::DiscRipInfo>> analyse_disc_rip_titles(std::span<const DiscRipScanFile> batch,
                                                                       std::span<const DiscRipKnownFile> known) {
    // The recognised titles, grouped by show and season.
    std::vector<std::optional<media::DiscRipInfo>> results(batch.size());
    // The key uses the normalised show name, so spellings that normalise alike share one season
    // and one run of episode numbers.
    std::map<std::pair<std::string, std::uint32_t>, std::vector<SeasonTitle>> groups;
    const auto add = [&](SeasonTitle title) {
        auto key = std::pair(normalise_name_words(title.title.show_title), title.title.season);
        groups[std::move(key)].push_back(std::move(title));
    };
    // A file that isn't recognised is skipped here and its slot in the results stays empty, which
    // keeps results and batch aligned by position.
    for (std::size_t position = 0; position < batch.size(); ++position) {
        const DiscRipScanFile& file = batch[position];
        auto title = classify_disc_rip_title(file.path);
        if (!title) continue;
        add(SeasonTitle{.batch_position = position,
                        .title = std::move(*title),
                        .chapters_ms = file.chapters_ms,
                        .duration_ms = file.duration_ms,
                        .file_size = file.file_size,
                        .path = file.path});
    }
    for (const DiscRipKnownFile& file : known) {
        auto title = classify_disc_rip_title(file.path);
        if (!title) continue;
        SeasonTitle season_title{
            .title = std::move(*title), .duration_ms = file.duration_ms, .path = file.path, .stored = file.stored};
        // Stored measurements replace the known file's own duration and supply the chapters and
        // size, which it otherwise enters without. No batch_position is set, and that is what
        // later marks it as not needing a result.
        if (file.stored) {
            season_title.chapters_ms = file.stored->chapters_ms;
            season_title.duration_ms = file.stored->duration_ms;
            season_title.file_size = file.stored->file_size;
        }
        add(std::move(season_title));
    }

    for (auto& [key, group] : groups) {
        // 4.1 A season without a batch file stays as it was.
        if (std::ranges::none_of(group, [](const SeasonTitle& t) { return t.batch_position.has_value(); })) continue;
        const std::uint32_t season = key.second;

        // 4.2 Title order.
        std::ranges::stable_sort(group, [](const SeasonTitle& a, const SeasonTitle& b) {
            return disc_rip_title_order(a.title, a.path, b.title, b.path);
        });

        // 4.3 Extras by folder.
        for (SeasonTitle& title : group) {
            // Runs before the Play All search, which looks at episodes alone, so an extra can
            // neither be taken for a Play All nor add to the sum.
            if (!title.title.extras_folder) continue;
            title.role = media::DiscRole::Extra;
            title.role_reason = "is in a folder named \"" + *title.title.extras_folder +
                                "\", so it's treated as an extra rather than an episode";
        }

        // 4.4 Play All titles, disc by disc.
        for (std::size_t start = 0; start < group.size();) {
            // Takes a run of neighbours as one disc, which relies on the sort above having put
            // titles of the same part and disc side by side.
            std::size_t end = start + 1;
            while (end < group.size() && same_disc(group[start], group[end])) ++end;
            detect_play_all(std::span(group).subspan(start, end - start));
            start = end;
        }

        // 4.5 Titles that don't look like this season's episodes.
        check_odd_titles(group, season_norms(group));

        // 4.6 Episode numbers across discs and parts.
        std::uint32_t next = 1;
        // Known episodes use up numbers as well: with four of them on disc 1, the first batch
        // episode on disc 2 becomes episode 5. Titles set aside get none and leave no gap.
        for (SeasonTitle& title : group) {
            title.episode = title.role == media::DiscRole::Episode ? std::optional(next++) : std::nullopt;
        }

        // 4.7-4.8 Warnings and the batch files' records.
        const std::vector<std::string> warnings = season_warnings(group);
        for (const SeasonTitle& title : group) {
            if (title.batch_position) results[*title.batch_position] = info_of(title, season, group, warnings);
        }
    }
    return results;
}

}  // namespace qb::naming
