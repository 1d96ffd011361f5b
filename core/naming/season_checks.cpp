/*
 * Compares the titles of one season with that season's own medians and words what stands out.
 * season_norms derives the usual values from the typical episodes, check_odd_titles measures each
 * episode against them and may change its role or add a doubt, and season_warnings describes the
 * group as a whole. The norms have to be made before the check, because the check changes roles
 * that season_norms filters by. The warnings read roles and episode numbers, so they belong after
 * both are settled.
 */
#include "core/naming/season_checks.h"

#include <algorithm>
#include <limits>

#include "core/support/checked_int.h"
#include "core/support/human_list.h"

namespace qb::naming {

namespace {

// A title's rate in bytes per minute, the product held at the largest
// unsigned value when it would overflow.
std::uint64_t bytes_per_minute(std::uint64_t size, std::int64_t duration_ms) {
    // The duration must be above 0: zero would divide by zero and a negative one would turn into a
    // huge unsigned number. The callers test for it. For example, 1,400,000,000 bytes over
    // 2,800,000 ms give 30,000,000 bytes per minute.
    return support::saturating_mul_unsigned(size, 60'000) / static_cast<std::uint64_t>(duration_ms);
}

// Products of two 64-bit values compared without overflow.
__int128 wide(std::int64_t value) { return value; }

// std::to_string has no 128-bit form, so larger values are taken apart digit by digit from the low
// end. Zero leaves through the first branch; the loop alone would give an empty text.
std::string decimal_text(unsigned __int128 value) {
    if (value <= std::numeric_limits<std::uint64_t>::max()) return std::to_string(static_cast<std::uint64_t>(value));
    std::string digits;
    while (value > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    return digits;
}

// Values above the signed maximum are held at it; a plain cast would make them negative and sort
// them to the front of a median.
std::int64_t as_signed(std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

// The median chapter length of one title: at count / 2 after sorting.
std::optional<std::int64_t> own_chapter_length(const SeasonTitle& title) {
    if (!title.chapters_ms || title.chapters_ms->empty()) return std::nullopt;
    // A copy is sorted, so the title's chapters keep their playing order.
    std::vector<std::uint64_t> lengths = *title.chapters_ms;
    std::ranges::sort(lengths);
    return as_signed(lengths[lengths.size() / 2]);
}

std::string chapters_text(std::size_t count) {
    if (count == 0) return "no chapters";
    if (count == 1) return "1 chapter";
    return std::to_string(count) + " chapters";
}

std::string season_label(std::uint32_t season, const std::optional<std::uint32_t>& part) {
    std::string label = "season " + std::to_string(season);
    if (part) label += " part " + std::to_string(*part);
    return label;
}

}  // namespace

std::optional<std::int64_t> season_median(std::vector<std::int64_t> values) {
    // Below three values there is no usual value, and the checks that need it are skipped. For an
    // even count the upper of the two middle values is taken: 20, 40, 44, 46 gives 44.
    if (values.size() < 3) return std::nullopt;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

SeasonNorms season_norms(std::span<const SeasonTitle> group) {
    SeasonNorms norms;
    // A reference length from the upper quarter of the durations.
    std::vector<std::int64_t> durations;
    for (const SeasonTitle& title : group) {
        if (title.role == media::DiscRole::Episode && title.duration_ms > 0) durations.push_back(title.duration_ms);
    }
    if (durations.size() < 3) return norms;
    std::ranges::sort(durations);
    // The index rounds down: 3 durations give index 1, 5 give 3, 8 give 5. Looking above the
    // middle keeps many short titles from setting the scale: for 5, 5, 5, 44, 45 minutes the
    // reference is 44, where the median would be 5.
    const std::int64_t reference = durations[(3 * durations.size() - 3) / 4];

    // Typical titles: from half to twice the reference.
    std::vector<const SeasonTitle*> typical;
    for (const SeasonTitle& title : group) {
        const std::int64_t d = title.duration_ms;
        // Both ends are included: a reference of 44 minutes keeps 22 to 88. Doubling the duration
        // instead of halving the reference avoids rounding, and the 128-bit type holds the
        // product.
        if (title.role == media::DiscRole::Episode && d > 0 && wide(d) <= 2 * wide(reference) &&
            2 * wide(d) >= wide(reference)) {
            typical.push_back(&title);
        }
    }

    // Their medians.
    std::vector<std::int64_t> runtimes, counts, chapter_lengths, rates;
    // The lists can differ in length, as chapters or file size may be missing. Each must reach
    // three values by itself, so there can be a usual runtime without a usual chapter count.
    for (const SeasonTitle* title : typical) {
        runtimes.push_back(title->duration_ms);
        if (title->chapters_ms) counts.push_back(static_cast<std::int64_t>(title->chapters_ms->size()));
        if (auto length = own_chapter_length(*title)) chapter_lengths.push_back(*length);
        if (title->file_size > 0) rates.push_back(as_signed(bytes_per_minute(title->file_size, title->duration_ms)));
    }
    norms.runtime_ms = season_median(runtimes);
    norms.chapter_count = season_median(counts);
    // A usual count of 0 would make a single chapter look like too many. An empty optional doesn't
    // equal 0, so this touches only a real median of 0.
    if (norms.chapter_count == 0) norms.chapter_count.reset();
    norms.chapter_length_ms = season_median(chapter_lengths);
    norms.bytes_per_minute = season_median(rates);
    // This value is the divisor of the percentage in check_odd_titles, so 0 must not get through.
    if (norms.bytes_per_minute == 0) norms.bytes_per_minute.reset();
    return norms;
}

// The norms are fixed on entry, so turning one title into an extra doesn't shift the measure for
// those after it. Titles that aren't episodes are left untouched.
void check_odd_titles(std::span<SeasonTitle> group, const SeasonNorms& norms) {
    for (SeasonTitle& title : group) {
        if (title.role != media::DiscRole::Episode) continue;
        const std::int64_t d = title.duration_ms;
        std::vector<std::string> findings;

        // Runtime: more than twice or less than half the usual.
        bool short_title = false;
        bool long_title = false;
        if (d > 0 && norms.runtime_ms) {
            const std::int64_t usual = *norms.runtime_ms;
            // The bounds are strict and mirror the typical range in season_norms: with a usual 44
            // minutes, exactly 22 and exactly 88 still pass.
            long_title = wide(d) > 2 * wide(usual);
            short_title = 2 * wide(d) < wide(usual);
            if (long_title || short_title) {
                findings.push_back("runs " + minutes_text(d) + " where this season's episodes usually run about " +
                                   minutes_text(usual));
            }
        }

        // Chapters: their number, else their length.
        bool chapter_finding = false;
        if (title.chapters_ms && norms.chapter_count) {
            const auto c = static_cast<std::int64_t>(title.chapters_ms->size());
            const std::int64_t usual = *norms.chapter_count;
            // With a usual count of 6, 3 to 12 chapters pass while 2 and 13 are findings. Only
            // when the count passes is the chapter length looked at, so a title gets at most one
            // chapter finding.
            if (wide(c) > 2 * wide(usual) || 2 * wide(c) < wide(usual) || (usual >= 3 && c < 2)) {
                chapter_finding = true;
                findings.push_back("has " + chapters_text(title.chapters_ms->size()) +
                                   " where this season's episodes usually have about " + std::to_string(usual));
            } else if (const auto m = own_chapter_length(title); m && norms.chapter_length_ms) {
                const std::int64_t usual_length = *norms.chapter_length_ms;
                // Whole-number form of 40 % and 250 %: with usual chapters of 10 minutes, 4 to 25
                // minutes pass.
                if (5 * wide(*m) < 2 * wide(usual_length) || 2 * wide(*m) > 5 * wide(usual_length)) {
                    chapter_finding = true;
                    findings.push_back("has chapters of about " + minutes_text(*m) +
                                       " where this season's episodes' usually run about " +
                                       minutes_text(usual_length));
                }
            }
        }

        // Bit rate: outside 60 % to 167 % of the usual.
        bool rate_finding = false;
        if (d > 0 && title.file_size > 0 && norms.bytes_per_minute) {
            const auto rate = static_cast<unsigned __int128>(bytes_per_minute(title.file_size, d));
            // The wide type keeps the multiplication by 100 from overflowing. The division rounds
            // down, so 59.9 % counts as 59 and is a finding, while 167.9 % counts as 167 and
            // passes.
            const auto percent = rate * 100 / static_cast<unsigned __int128>(*norms.bytes_per_minute);
            if (percent < 60 || percent > 167) {
                rate_finding = true;
                findings.push_back("is stored at about " + decimal_text(percent) + "% of this season's usual bitrate");
            }
        }

        // A short title that is odd in one more way is an extra; a long
        // one that is odd only in length (a double episode) passes; any
        // other finding is a doubt.
        if (short_title && (chapter_finding || rate_finding)) {
            // With a usual 44 minutes and 6 chapters, a title of 10 minutes and 1 chapter ends
            // here. At 10 minutes with nothing else odd it stays an episode and gets a doubt.
            title.role = media::DiscRole::Extra;
            title.role_reason = "doesn't look like an episode — it " + support::join_human_list(findings);
        } else if (long_title && !chapter_finding && !rate_finding) {
            // Drops the runtime finding already collected. With a second finding the title goes to
            // the next branch, and the doubt names both.
            continue;
        } else if (!findings.empty()) {
            title.doubts.push_back(support::join_human_list(findings));
        }
    }
}

std::vector<std::string> season_warnings(std::span<const SeasonTitle> group) {
    std::vector<std::string> warnings;
    if (group.empty()) return warnings;
    // Taken from the first title for the texts below, so the group must hold a single season.
    const std::string season = std::to_string(group.front().title.season);

    // Files already in the list whose role or number changed.
    const bool changed = std::ranges::any_of(group, [](const SeasonTitle& title) {
        return !title.batch_position && title.stored &&
               (title.stored->role != title.role || title.stored->episode != title.episode);
    });
    if (changed) {
        warnings.push_back("This changes the order of season " + season +
                           " files already in the list, so some of their episode numbers are now out of date. Remove "
                           "the season from the list and add all of it again to number it together.");
    }

    // Missing discs, per run of one part, when every title has a disc.
    if (std::ranges::all_of(group, [](const SeasonTitle& title) { return title.title.disc.has_value(); })) {
        for (std::size_t start = 0; start < group.size();) {
            // A run ends where the part changes, so the titles of one part must stand next to each
            // other; a part split in two would be judged as two separate runs.
            std::size_t end = start + 1;
            while (end < group.size() && group[end].title.part == group[start].title.part) ++end;
            std::vector<std::uint32_t> discs;
            // The all_of test above guarantees that the value is there.
            for (std::size_t i = start; i < end; ++i) discs.push_back(*group[i].title.disc);
            std::ranges::sort(discs);
            // std::unique drops only neighbouring repeats, hence the sort before it. Afterwards
            // each step between discs is at least 1, and a larger one is a gap.
            discs.erase(std::unique(discs.begin(), discs.end()), discs.end());
            const std::string label = season_label(group[start].title.season, group[start].title.part);
            // Discs 1, 2, 4, 6 report disc 3 and stop there, as one gap already puts the later
            // numbers in doubt. Discs 2 and 4 take the other branch, which names only the missing
            // start.
            if (discs.front() <= 1) {
                for (std::size_t i = 1; i < discs.size(); ++i) {
                    if (discs[i] - discs[i - 1] > 1) {
                        warnings.push_back(
                            "Disc " + std::to_string(discs[i - 1] + 1) + " of " + label +
                            " isn't in the list, so the episodes after it are probably numbered too low.");
                        break;
                    }
                }
            } else {
                warnings.push_back("Disc 1 of " + label + " isn't in the list, so the numbering starts at disc " +
                                   std::to_string(discs.front()) +
                                   ". If the discs before it have episodes on them, these numbers are too low.");
            }
            start = end;
        }
    }

    // The same title twice among the episodes.
    const SeasonTitle* previous = nullptr;
    for (const SeasonTitle& title : group) {
        if (title.role != media::DiscRole::Episode) continue;
        // Only successive episodes are compared, so copies are found when the group is ordered by
        // part, disc and title. Two titles without a disc count as equal in that respect.
        if (previous && previous->title.part == title.title.part && previous->title.disc == title.title.disc &&
            previous->title.title_index == title.title.title_index) {
            warnings.push_back("More than one file is " + describe_disc_place(*previous) + " of season " + season +
                               ", so the episode numbers may be off — check whether a disc was added twice.");
            break;
        }
        previous = &title;
    }

    // A lone title that is probably not the season's first.
    if (group.size() == 1 && (group.front().title.title_index != 0 || group.front().title.disc.value_or(0) >= 2)) {
        warnings.push_back("This is the only title from season " + season +
                           " in the list, so it's numbered as episode 1. Add the season's other titles together so "
                           "they can be numbered in order.");
    }
    return warnings;
}

}  // namespace qb::naming
