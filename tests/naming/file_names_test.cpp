#include "core/naming/file_names.h"

#include <string>

#include <gtest/gtest.h>

namespace qb::naming {
namespace {

std::string repeat(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(NamingTemplate, tokens_are_filled_and_what_missing_values_leave_is_tidied) {
    struct Case {
        std::string name_template;
        TemplateValues values;
        std::string result;
    };
    const Case cases[] = {
        {"{title} ({year})", {.title = "Heat", .year = 1995}, "Heat (1995)"},
        {"{title} ({year})", {.title = "Heat"}, "Heat"},
        {"{title} - {se} - {episode_title}",
         {.title = "Show", .season = 1, .episode = 2, .episode_title = "Pilot"},
         "Show - S01E02 - Pilot"},
        {"{title} - {se} - {episode_title}", {.title = "Show", .season = 1, .episode = 2}, "Show - S01E02"},
        {"{title} - {se} - {episode_title}", {.title = "Show", .season = 1, .episode_title = "Pilot"}, "Show - Pilot"},
        {"{title} - {se} - {episode_title}", {.title = "Show"}, "Show"},
        {"{title} {se} {episode_title}", {.title = "Show", .season = 3, .episode = 120}, "Show S03E120"},
        {"{title} ({year})/Season {season}", {.title = "Show", .year = 2001, .season = 1}, "Show (2001)/Season 01"},
        {"{season}x{episode}", {.season = 123, .episode = 4}, "123x04"},
        {"{title} [{year}] - {foo}", {.title = "X"}, "X - {foo}"},
        {"{Title} { title} {year}", {.title = "X", .year = 7}, "{Title} { title} 7"},
        // Each pass runs once: only the first two of three dashes are joined.
        {"{title} - {se} - {episode_title} - {year}", {.title = "A"}, "A -"},
        // A value is inserted literally and never rendered again.
        {"{title} ({year})", {.title = "Odd {year} $1 \\1", .year = 2000}, "Odd {year} $1 \\1 (2000)"},
        // A no-break space is white space to every pass.
        {"{title}\u00A0({year})\u00A0-\u00A0{episode_title}", {.title = "Heat"}, "Heat"},
        {"\u3000{title}\u2003\u2003x", {.title = "T"}, "T x"},
        {"", {.title = "T"}, ""},
        {"{title}", {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(render_naming_template(c.name_template, c.values), c.result) << c.name_template;
    }
}

TEST(NamingTemplate, braces_that_dont_pair_up_are_named_and_words_in_braces_are_not) {
    struct Case {
        std::string_view name_template;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"{title} ({year})", std::nullopt},
        {"{title} [{year}] - {foo}", std::nullopt},
        {"", std::nullopt},
        {"{title} ({year}) {foo", "it has a \"{\" that is never closed"},
        {"{", "it has a \"{\" that is never closed"},
        {"title} ({year})", "it has a \"}\" with no \"{\" before it"},
        {"{title}}", "it has a \"}\" with no \"{\" before it"},
        {"{title {year}}", "it has a \"{\" inside another \"{\""},
    };
    for (const Case& c : cases) EXPECT_EQ(template_brace_problem(c.name_template), c.problem) << c.name_template;
}

TEST(SanitiseFilename, names_lose_what_windows_refuses_and_what_would_hide_them) {
    struct Case {
        std::string text;
        std::string result;
    };
    const Case cases[] = {
        {"Mission: Impossible", "Mission Impossible"},
        {"AC/DC? Live", "ACDC Live"},
        {"a\\b*c\"d<e>f|g", "abcdefg"},
        {"word\t\x07word", "word word"},
        {"a\u0085b\u009Fc\x7F", "a b c"},
        {"  spaced\u00A0\u00A0out  ", "spaced out"},
        {"Name...", "Name"},
        {"what?!.", "what!"},
        {"...", ""},
        {"   ", ""},
        {"", ""},
        {"con", "_con"},
        {"nul.txt", "_nul.txt"},
        {"Aux. Files", "_Aux. Files"},
        {"lpt1", "_lpt1"},
        {"COM9.mkv", "_COM9.mkv"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"LPT", "LPT"},
        {"Con Air", "Con Air"},
        {".hack//Sign", "hackSign"},
        {". . .name. .", "name"},
        {".con", "_con"},
        {"._x", "_x"},
        {"bad\xff"
         "byte",
         "bad\uFFFDbyte"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitise_filename(c.text), c.result) << c.text;
}

TEST(SanitiseFilename, long_names_are_cut_to_two_hundred_characters_and_255_bytes) {
    // 199 letters, a blank and two letters: the cut leaves the blank last,
    // and it is trimmed.
    EXPECT_EQ(sanitise_filename(repeat("a", 199) + " bc"), repeat("a", 199));
    // The "_" of a reserved name counts towards the 200.
    EXPECT_EQ(sanitise_filename("con." + repeat("x", 300)), "_con." + repeat("x", 195));
    // Full stops that the cut leaves at the end stay.
    EXPECT_EQ(sanitise_filename(repeat("a", 199) + "..b"), repeat("a", 199) + ".");
    // Characters, not bytes, count towards the 200: 150 two- and three-byte
    // characters (375 bytes) would pass, were it not for the byte cap.
    EXPECT_EQ(sanitise_filename(repeat("é", 100)), repeat("é", 100));
    EXPECT_EQ(sanitise_filename(repeat("é", 75) + repeat("名", 75)), repeat("é", 75) + repeat("名", 35));
    // 200 CJK characters would be 600 bytes: 85 of them fill 255 bytes.
    EXPECT_EQ(sanitise_filename(repeat("名", 201)), repeat("名", 85));
    // A two-byte character never straddles the cut.
    const std::string cut = sanitise_filename(repeat("é", 200));
    EXPECT_EQ(cut, repeat("é", 127));
    EXPECT_LE(cut.size(), max_name_bytes);
    // A blank left at the end of the byte cut is trimmed too.
    EXPECT_EQ(sanitise_filename(repeat("名", 84) + "  " + "名"), repeat("名", 84));
}

TEST(FileExtension, names_split_before_their_last_full_stop) {
    struct Case {
        std::string name;
        std::string stem;
        std::string extension;
    };
    const Case cases[] = {
        {"Movie.2019.mkv", "Movie.2019", ".mkv"},
        {"movie", "movie", ""},
        {".mkv", ".mkv", ""},
        {"..mkv", "..mkv", ""},
        {"movie.", "movie", "."},
        {"a..b", "a.", ".b"},
        {"", "", ""},
        {"名前.MP4", "名前", ".MP4"},
    };
    for (const auto& c : cases) {
        const FileNameParts parts = split_file_extension(c.name);
        EXPECT_EQ(parts.stem, c.stem) << c.name;
        EXPECT_EQ(parts.extension, c.extension) << c.name;
    }
}

TEST(NewFileName, names_from_a_guess_or_a_candidate_use_the_template_of_their_media_type) {
    const std::string movie = "{title} ({year})";
    const std::string tv = "{title} - {se} - {episode_title}";
    EXPECT_EQ(filename_from_guess("heat.mkv", "movie", {.title = "Heat", .year = 1995}, movie, tv), "Heat (1995).mkv");
    EXPECT_EQ(filename_from_guess("s.mkv", "tv", {.title = "Show", .season = 1, .episode = 2}, movie, tv),
              "Show - S01E02.mkv");
    EXPECT_EQ(filename_from_guess("s.mkv", "TV", {.title = "Show", .season = 1, .episode = 2}, movie, tv), "Show.mkv");
    EXPECT_EQ(filename_from_guess("w.MKV", "movie", {.title = "Who? What: Why", .year = 2001}, movie, tv),
              "Who What Why (2001).MKV");
    EXPECT_EQ(filename_from_guess("x.a:b", "movie", {.title = "X"}, movie, tv), "X.a:b");

    const media::RenameCandidate show{.title = "Show", .episode_title = "Pilot", .media_type = "tv"};
    EXPECT_EQ(filename_from_candidate(show, "s.mkv", 1, 2, movie, tv), "Show - S01E02 - Pilot.mkv");
    media::RenameCandidate as_movie = show;
    as_movie.media_type = "movie";
    EXPECT_EQ(filename_from_candidate(as_movie, "s.mkv", 1, 2, movie, tv), "Show.mkv");
    const media::RenameCandidate film{.title = "AC/DC: Live", .year = 1991, .media_type = "movie"};
    EXPECT_EQ(filename_from_candidate(film, "f.mp4", std::nullopt, std::nullopt, movie, tv), "ACDC Live (1991).mp4");
}

// The extension counts towards the 255 bytes of a name: a long title is
// cut before it, between characters.
TEST(NewFileName, a_long_title_gives_way_to_the_extension_within_255_bytes) {
    const std::string movie = "{title} ({year})";
    const std::string tv = "{title} - {se}";
    struct Case {
        std::string title;
        std::string_view source;
        std::string expected;
    };
    const Case cases[] = {
        // 100 CJK characters: 85 fill 255 bytes, 83 leave room for ".mkv".
        {repeat("影", 100), "a.mkv", repeat("影", 83) + ".mkv"},
        {repeat("a", 250) + " b", "a.mkv", repeat("a", 200) + ".mkv"},
        {repeat("é", 126), "a.m2ts", repeat("é", 125) + ".m2ts"},
        // The cut leaves no blank or dot at the end.
        {repeat("影", 83) + " ." + repeat("x", 10), "a.mkv", repeat("影", 83) + ".mkv"},
    };
    for (const auto& c : cases) {
        const std::string name =
            filename_from_guess(c.source, "movie", {.title = c.title, .year = 1995}, "{title}", tv);
        EXPECT_EQ(name, c.expected) << c.title;
        EXPECT_LE(name.size(), max_name_bytes) << c.title;
    }
    EXPECT_EQ(filename_from_guess("a.mkv", "movie", {.title = repeat("a", 190), .year = 1995}, movie, tv),
              repeat("a", 190) + " (1995).mkv");
}

// A title of release tags only renders to nothing: the source's own stem
// stands, so the name is never a bare extension (a hidden file).
TEST(NewFileName, a_template_that_gives_no_name_keeps_the_source_stem) {
    const std::string movie = "{title} ({year})";
    const std::string tv = "{title} - {se}";
    struct Case {
        std::string_view source;
        std::string_view media_type;
        TemplateValues values;
        std::string_view expected;
    };
    const Case cases[] = {
        {"HDR10.mkv", "movie", {}, "HDR10.mkv"},
        {"1080p.mkv", "movie", {.title = ""}, "1080p.mkv"},
        {"x264.MP4", "tv", {.title = "..."}, "x264.MP4"},
        {"REMUX", "movie", {}, "REMUX"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filename_from_guess(c.source, c.media_type, c.values, movie, tv), c.expected) << c.source;
    }
    const media::RenameCandidate untitled{.title = "", .media_type = "movie"};
    EXPECT_EQ(filename_from_candidate(untitled, "HDR10.mkv", std::nullopt, std::nullopt, movie, tv), "HDR10.mkv");
}

}  // namespace
}  // namespace qb::naming
