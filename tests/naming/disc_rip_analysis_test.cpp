/*
 * Checks how files ripped from discs are recognised by path, put in season order and given a role,
 * an episode number, a note and perhaps a warning. Each test builds a batch of paths, lengths,
 * chapter lists and sizes, runs it through analyse_disc_rip_titles, and reads the results by the
 * index of the file in the batch. Files already in the list go in separately and can affect
 * warnings, but get no result of their own. The tests go from Play All detection and numbering to
 * the season's usual values and then to season-wide warnings, and most expected numbers sit right
 * at a limit.
 */
#include "core/naming/disc_rip_analysis.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/naming/season_checks.h"

namespace qb::naming {
namespace {

using Results = std::vector<std::optional<media::DiscRipInfo>>;

// Has to stay constexpr: the braced list of unsigned chapter lengths further down is built from
// it, and braces allow that signed-to-unsigned conversion only for constants that fit.
constexpr std::int64_t minute = 60'000;

// A batch file of `ms` milliseconds; `chapters` equal chapters when given;
// `size` bytes (0: not given).
DiscRipScanFile file(std::string path, std::int64_t ms, std::optional<std::size_t> chapters = std::nullopt,
                     std::uint64_t size = 0) {
    DiscRipScanFile scan{.path = std::move(path), .duration_ms = ms, .file_size = size};
    // No count leaves the list unset, while a count of 0 gives a list that is present but empty;
    // tests use both.
    if (chapters) {
        // The inner check avoids dividing by zero when the count is 0. Whole division drops any
        // remainder: 44 minutes in 6 chapters gives 440,000 ms each, exactly, but other counts can
        // add up to slightly less than the file.
        scan.chapters_ms =
            std::vector<std::uint64_t>(*chapters, *chapters ? static_cast<std::uint64_t>(ms) / *chapters : 0);
    }
    return scan;
}

// Pads the title number to two digits, so disc_path(1, 5) is "/rips/Show/Season 1/Disc 1/t05.mkv".
// Show and season are fixed, which puts the titles made with it into one season.
std::string disc_path(int disc, int title) {
    return "/rips/Show/Season 1/Disc " + std::to_string(disc) + "/t" + (title < 10 ? "0" : "") + std::to_string(title) +
           ".mkv";
}

Results analyse(const std::vector<DiscRipScanFile>& batch, const std::vector<DiscRipKnownFile>& known = {}) {
    return analyse_disc_rip_titles(batch, known);
}

// Gives "none" for a file that isn't a disc rip title, "episode 3" for a numbered one and a bare
// role such as "play_all" or "extra" when there is no number.
std::string role_and_episode(const std::optional<media::DiscRipInfo>& info) {
    if (!info) return "none";
    std::string text(media::disc_role_text(info->role));
    if (info->episode) text += " " + std::to_string(*info->episode);
    return text;
}

std::vector<std::string> roles(const Results& results) {
    std::vector<std::string> out;
    for (const auto& info : results) out.push_back(role_and_episode(info));
    return out;
}

// Three 44-minute episodes and a title of `play_all_ms` on disc 1.
std::vector<DiscRipScanFile> disc_with_play_all(std::int64_t play_all_ms,
                                                std::optional<std::size_t> chapters = std::nullopt,
                                                std::uint64_t play_all_size = 0, std::uint64_t episode_size = 0,
                                                std::optional<std::size_t> play_all_chapters = std::nullopt) {
    // The long title is t00 and always at index 0. Unless given its own chapter count it gets
    // three times that of an episode, so 6 chapters each make 18 and the counts add up.
    return {file(disc_path(1, 0), play_all_ms,
                 play_all_chapters ? play_all_chapters : (chapters ? std::optional(*chapters * 3) : std::nullopt),
                 play_all_size),
            file(disc_path(1, 1), 44 * minute, chapters, episode_size),
            file(disc_path(1, 2), 44 * minute, chapters, episode_size),
            file(disc_path(1, 3), 44 * minute, chapters, episode_size)};
}

TEST(DiscRipAnalysis, files_that_are_no_disc_rip_titles_get_nothing_and_change_nothing) {
    // The film is left out of the numbering, so the title after it is still episode 1. Its result
    // stays in place but empty, which keeps results lined up with the batch.
    const Results results =
        analyse({file("/movies/Heat (1995).mkv", 100 * minute), file(disc_path(1, 0), 44 * minute)});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0]);
    ASSERT_TRUE(results[1]);
    EXPECT_EQ(results[1]->show_title, "Show");
    EXPECT_EQ(results[1]->note,
              "This file, t00 on disc 1, is episode 1 of season 1, numbered by its place in disc and "
              "title order.");
    EXPECT_EQ(results[1]->season, 1u);
    EXPECT_EQ(results[1]->disc, 1u);
    EXPECT_EQ(results[1]->title_index, 0u);
    EXPECT_EQ(results[1]->duration_ms, 44 * minute);
    EXPECT_FALSE(results[1]->part);
    EXPECT_FALSE(results[1]->warning);
}

TEST(DiscRipAnalysis, titles_are_numbered_by_part_disc_and_title_number_not_by_name) {
    // A title without a disc comes before those with one, and the season folder without a part
    // before part 2, so t05 is episode 1. Within disc 1, 9 comes before 10 although "t10" sorts
    // first as text. Results stay in batch order, hence 3, 2, 4, 1, 5.
    const Results results = analyse({
        file("/rips/Show/Season 1/Disc 1/t10.mkv", 44 * minute),
        file("/rips/Show/Season 1/Disc 1/t9.mkv", 44 * minute),
        file("/rips/Show/Season 1/Disc 2/t01.mkv", 44 * minute),
        file("/rips/Show/Season 1/t05.mkv", 44 * minute),
        file("/rips/Show/Season 1 Part 2/Disc 1/t00.mkv", 44 * minute),
    });
    EXPECT_EQ(roles(results),
              (std::vector<std::string>{"episode 3", "episode 2", "episode 4", "episode 1", "episode 5"}));
}

TEST(DiscRipAnalysis, a_play_all_is_the_longest_title_when_its_length_and_evidence_match_the_others) {
    // Sizes and chapter counts that add up: play_all, named for both.
    Results results = analyse(disc_with_play_all(132 * minute, 6, 3'000'000'000, 1'000'000'000));
    EXPECT_EQ(roles(results), (std::vector<std::string>{"play_all", "episode 1", "episode 2", "episode 3"}));
    EXPECT_EQ(results[0]->note,
              "This file, t00 on disc 1, looks like a Play All — its length and file size and chapter count match the "
              "other titles on its disc put together. It has no episode number, and won't be renamed unless you tick "
              "\"Rename the file on Apply\".");
    EXPECT_EQ(results[1]->note,
              "This file, t01 on disc 1, is episode 1 of season 1, numbered by its place in disc "
              "and title order. Titles that look like a Play All or an extra aren't counted.");
    // A Play All that is confirmed is explained in its note and needs no warning.
    EXPECT_FALSE(results[0]->warning);

    // Chapter count only.
    results = analyse(disc_with_play_all(132 * minute, 6));
    EXPECT_EQ(role_and_episode(results[0]), "play_all");
    EXPECT_NE(results[0]->note.find("its length and chapter count match"), std::string::npos) << results[0]->note;

    // Neither: the candidate stays an episode with a doubt.
    results = analyse(disc_with_play_all(132 * minute));
    EXPECT_EQ(role_and_episode(results[0]), "episode 1");
    EXPECT_EQ(results[0]->warning,
              "t00 on disc 1 runs 132 min, as long as the other titles on its disc put together, so it may be a Play "
              "All, but there was no file size or chapter list to confirm it. It's still numbered as episode 1. If it "
              "isn't really an episode, untick \"Rename the file on Apply\" — the episodes after it would each be "
              "numbered one too high.");

    // A size far off with chapters that match: "doesn't"; both off: "don't".
    results = analyse(disc_with_play_all(132 * minute, 6, 1'000'000'000, 1'000'000'000));
    EXPECT_EQ(role_and_episode(results[0]), "episode 1");
    EXPECT_NE(results[0]->warning->find("but its file size doesn't add up to theirs"), std::string::npos)
        << *results[0]->warning;
    // Now the title has 40 chapters against a sum of 18, so the warning names both and its verb
    // turns plural.
    results = analyse(disc_with_play_all(132 * minute, 6, 1'000'000'000, 1'000'000'000, 40));
    EXPECT_NE(results[0]->warning->find("but its file size and chapter count don't add up to theirs"),
              std::string::npos)
        << *results[0]->warning;

    // Chapter lists that are all empty decide nothing.
    results = analyse(disc_with_play_all(132 * minute, 0));
    EXPECT_NE(results[0]->warning->find("no file size or chapter list to confirm it"), std::string::npos);
}

TEST(DiscRipAnalysis, the_length_tolerance_is_45_seconds_up_to_50_minutes_and_one_and_a_half_percent_above) {
    struct Case {
        std::int64_t episode_ms;
        std::int64_t candidate_ms;
        bool matches;
    };
    // The allowance is the larger of 45 seconds and 1.5 % of the candidate's length; the two meet
    // at 3,000,000 ms, or 50 minutes. The limit itself still matches. On the upper side 7,309,644
    // * 15 / 1000 is 109,644, exactly the distance from 7,200,000, while one millisecond more adds
    // to the distance but not to the rounded-down allowance.
    const Case cases[] = {
        {10 * minute, 30 * minute + 45'000, true},
        {10 * minute, 30 * minute + 45'001, false},
        {10 * minute, 30 * minute - 45'000, true},
        {10 * minute, 30 * minute - 45'001, false},
        // 1.5 % of the candidate in whole milliseconds: 7,093,597 * 15 / 1000
        // is 106,403, exactly its distance from the 120-minute sum.
        {40 * minute, 7'093'597, true},
        {40 * minute, 7'093'596, false},
        {40 * minute, 7'309'644, true},
        {40 * minute, 7'309'645, false},
    };
    for (const auto& c : cases) {
        // Three times 4 chapters makes 12, so the chapter evidence agrees in each case and only
        // the length can decide.
        const Results results =
            analyse({file(disc_path(1, 0), c.candidate_ms, 12), file(disc_path(1, 1), c.episode_ms, 4),
                     file(disc_path(1, 2), c.episode_ms, 4), file(disc_path(1, 3), c.episode_ms, 4)});
        EXPECT_EQ(role_and_episode(results[0]), c.matches ? "play_all" : "episode 1") << c.candidate_ms;
    }
}

TEST(DiscRipAnalysis, a_trailer_beside_the_episodes_is_left_out_of_the_sum) {
    std::vector<DiscRipScanFile> batch = disc_with_play_all(132 * minute, 6);
    // Counted in, these 2 minutes would break the match: the sum would be 134 minutes, 120,000 ms
    // away from the candidate, where 1.5 % of 132 minutes allows 118,800.
    batch.push_back(file(disc_path(1, 4), 2 * minute, 1));
    const Results results = analyse(batch);
    EXPECT_EQ(role_and_episode(results[0]), "play_all");
    // With three long titles matched, a chapter count within 3 still agrees.
    EXPECT_EQ(role_and_episode(results[4]), "extra");
}

TEST(DiscRipAnalysis, two_titles_or_a_title_twice_as_long_make_no_play_all) {
    // The other title runs 44 minutes, so one of 88 is not as long as the rest together, and a
    // double-length episode raises no doubt.
    Results results = analyse({file(disc_path(1, 0), 88 * minute), file(disc_path(1, 1), 44 * minute)});
    EXPECT_EQ(roles(results), (std::vector<std::string>{"episode 1", "episode 2"}));
    EXPECT_FALSE(results[0]->warning);
}

TEST(DiscRipAnalysis, of_two_equally_long_titles_the_later_is_the_candidate) {
    // With t04 as the candidate the others come to 60 minutes and at most 2 seconds, inside the 54
    // seconds that 1.5 % allows. Nothing is there to confirm it, so it gets a warning, and t03,
    // just as long, gets none.
    const Results results = analyse({file(disc_path(1, 1), 1'000), file(disc_path(1, 2), 1'000),
                                     file(disc_path(1, 3), 60 * minute), file(disc_path(1, 4), 60 * minute)});
    EXPECT_FALSE(results[2]->warning);
    ASSERT_TRUE(results[3]->warning);
    EXPECT_TRUE(results[3]->warning->starts_with("t04 on disc 1 runs 60 min, as long as")) << *results[3]->warning;
}

TEST(DiscRipAnalysis, episodes_are_numbered_across_discs_and_extras_by_folder_take_no_number) {
    // Four times the length, chapters and size of one episode, which matches disc 1 by itself.
    // Disc 2 holds four more such titles, so the comparison has to stay within a disc.
    std::vector<DiscRipScanFile> batch{file(disc_path(1, 0), 176 * minute, 24, 4'000'000'000)};
    for (int disc = 1; disc <= 2; ++disc) {
        for (int title = 1; title <= 4; ++title)
            batch.push_back(file(disc_path(disc, title), 44 * minute, 6, 1'000'000'000));
    }
    // At 44 minutes this title could pass for an episode; the folder name decides. It must stay
    // out of the sum too, since 220 minutes would no longer match the Play All.
    batch.push_back(file("/rips/Show/Season 1/Disc 1/Extras/t05.mkv", 44 * minute));
    Results results = analyse(batch);
    EXPECT_EQ(roles(results), (std::vector<std::string>{"play_all", "episode 1", "episode 2", "episode 3", "episode 4",
                                                        "episode 5", "episode 6", "episode 7", "episode 8", "extra"}));
    EXPECT_EQ(results[9]->note,
              "This file, t05 on disc 1, is in a folder named \"Extras\", so it's treated as an extra rather "
              "than an episode. It has no episode number, and won't be renamed unless you tick "
              "\"Rename the file on Apply\".");
    // The closing sentence appears on disc 2's episodes as well, although the titles left out are
    // on disc 1, because numbering runs through the whole season.
    for (std::size_t i = 1; i <= 8; ++i) {
        EXPECT_TRUE(results[i]->note.ends_with("Titles that look like a Play All or an extra aren't counted."));
    }
}

TEST(DiscRipAnalysis, notes_name_title_order_unless_a_title_has_a_disc) {
    Results results =
        analyse({file("/rips/Show/Season 1/t01.mkv", 44 * minute), file("/rips/Show/Season 1/t02.mkv", 44 * minute)});
    EXPECT_EQ(results[1]->note, "This file, t02, is episode 2 of season 1, numbered by its place in title order.");
    // One title with a disc changes the wording for the season, so even the title without a disc
    // mentions disc order.
    results = analyse(
        {file("/rips/Show/Season 1/t01.mkv", 44 * minute), file("/rips/Show/Season 1/Disc 1/t02.mkv", 44 * minute)});
    EXPECT_TRUE(results[0]->note.ends_with("numbered by its place in disc and title order.")) << results[0]->note;
}

TEST(DiscRipAnalysis, places_name_the_part_and_the_disc_that_are_known) {
    // The wording depends on which parts of the place are known: "on" when there is a disc, "in"
    // when there is just a part.
    SeasonTitle title{.title = {.title_label = "t03"}};
    EXPECT_EQ(describe_disc_place(title), "t03");
    title.title.disc = 2;
    EXPECT_EQ(describe_disc_place(title), "t03 on disc 2");
    title.title.part = 1;
    EXPECT_EQ(describe_disc_place(title), "t03 on part 1, disc 2");
    title.title.disc.reset();
    EXPECT_EQ(describe_disc_place(title), "t03 in part 1");
    // Rounds to the nearest minute with halves going up, so 89,999 ms is 1 minute and 90,000 ms is
    // 2.
    EXPECT_EQ(minutes_text(89'999), "1 min");
    EXPECT_EQ(minutes_text(90'000), "2 min");
}

TEST(DiscRipAnalysis, seasons_without_batch_files_are_left_alone) {
    // The known file holds a pointer to this object, so it has to live until the analysis is done.
    const media::DiscRipInfo stored{.episode = 3, .season = 2, .title_index = 1, .role = media::DiscRole::Episode};
    const std::vector<DiscRipKnownFile> known{
        {.path = "/rips/Show/Season 2/t01.mkv", .duration_ms = 44 * minute, .stored = &stored}};
    const Results results = analyse({file(disc_path(1, 0), 44 * minute)}, known);
    EXPECT_FALSE(results[0]->warning);  // the stored episode 3 of season 2 is not renumbered
}

// --- Season norms and odd titles -------------------------------------------

std::vector<SeasonTitle> titles_of(std::initializer_list<std::int64_t> durations) {
    // Sets nothing but the length, so chapters and size have no say in the norms tested with it.
    std::vector<SeasonTitle> group;
    for (std::int64_t d : durations) group.push_back(SeasonTitle{.duration_ms = d});
    return group;
}

TEST(SeasonNorms, medians_need_three_values_and_take_the_upper_middle) {
    // Two values are too few to call anything usual, so there is no median at all.
    EXPECT_FALSE(season_median({1, 2}));
    EXPECT_EQ(season_median({3, 1, 2}), 2);
    // Sorted, the values are 1, 2, 3, 4; with an even count the upper of the two middle values is
    // taken, not their average.
    EXPECT_EQ(season_median({4, 1, 3, 2}), 3);
    EXPECT_FALSE(season_norms(titles_of({44 * minute, 44 * minute})).runtime_ms);
    EXPECT_EQ(season_norms(titles_of({45 * minute, 40 * minute, 44 * minute, 42 * minute})).runtime_ms, 44 * minute);
    // A Play All takes no part; 0-length titles neither.
    auto group = titles_of({44 * minute, 44 * minute, 0, 132 * minute});
    // Without the Play All and the 0-length title two lengths remain, one short of what a median
    // needs.
    group[3].role = media::DiscRole::PlayAll;
    EXPECT_FALSE(season_norms(group).runtime_ms);
}

// Four 44-minute episodes of 6 chapters and 4.4 GB each (100 MB a minute) on
// one disc, and one more title.
Results season_with(DiscRipScanFile odd) {
    std::vector<DiscRipScanFile> batch;
    // Four equal titles fix the usual values at 44 minutes, 6 chapters and 100 MB a minute,
    // whatever the fifth brings.
    for (int title = 1; title <= 4; ++title) batch.push_back(file(disc_path(1, title), 44 * minute, 6, 4'400'000'000));
    // Replaces whatever path the caller gave, so callers pass an empty one. The odd title is t05
    // and its result is at index 4.
    odd.path = disc_path(1, 5);
    batch.push_back(std::move(odd));
    return analyse(batch);
}

TEST(SeasonNorms, short_titles_odd_in_one_more_way_become_extras) {
    // Both the length and the chapter count are odd here, and for a short title that is enough to
    // lose its number. No size is given, so the note says nothing of bitrate.
    Results results = season_with(file("", 3 * minute, 1));
    EXPECT_EQ(role_and_episode(results[4]), "extra");
    EXPECT_EQ(results[4]->note,
              "This file, t05 on disc 1, doesn't look like an episode — it runs 3 min where this "
              "season's episodes usually run about 44 min and has 1 chapter where this season's "
              "episodes usually have about 6. It has no episode number, and won't be renamed unless "
              "you tick \"Rename the file on Apply\".");

    // Without a chapter list the short length stands alone, so the title keeps its number and gets
    // a warning instead.
    results = season_with(file("", 3 * minute));
    EXPECT_EQ(role_and_episode(results[4]), "episode 5");
    EXPECT_EQ(results[4]->warning,
              "t05 on disc 1 runs 3 min where this season's episodes usually run about 44 min. It's still numbered as "
              "episode 5. If it isn't really an episode, untick \"Rename the file on Apply\" — the episodes after it "
              "would each be numbered one too high.");
}

TEST(SeasonNorms, long_titles_pass_unless_odd_in_another_way) {
    // 9.5 GB over 95 minutes is again 100 MB a minute and the chapter count is the usual one, so
    // length is all that stands out, as in a double-length episode.
    Results results = season_with(file("", 95 * minute, 6, 9'500'000'000));
    EXPECT_EQ(role_and_episode(results[4]), "episode 5");
    EXPECT_FALSE(results[4]->warning);

    // Sixteen chapters are more than twice the usual 6. Unlike a short title, a long one with two
    // oddities stays an episode and is just warned about.
    results = season_with(file("", 95 * minute, 16, 9'500'000'000));
    EXPECT_EQ(role_and_episode(results[4]), "episode 5");
    ASSERT_TRUE(results[4]->warning);
    EXPECT_TRUE(results[4]->warning->starts_with(
        "t05 on disc 1 runs 95 min where this season's episodes usually run about 44 min and has 16 chapters where "
        "this season's episodes usually have about 6. It's still"))
        << *results[4]->warning;
}

TEST(SeasonNorms, chapter_counts_and_lengths_are_judged_against_the_usual) {
    struct Case {
        std::size_t usual;
        std::size_t count;
        bool finding;
    };
    // Counts from half to double the usual pass, both ends included: 3 and 12 pass for a usual 6,
    // while 2 and 13 don't. Half of 3 is 1.5, so 2 passes and 1 doesn't. A usual count of 0 gives
    // nothing to compare with, so 9 chapters raise no finding.
    const Case cases[] = {{3, 2, false},  {3, 1, true},  {6, 3, false}, {6, 2, true},
                          {6, 12, false}, {6, 13, true}, {0, 9, false}};
    for (const auto& c : cases) {
        std::vector<DiscRipScanFile> batch;
        for (int title = 1; title <= 4; ++title) batch.push_back(file(disc_path(1, title), 44 * minute, c.usual));
        batch.push_back(file(disc_path(1, 5), 44 * minute, c.count));
        const Results results = analyse(batch);
        EXPECT_EQ(results[4]->warning.has_value(), c.finding) << c.usual << " " << c.count;
    }
    // The same count with chapters of a very different length.
    std::vector<DiscRipScanFile> batch;
    for (int title = 1; title <= 4; ++title) batch.push_back(file(disc_path(1, title), 44 * minute, 4));
    DiscRipScanFile odd = file(disc_path(1, 5), 44 * minute);
    // The four chapters still add up to 44 minutes, so their average is the usual 11 and would
    // hide the difference. Sorted as 1, 1, 2, 40, the upper middle value is 2 minutes, which is
    // what the warning reports.
    odd.chapters_ms = std::vector<std::uint64_t>{40 * minute, minute, minute, 2 * minute};
    batch.push_back(odd);
    const Results results = analyse(batch);
    ASSERT_TRUE(results[4]->warning);
    EXPECT_TRUE(results[4]->warning->starts_with(
        "t05 on disc 1 has chapters of about 2 min where this season's episodes' usually run about 11 min."))
        << *results[4]->warning;
}

TEST(SeasonNorms, bit_rates_from_60_to_167_percent_of_the_usual_pass) {
    struct Case {
        std::uint64_t size;
        bool finding;
    };
    // Over 44 minutes these sizes come to 60, 59, 167 and 168 MB a minute, against a usual 100.
    const Case cases[] = {{2'640'000'000, false}, {2'596'000'000, true}, {7'348'000'000, false}, {7'392'000'000, true}};
    for (const auto& c : cases) {
        // Length and chapter count are the usual ones, so a warning can come from the bitrate
        // alone.
        const Results results = season_with(file("", 44 * minute, 6, c.size));
        EXPECT_EQ(results[4]->warning.has_value(), c.finding) << c.size;
        if (c.finding) {
            EXPECT_NE(results[4]->warning->find("% of this season's usual bitrate"), std::string::npos);
        }
    }
    const Results results = season_with(file("", 44 * minute, 6, 2'596'000'000));
    EXPECT_TRUE(
        results[4]->warning->starts_with("t05 on disc 1 is stored at about 59% of this season's usual bitrate."));
}

// --- Season warnings -----------------------------------------------------------

std::vector<std::string> warnings_for_discs(std::initializer_list<int> discs) {
    std::vector<DiscRipScanFile> batch;
    // One title per disc, each t01; the same title number on different discs is not a repeat.
    for (int disc : discs) batch.push_back(file(disc_path(disc, 1), 44 * minute));
    const Results results = analyse(batch);
    std::vector<std::string> texts;
    // Looks at the first file's warning alone, so the list has one text or none.
    if (results[0]->warning) texts.push_back(*results[0]->warning);
    return texts;
}

TEST(SeasonWarnings, missing_discs_are_named_once_per_part) {
    const std::string gap = " of season 1 isn't in the list, so the episodes after it are probably numbered too low.";
    EXPECT_EQ(warnings_for_discs({1, 2, 4}), (std::vector<std::string>{"Disc 3" + gap}));
    // Discs 2 and 4 are both missing, but the warning names just the first gap.
    EXPECT_EQ(warnings_for_discs({1, 3, 5}), (std::vector<std::string>{"Disc 2" + gap}));
    // Numbering may start at disc 0, and the gap is then looked for from there.
    EXPECT_EQ(warnings_for_discs({0, 2}), (std::vector<std::string>{"Disc 1" + gap}));
    EXPECT_EQ(warnings_for_discs({1, 2}), (std::vector<std::string>{}));
    // A gap before the first disc gets its own wording, because it shifts the whole numbering
    // rather than the episodes after some point.
    EXPECT_EQ(warnings_for_discs({2, 3}),
              (std::vector<std::string>{"Disc 1 of season 1 isn't in the list, so the numbering starts at disc 2. If "
                                        "the discs before it have episodes on them, these numbers are too low."}));

    // One title without a disc switches the check off.
    const Results results =
        analyse({file(disc_path(2, 1), 44 * minute), file("/rips/Show/Season 1/t09.mkv", 44 * minute)});
    EXPECT_FALSE(results[0]->warning);

    // Parts are labelled.
    const Results parts = analyse({file("/rips/Show/Season 1 Part 2/Disc 3/t01.mkv", 44 * minute),
                                   file("/rips/Show/Season 1 Part 2/Disc 1/t01.mkv", 44 * minute)});
    EXPECT_TRUE(parts[0]->warning->starts_with("Disc 2 of season 1 part 2 isn't in the list")) << *parts[0]->warning;
}

TEST(SeasonWarnings, the_same_title_twice_is_named_once) {
    // The two root folders differ, but show, season, disc and title are the same, which is what
    // makes the files repeats. Both t01 and t02 occur twice.
    const Results results = analyse({
        file("/a/Show/Season 1/Disc 1/t01.mkv", 44 * minute),
        file("/b/Show/Season 1/Disc 1/t01.mkv", 44 * minute),
        file("/a/Show/Season 1/Disc 1/t02.mkv", 44 * minute),
        file("/b/Show/Season 1/Disc 1/t02.mkv", 44 * minute),
    });
    EXPECT_EQ(results[0]->warning,
              "More than one file is t01 on disc 1 of season 1, so the episode numbers may be off — "
              "check whether a disc was added twice.");
    // The last file is a repeated t02, yet it carries the text about t01: the warning belongs to
    // the season and names the first repeat.
    EXPECT_EQ(results[3]->warning, results[0]->warning);
}

TEST(SeasonWarnings, a_lone_title_is_warned_about_unless_it_looks_like_the_first) {
    const std::string lone =
        "This is the only title from season 1 in the list, so it's numbered as episode 1. Add the "
        "season's other titles together so they can be numbered in order.";
    struct Case {
        std::string path;
        bool warned;
    };
    // A lone title passes as the first if it is t00 and its disc is 1 or unknown. Title t02, or
    // t00 on disc 3, suggests that others come before it.
    const Case cases[] = {
        {"/rips/Show/Season 1/Disc 1/t00.mkv", false},
        {"/rips/Show/Season 1/t00.mkv", false},
        {"/rips/Show/Season 1/t02.mkv", true},
        {"/rips/Show/Season 1/Disc 3/t00.mkv", true},
    };
    for (const auto& c : cases) {
        const Results results = analyse({file(c.path, 44 * minute)});
        // Compares the end of the text because other season warnings may come before this one; a
        // missing warning counts as not warned.
        EXPECT_EQ(results[0]->warning.value_or("").ends_with(lone), c.warned) << c.path;
    }
}

TEST(SeasonWarnings, renumbered_files_already_in_the_list_are_warned_about_first) {
    // Disc 2 scanned alone earlier: its titles stored as episodes 1 and 2.
    std::vector<DiscRipScanFile> earlier{file(disc_path(2, 1), 44 * minute), file(disc_path(2, 2), 44 * minute)};
    // The known files below point into these results, so the vector must stay alive and unchanged
    // until the last analysis.
    const Results stored = analyse(earlier);
    ASSERT_EQ(stored[0]->episode, 1u);
    const std::vector<DiscRipKnownFile> known{{.path = disc_path(2, 1), .duration_ms = 1, .stored = &*stored[0]},
                                              {.path = disc_path(2, 2), .duration_ms = 1, .stored = &*stored[1]}};
    // With disc 1 in place its titles take episodes 1 and 2, so disc 2's would move to 3 and 4, no
    // longer what is stored for them. The results cover just the two files of the batch; the known
    // ones are not rewritten.
    const Results results = analyse({file(disc_path(1, 1), 44 * minute), file(disc_path(1, 2), 44 * minute)}, known);
    EXPECT_EQ(roles(results), (std::vector<std::string>{"episode 1", "episode 2"}));
    EXPECT_EQ(results[0]->warning,
              "This changes the order of season 1 files already in the list, so some of their episode numbers are now "
              "out of date. Remove the season from the list and add all of it again to number it together.");

    // Scanning the same files again changes no stored number.
    const std::vector<DiscRipKnownFile> same{{.path = disc_path(2, 2), .stored = &*stored[1]}};
    const Results again = analyse({file(disc_path(2, 1), 44 * minute)}, same);
    EXPECT_EQ(again[0]->warning.value_or("").find("This changes the order"), std::string::npos);
}

}  // namespace
}  // namespace qb::naming
