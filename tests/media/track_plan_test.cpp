// The track plan: titles, the default subtitle, flags, removals for each
// clean-up switch, one subtitle per language, and the confidence threshold.

#include "core/media/track_plan.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::media {
namespace {

// Every ordering comparison with this value is false. The tests use it both as a confidence and as
// a threshold, to pin down which way each comparison falls.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Defaults to a confidently judged track in the language that plan() below asks for, so a row
// spells out only what it is about.
AudioTrack judged_audio(std::int64_t index, AudioKind kind, std::string language = "eng", double confidence = 0.9) {
    AudioTrack track;
    track.track_index = index;
    track.kind = kind;
    track.language = std::move(language);
    track.confidence = confidence;
    track.codec = "AAC";
    return track;
}

// The subtitle counterpart; "eng" has to be spelled exactly like this for the track to count as
// being in the asked-for language.
SubtitleTrack judged_subtitle(std::int64_t index, SubtitleKind kind, std::string language = "eng",
                              double confidence = 0.9) {
    SubtitleTrack track;
    track.track_index = index;
    track.kind = kind;
    track.language = std::move(language);
    track.confidence = confidence;
    track.codec = "SubRip/SRT";
    return track;
}

ProbedFile film_file_of(std::vector<AudioTrack> audio_tracks, std::vector<SubtitleTrack> subtitle_tracks) {
    ProbedFile file;
    file.path = "/videos/film.mkv";
    file.audio_tracks = std::move(audio_tracks);
    file.subtitle_tracks = std::move(subtitle_tracks);
    return file;
}

// Every plan in these tests is made for "eng". Options left out are the struct's defaults, under
// which several clean-up switches are on, so a test about one switch has to turn the others off.
std::vector<TrackAnalysis> plan(const ProbedFile& file, const TrackPlanOptions& options = {},
                                std::vector<std::int64_t> excluded = {}) {
    return plan_tracks(file, "eng", options, excluded);
}

// Track indices of the analyses flagged default.
std::vector<std::int64_t> defaults_of(const std::vector<TrackAnalysis>& analyses) {
    std::vector<std::int64_t> indices;
    for (const TrackAnalysis& analysis : analyses) {
        if (!analysis.flags.is_default) continue;
        // An analysis holds either an audio or a subtitle track. Both have a track_index, so one
        // generic lambda serves both. An audio track flagged default would be listed too, which is
        // why the callers pass files with subtitles only.
        indices.push_back(std::visit([](const auto& track) { return track.track_index; }, analysis.track));
    }
    return indices;
}

TEST(TrackPlan, the_plan_lists_audio_then_subtitles_in_file_order_and_changes_nothing) {
    // The indices 7, 3, 9, 2 are in no order, so a plan sorted by index would show up at once.
    const ProbedFile file =
        film_file_of({judged_audio(7, AudioKind::Main), judged_audio(3, AudioKind::Descriptive)},
                     {judged_subtitle(9, SubtitleKind::Full), judged_subtitle(2, SubtitleKind::Sdh)});
    const ProbedFile before = file;
    const std::vector<TrackAnalysis> analyses = plan(file);
    ASSERT_EQ(analyses.size(), 4u);
    // std::get throws if the analysis holds the other kind of track, so these lines check the type
    // as well as the contents. The track comes back as it was probed; what is planned stands in
    // fields beside it.
    EXPECT_EQ(std::get<AudioTrack>(analyses[0].track), file.audio_tracks[0]);
    EXPECT_EQ(std::get<AudioTrack>(analyses[1].track), file.audio_tracks[1]);
    EXPECT_EQ(std::get<SubtitleTrack>(analyses[2].track), file.subtitle_tracks[0]);
    EXPECT_EQ(std::get<SubtitleTrack>(analyses[3].track), file.subtitle_tracks[1]);
    // None of these tracks has a language read from its text, so there is nothing to propose.
    for (const TrackAnalysis& analysis : analyses) EXPECT_FALSE(analysis.planned_language);
    EXPECT_EQ(file, before);
    EXPECT_TRUE(plan(film_file_of({}, {})).empty());
}

TEST(TrackPlan, subtitle_titles_follow_the_kind) {
    struct Case {
        SubtitleKind kind;
        std::string name;
        bool is_external;
        std::string title;
    };
    // SDH, foreign-language and on-screen kinds get a fixed title whatever the track was called.
    // Commentary keeps its own name unless that is empty or the subtitle is an attached file, when
    // it becomes "Commentary". Full and unknown tracks get an empty title, so "English" on a full
    // track is dropped.
    const std::vector<Case> cases = {
        {SubtitleKind::Sdh, "English", false, "SDH"},
        {SubtitleKind::ForeignLanguage, "Forced", false, "Foreign Language"},
        {SubtitleKind::OnScreenText, "", false, "On-Screen Text"},
        {SubtitleKind::OnScreenSdhText, "Signs", false, "On-Screen SDH Text"},
        {SubtitleKind::Commentary, "Director", false, "Director"},
        {SubtitleKind::Commentary, "", false, "Commentary"},
        {SubtitleKind::Commentary, "Director", true, "Commentary"},
        {SubtitleKind::Full, "English", false, ""},
        {SubtitleKind::Unknown, "Commentary", false, ""},
    };
    for (const Case& c : cases) {
        SubtitleTrack track = judged_subtitle(1, c.kind);
        track.name = c.name;
        track.is_external = c.is_external;
        // There is no audio, so the subtitle is analysis 0.
        const std::vector<TrackAnalysis> analyses = plan(film_file_of({}, {track}));
        EXPECT_EQ(analyses.at(0).planned_name, c.title) << subtitle_kind_text(c.kind) << " named \"" << c.name << "\"";
    }
}

TEST(TrackPlan, audio_titles_follow_kind_layout_and_atmos) {
    struct Case {
        const char* what;
        std::vector<AudioTrack> tracks;
        std::vector<std::string> titles;
    };
    // Takes the track by value and returns the changed copy. The codec is set back to plain "AAC"
    // unless a row names one, so "atmos" occurs only where a row puts it.
    const auto named = [](AudioTrack track, std::string name, std::string layout = "", std::string codec = "AAC") {
        track.name = std::move(name);
        track.channel_layout = std::move(layout);
        track.codec = std::move(codec);
        return track;
    };
    // Commentary and descriptive tracks keep their name, or get a fixed title when they have none,
    // even with "atmos" in the layout. For the others "atmos" in codec or layout comes first, in
    // any case. Then main and alternate tracks that share a language are told apart by layout, so
    // "English" and "Stereo" become "5.1" and "2.0". Otherwise the name stays. Two unknown tracks
    // do not count as such a pair and stay untitled.
    const std::vector<Case> cases = {
        {"one English main keeps its own name",
         {named(judged_audio(1, AudioKind::Main), "English", "5.1")},
         {"English"}},
        {"two English programme tracks are told apart by layout",
         {named(judged_audio(1, AudioKind::Main), "English", "5.1"),
          named(judged_audio(2, AudioKind::Alternate), "Stereo", "2.0")},
         {"5.1", "2.0"}},
        {"an empty layout falls back to the name",
         {named(judged_audio(1, AudioKind::Main), "English", ""),
          named(judged_audio(2, AudioKind::Alternate), "Stereo", "2.0")},
         {"English", "2.0"}},
        {"different languages are counted apart",
         {named(judged_audio(1, AudioKind::Main), "English", "5.1"),
          named(judged_audio(2, AudioKind::Alternate, "fre"), "French", "2.0")},
         {"English", "French"}},
        {"atmos in the codec in any case",
         {named(judged_audio(1, AudioKind::Main), "English", "7.1", "E-AC-3 ATMOS")},
         {"Dolby Atmos"}},
        {"atmos in the layout for an unknown track",
         {named(judged_audio(1, AudioKind::Unknown), "Track", "7.1(Atmos)")},
         {"Dolby Atmos"}},
        {"commentary and descriptive keep their names",
         {named(judged_audio(1, AudioKind::Commentary), "Director", "atmos"),
          named(judged_audio(2, AudioKind::Descriptive), "AD", "atmos")},
         {"Director", "AD"}},
        {"untitled commentary and descriptive tracks",
         {named(judged_audio(1, AudioKind::Commentary), ""), named(judged_audio(2, AudioKind::Descriptive), "")},
         {"Commentary", "Descriptive Audio"}},
        {"an untitled unknown track stays untitled",
         {named(judged_audio(1, AudioKind::Unknown), "", "5.1"), named(judged_audio(2, AudioKind::Unknown), "", "2.0")},
         {"", ""}},
    };
    for (const Case& c : cases) {
        const std::vector<TrackAnalysis> analyses = plan(film_file_of(c.tracks, {}));
        // Ends the test here if the lengths differ, as the loop reads titles by the index of the
        // analysis.
        ASSERT_EQ(analyses.size(), c.titles.size()) << c.what;
        for (std::size_t i = 0; i < analyses.size(); ++i) {
            EXPECT_EQ(analyses[i].planned_name, c.titles[i]) << c.what << ", track " << i;
        }
    }
}

TEST(TrackPlan, flags_follow_the_kind_and_keep_the_original_flag) {
    AudioTrack original = judged_audio(1, AudioKind::Main);
    original.flags.original = true;
    // The probed default and forced flags are set to the opposite of what the plan gives a main
    // track. It comes out default and not forced, and only the original flag is carried over.
    original.flags.is_default = false;
    original.flags.forced = true;
    AudioTrack described = judged_audio(2, AudioKind::Descriptive);
    // A descriptive track that was default in the file has to lose the flag.
    described.flags.is_default = true;
    SubtitleTrack signs = judged_subtitle(3, SubtitleKind::OnScreenSdhText);
    signs.flags.original = true;
    SubtitleTrack sdh_commentary = judged_subtitle(4, SubtitleKind::Commentary);
    // Commentary becomes hearing impaired only through this field; the next track, commentary
    // without it, is the counterpart.
    sdh_commentary.sdh_text = true;
    SubtitleTrack full_commentary = judged_subtitle(5, SubtitleKind::Commentary);
    // The plan lists audio 1, 2, 6 and then subtitles 3, 4, 5, 7, 8, which is the order of the
    // expected rows below.
    const std::vector<TrackAnalysis> analyses =
        plan(film_file_of({original, described, judged_audio(6, AudioKind::Commentary)},
                          {signs, sdh_commentary, full_commentary, judged_subtitle(7, SubtitleKind::ForeignLanguage),
                           judged_subtitle(8, SubtitleKind::Sdh)}));

    // The members are passed on by position further down, so their order has to be that of
    // TrackFlags.
    struct Expected {
        bool is_default, forced, hearing_impaired, visual_impaired, commentary, original;
    };
    const std::vector<Expected> expected = {
        //  default forced  hi     vi     comm   orig
        {true, false, false, false, false, true},   // main
        {false, false, false, true, false, false},  // descriptive
        {false, false, false, false, true, false},  // commentary audio
        {false, true, true, false, false, true},    // on-screen SDH text
        {false, false, true, false, true, false},   // commentary read as SDH
        {false, false, false, false, true, false},  // commentary
        {false, true, false, false, false, false},  // foreign language
        {true, false, true, false, false, false},   // the only SDH: default
    };
    ASSERT_EQ(analyses.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TrackFlags& flags = analyses[i].flags;
        const Expected& e = expected[i];
        EXPECT_EQ(flags,
                  (TrackFlags{e.is_default, e.forced, e.hearing_impaired, e.visual_impaired, e.commentary, e.original}))
            << "analysis " << i;
    }
}

TEST(TrackPlan, flags_are_read_and_written_by_their_six_names_only) {
    TrackFlags flags;
    for (std::string_view name : track_flag_names) {
        // Gives a pointer into the caller's flags, so the write on the next lines changes them
        // directly; an unknown name gives null.
        bool* flag = find_track_flag(flags, name);
        ASSERT_NE(flag, nullptr) << name;
        *flag = true;
        // The result is an optional. Comparing it with true demands that the name is known and the
        // flag is on, so an empty optional fails too.
        EXPECT_EQ(track_flag(flags, name), true) << name;
    }
    // Each name switched on one flag. If two names led to the same member, another would still be
    // off here.
    EXPECT_EQ(flags, (TrackFlags{true, true, true, true, true, true}));
    // Names are matched exactly. The member's own name, a capital letter and a trailing blank are
    // all refused, and refused by both functions.
    for (std::string_view name : {"is_default", "Default", "", "sdh", "default "}) {
        EXPECT_EQ(find_track_flag(flags, name), nullptr) << name;
        EXPECT_EQ(track_flag(flags, name), std::nullopt) << name;
    }
}

TEST(TrackPlan, the_default_subtitle_is_chosen_by_language_kind_and_confidence) {
    struct Case {
        const char* what;
        std::vector<SubtitleTrack> tracks;
        TrackPlanOptions options;
        std::vector<std::int64_t> excluded;
        std::vector<std::int64_t> defaults;
    };
    TrackPlanOptions prefer_sdh;
    // Reverses the order of the two kinds that can be default; confidence still decides only
    // within one kind.
    prefer_sdh.prefer_sdh_over_full = true;
    SubtitleTrack read_as_english = judged_subtitle(1, SubtitleKind::Full, "ger");
    // The label says German, but the text reads as English, and that is enough to make the track a
    // candidate.
    read_as_english.suggested_language = SuggestedLanguage{"eng", 0.9};
    // The highest confidence of the whole table, so only the duplicate mark can keep this track
    // from becoming default.
    SubtitleTrack duplicate = judged_subtitle(2, SubtitleKind::Full, "eng", 0.99);
    duplicate.duplicate_of = 1;
    // Kind is looked at before confidence: a full track at 0.5 beats SDH at 0.99. Within a kind a
    // later track takes over only with a strictly greater confidence, so at 0.8 and 0.8 the first
    // stays, and so does 0.1 against a later NaN, because that comparison is false. If the
    // preferred kind has no candidate the other takes its place, as when full track 4 is excluded
    // and SDH track 5 becomes default.
    const std::vector<Case> cases = {
        {"no English subtitle",
         {judged_subtitle(1, SubtitleKind::Full, "fre"), judged_subtitle(2, SubtitleKind::Sdh, "ger")},
         {},
         {},
         {}},
        {"equal confidences: the earlier",
         {judged_subtitle(1, SubtitleKind::Full, "eng", 0.8), judged_subtitle(2, SubtitleKind::Full, "eng", 0.8)},
         {},
         {},
         {1}},
        {"a greater confidence: the later",
         {judged_subtitle(1, SubtitleKind::Full, "eng", 0.7), judged_subtitle(2, SubtitleKind::Full, "eng", 0.9)},
         {},
         {},
         {2}},
        {"full before SDH",
         {judged_subtitle(1, SubtitleKind::Sdh, "eng", 0.99), judged_subtitle(2, SubtitleKind::Full, "eng", 0.5)},
         {},
         {},
         {2}},
        {"SDH before full when preferred",
         {judged_subtitle(1, SubtitleKind::Full), judged_subtitle(2, SubtitleKind::Sdh, "eng", 0.3)},
         prefer_sdh,
         {},
         {2}},
        {"SDH alone", {judged_subtitle(1, SubtitleKind::Sdh)}, {}, {}, {1}},
        {"SDH alone when preferred", {judged_subtitle(1, SubtitleKind::Sdh)}, prefer_sdh, {}, {1}},
        {"full alone when SDH is preferred", {judged_subtitle(1, SubtitleKind::Full)}, prefer_sdh, {}, {1}},
        {"suggested language counts", {read_as_english}, {}, {}, {1}},
        {"a duplicate never", {duplicate}, {}, {}, {}},
        {"an excluded track never; SDH takes its place",
         {judged_subtitle(4, SubtitleKind::Full), judged_subtitle(5, SubtitleKind::Sdh)},
         {},
         {4},
         {5}},
        {"other kinds never",
         {judged_subtitle(1, SubtitleKind::ForeignLanguage), judged_subtitle(2, SubtitleKind::OnScreenText),
          judged_subtitle(3, SubtitleKind::OnScreenSdhText), judged_subtitle(4, SubtitleKind::Commentary),
          judged_subtitle(5, SubtitleKind::Unknown)},
         {},
         {},
         {}},
        {"the language is compared byte for byte", {judged_subtitle(1, SubtitleKind::Full, "ENG")}, {}, {}, {}},
        {"a confidence that is no number never wins",
         {judged_subtitle(1, SubtitleKind::Full, "eng", 0.1), judged_subtitle(2, SubtitleKind::Full, "eng", nan)},
         {},
         {},
         {1}},
    };
    for (const Case& c : cases) {
        // The plan runs with its normal removals; only the default flags are compared here.
        EXPECT_EQ(defaults_of(plan(film_file_of({}, c.tracks), c.options, c.excluded)), c.defaults) << c.what;
    }
}

// The language a track is given where the plan judges it by the language
// its text reads as; the label stands everywhere else. A written file then
// says what the plan judged, so the health check, which reads no text,
// chooses the same default subtitle.
TEST(TrackPlan, the_plan_proposes_the_language_the_text_reads_as_where_it_judges_by_it) {
    struct Case {
        const char* what;
        std::string label;
        std::optional<std::string> reads_as;
        std::optional<std::string> proposed;
    };
    // An empty label or "und" in any case gives way to the language read, provided that is one a
    // track can be given; "xyz" is not. A real label gives way only when the text reads as the
    // asked-for language, so German reading as English becomes "eng", while German reading as
    // French keeps its label. A track labelled English keeps that label whatever was read.
    const std::vector<Case> cases = {
        // label     text reads as  proposed
        {"no label, reads as English", "und", "eng", "eng"},
        {"an empty label, reads as English", "", "eng", "eng"},
        {"UND in capitals, reads as French", "UND", "fre", "fre"},
        {"no label, nothing read", "und", std::nullopt, std::nullopt},
        {"labelled German, reads as English", "ger", "eng", "eng"},
        {"labelled German, reads as French", "ger", "fre", std::nullopt},
        {"labelled English, reads as French", "eng", "fre", std::nullopt},
        {"labelled English, reads as English", "eng", "eng", std::nullopt},
        {"no label, read as a language no track is given", "und", "xyz", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SubtitleTrack track = judged_subtitle(3, SubtitleKind::Full, c.label);
        // Without this the suggestion stays empty, which is the row where nothing was read.
        if (c.reads_as) track.suggested_language = SuggestedLanguage{*c.reads_as, 0.9};
        // The same answer is expected twice, from the function by itself and below through a whole
        // plan, so the two cannot drift apart.
        EXPECT_EQ(proposed_language(track, "eng"), c.proposed);
        const auto analyses = plan(film_file_of({}, {track}));
        ASSERT_EQ(analyses.size(), 1u);
        EXPECT_EQ(analyses[0].planned_language, c.proposed);
        // A track the plan keeps or makes default for its read language
        // carries that language.
        if (analyses[0].flags.is_default) {
            // With no language proposed the label is what the file will carry, so one of the two
            // has to be "eng" for a default subtitle.
            EXPECT_EQ(analyses[0].planned_language.value_or(c.label), "eng");
        }
    }
}

// Track indices of the removed analyses.
std::vector<std::int64_t> removed_of(const std::vector<TrackAnalysis>& analyses) {
    // Removal is only a mark: a removed track stays in the list of analyses at its usual position.
    std::vector<std::int64_t> indices;
    for (const TrackAnalysis& analysis : analyses) {
        if (analysis.remove) {
            indices.push_back(std::visit([](const auto& track) { return track.track_index; }, analysis.track));
        }
    }
    return indices;
}

TEST(TrackPlan, each_clean_up_switch_removes_its_own_tracks) {
    SubtitleTrack duplicate = judged_subtitle(17, SubtitleKind::Full);
    // Points at 14, the plain English full subtitle, so 17 shares its language and kind with that
    // track.
    duplicate.duplicate_of = 14;
    SubtitleTrack read_as_english = judged_subtitle(18, SubtitleKind::Full, "ger");
    // Its label is foreign, yet no row removes it: for the language rule the text counts, and when
    // one subtitle per language is kept it is alone under its own label.
    read_as_english.suggested_language = SuggestedLanguage{"eng", 0.8};
    // 1 English main, 2 English alternate, 3 French alternate, 4 commentary,
    // 5 French main, 6 descriptive, 7 unknown French; subtitles 11 French
    // full, 12 French commentary, 13 English commentary, 14 English full,
    // 15 unknown French, 16 French forced, 17 duplicate of 14, 18 German
    // read as English.
    const ProbedFile file = film_file_of(
        {judged_audio(1, AudioKind::Main), judged_audio(2, AudioKind::Alternate),
         judged_audio(3, AudioKind::Alternate, "fre"), judged_audio(4, AudioKind::Commentary),
         judged_audio(5, AudioKind::Main, "fre"), judged_audio(6, AudioKind::Descriptive, "fre"),
         judged_audio(7, AudioKind::Unknown, "fre")},
        {judged_subtitle(11, SubtitleKind::Full, "fre"), judged_subtitle(12, SubtitleKind::Commentary, "fre"),
         judged_subtitle(13, SubtitleKind::Commentary), judged_subtitle(14, SubtitleKind::Full),
         judged_subtitle(15, SubtitleKind::Unknown, "fre"), judged_subtitle(16, SubtitleKind::ForeignLanguage, "fre"),
         duplicate, read_as_english});

    // Switches off the four removals that are on by default. The check with these options just
    // before the loop shows that nothing else removes a track.
    TrackPlanOptions none;
    none.remove_other_languages = false;
    none.remove_commentary = false;
    none.remove_duplicate_subtitles = false;
    none.remove_alternate_audio = false;
    struct Case {
        const char* what;
        // A pointer to the switch itself, so the loop can turn on exactly the one a row names.
        bool TrackPlanOptions::*field;
        std::vector<std::int64_t> removed;
    };
    // The language switch takes French alternate audio 3 and the French subtitles 11, 15 and 16.
    // It leaves French main, descriptive and unknown audio alone, and French commentary 12 as
    // well. The alternate switch takes 2 and 3 in whatever language, so track 3 falls under two
    // switches.
    const std::vector<Case> cases = {
        {"remove_other_languages", &TrackPlanOptions::remove_other_languages, {3, 11, 15, 16}},
        {"remove_commentary", &TrackPlanOptions::remove_commentary, {4, 12, 13}},
        {"remove_duplicate_subtitles", &TrackPlanOptions::remove_duplicate_subtitles, {17}},
        {"remove_alternate_audio", &TrackPlanOptions::remove_alternate_audio, {2, 3}},
        {"prefer_sdh_over_full", &TrackPlanOptions::prefer_sdh_over_full, {}},
        {"keep_only_one_subtitle_per_language",
         &TrackPlanOptions::keep_only_one_subtitle_per_language,
         // Kept twice: eng full (14, 17), fre commentary and eng commentary
         // differ in language; only 14 and 17 share language and kind.
         {17}},
    };
    EXPECT_EQ(removed_of(plan(file, none)), std::vector<std::int64_t>{}) << "every switch off";
    for (const Case& c : cases) {
        // Starts again from the options with everything off, so the switches do not add up from
        // row to row.
        TrackPlanOptions options = none;
        options.*c.field = true;
        EXPECT_EQ(removed_of(plan(file, options)), c.removed) << c.what;
    }
    // This is the union of the first four rows: 3, 11, 15, 16 with 4, 12, 13 with 17 with 2, 3.
    EXPECT_EQ(removed_of(plan(file, TrackPlanOptions{})), (std::vector<std::int64_t>{2, 3, 4, 11, 12, 13, 15, 16, 17}))
        << "the preset's defaults";
}

TEST(TrackPlan, one_subtitle_per_language_keeps_the_most_confident_of_each_kind) {
    TrackPlanOptions options;
    options.keep_only_one_subtitle_per_language = true;
    // Tracks 4 and 5 are labelled German and read as English. The label forms the group, so they
    // compete with each other and 4 at 0.5 loses to 5 at 0.6. Grouped by the language read, both
    // would lose to English track 1 at 0.9. Reading as English also keeps them from being removed
    // as a foreign language, which is on here.
    SubtitleTrack labelled_ger = judged_subtitle(4, SubtitleKind::Full, "ger", 0.5);
    labelled_ger.suggested_language = SuggestedLanguage{"eng", 0.9};
    SubtitleTrack other_ger = judged_subtitle(5, SubtitleKind::Full, "ger", 0.6);
    other_ger.suggested_language = SuggestedLanguage{"eng", 0.9};
    struct Case {
        const char* what;
        std::vector<SubtitleTrack> tracks;
        std::vector<std::int64_t> removed;
    };
    // A group is one language and one kind, so full and SDH never compete. Of three SDH tracks at
    // 0.5, 0.95 and 0.7 the middle one stays and both others go; on a tie the earlier track stays.
    const std::vector<Case> cases = {
        {"0.7 then 0.9: the first goes",
         {judged_subtitle(1, SubtitleKind::Full, "eng", 0.7), judged_subtitle(2, SubtitleKind::Full, "eng", 0.9)},
         {1}},
        {"equal: the first stays",
         {judged_subtitle(1, SubtitleKind::Full, "eng", 0.8), judged_subtitle(2, SubtitleKind::Full, "eng", 0.8)},
         {2}},
        {"full and SDH both stay", {judged_subtitle(1, SubtitleKind::Full), judged_subtitle(2, SubtitleKind::Sdh)}, {}},
        {"three of a kind",
         {judged_subtitle(1, SubtitleKind::Sdh, "eng", 0.5), judged_subtitle(2, SubtitleKind::Sdh, "eng", 0.95),
          judged_subtitle(3, SubtitleKind::Sdh, "eng", 0.7)},
         {1, 3}},
        {"grouped by their own label",
         {judged_subtitle(1, SubtitleKind::Full, "eng", 0.9), labelled_ger, other_ger},
         {4}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(removed_of(plan(film_file_of({}, c.tracks), options)), c.removed) << c.what;
    }
}

TEST(TrackPlan, a_track_removed_for_one_per_language_keeps_its_default_flag) {
    TrackPlanOptions options;
    options.keep_only_one_subtitle_per_language = true;
    // Without this, the second track, German by label and with nothing read from it, would be
    // removed for its language and the result would say nothing about the group rule.
    options.remove_other_languages = false;
    // Both are labelled ger; only the first reads as English, so it is the
    // default subtitle, but the group (ger, full) keeps the more confident
    // second. The flags are not revisited.
    SubtitleTrack read_as_english = judged_subtitle(1, SubtitleKind::Full, "ger", 0.7);
    read_as_english.suggested_language = SuggestedLanguage{"eng", 0.9};
    const std::vector<TrackAnalysis> analyses =
        plan(film_file_of({}, {read_as_english, judged_subtitle(2, SubtitleKind::Full, "ger", 0.9)}), options);
    // Default and removed can both be true for one analysis, so is_default alone does not tell
    // that a track stays in the file.
    EXPECT_TRUE(analyses[0].flags.is_default);
    EXPECT_TRUE(analyses[0].remove);
    EXPECT_FALSE(analyses[1].flags.is_default);
    EXPECT_FALSE(analyses[1].remove);
}

TEST(TrackPlan, a_verdict_below_the_threshold_waits_for_the_user) {
    struct Case {
        double threshold;
        double confidence;
        bool pending;
    };
    // Pending means confidence below threshold, strictly: 0.59 at 0.6 waits, 0.6 at 0.6 does not.
    // With NaN on either side the comparison is false, so nothing waits.
    const std::vector<Case> cases = {
        {0.6, 0.59, true}, {0.6, 0.6, false}, {0.6, 0.61, false}, {0.6, 0.0, true},
        {0.6, nan, false}, {0.0, 0.0, false}, {1.0, 0.99, true},  {nan, 0.1, false},
    };
    for (const Case& c : cases) {
        TrackPlanOptions options;
        options.confidence_threshold = c.threshold;
        // An English main track and an English full subtitle are both kept by the default options,
        // so the confidence alone decides. One row checks audio and subtitles against the same
        // rule.
        const std::vector<TrackAnalysis> analyses =
            plan(film_file_of({judged_audio(1, AudioKind::Main, "eng", c.confidence)},
                              {judged_subtitle(2, SubtitleKind::Full, "eng", c.confidence)}),
                 options);
        EXPECT_EQ(analyses[0].pending, c.pending) << "audio " << c.confidence << " at " << c.threshold;
        EXPECT_EQ(analyses[1].pending, c.pending) << "subtitle " << c.confidence << " at " << c.threshold;
    }
}

TEST(TrackPlan, removals_of_duplicates_and_unread_tracks_wait_only_where_they_must) {
    // Builds an English or foreign copy of track 4 at confidence 0.1. That is low enough to wait
    // if the track were kept, so a duplicate that does not wait shows that its removal is not
    // judged by confidence.
    const auto duplicate = [](std::string language, bool differs, bool split) {
        SubtitleTrack track = judged_subtitle(5, SubtitleKind::Full, std::move(language), 0.1);
        track.duplicate_of = 4;
        if (differs) track.wording_differences.push_back({"Hello.", "Hallo.", 1000});
        if (split) track.split_differently = SplitDifferently{{1000}, 20, 2};
        return track;
    };
    // A track that was not read has confidence 0, but it goes for its label, and no verdict on its
    // kind is needed for that.
    SubtitleTrack unread = judged_subtitle(5, SubtitleKind::Full, "fre", 0.0);
    unread.scanned = false;
    SubtitleTrack unread_kept = judged_subtitle(5, SubtitleKind::Full, "eng", 0.0);
    unread_kept.scanned = false;
    // The highest possible confidence, so the wait in this row can only come from the conflict
    // between label and text.
    SubtitleTrack conflict = judged_subtitle(5, SubtitleKind::Full, "eng", 1.0);
    conflict.label_conflict = true;
    // The same conflict on a duplicate that is worded alike: the track goes anyway, so there is no
    // label left to decide on.
    SubtitleTrack conflict_duplicate = conflict;
    conflict_duplicate.duplicate_of = 4;
    // The wording differs, which would normally make the removal wait; as commentary the track is
    // removed regardless of being a duplicate.
    SubtitleTrack commentary_duplicate = duplicate("eng", true, false);
    commentary_duplicate.kind = SubtitleKind::Commentary;
    struct Case {
        const char* what;
        SubtitleTrack track;
        bool remove;
        bool pending;
    };
    // A removed subtitle waits only if being a duplicate is the sole reason and the two copies
    // differ in wording or in how the lines are split. If language or commentary removes it as
    // well, the differences no longer matter. A kept subtitle waits for low confidence or a label
    // conflict.
    const std::vector<Case> cases = {
        {"duplicate worded alike", duplicate("eng", false, false), true, false},
        {"duplicate worded differently", duplicate("eng", true, false), true, true},
        {"duplicate split differently", duplicate("eng", false, true), true, true},
        {"duplicate already removed for its language", duplicate("fre", true, false), true, false},
        {"duplicate commentary already removed as commentary", commentary_duplicate, true, false},
        {"unread, removed for its language, confidence 0", unread, true, false},
        {"unread but kept, confidence 0", unread_kept, false, true},
        {"label conflict at confidence 1.0", conflict, false, true},
        {"label conflict on a removed duplicate", conflict_duplicate, true, false},
    };
    for (const Case& c : cases) {
        // Track 4 is the one the duplicates point to and comes first, so the row's own track is
        // analysis 1.
        const std::vector<TrackAnalysis> analyses =
            plan(film_file_of({}, {judged_subtitle(4, SubtitleKind::Full), c.track}));
        EXPECT_EQ(analyses[1].remove, c.remove) << c.what;
        EXPECT_EQ(analyses[1].pending, c.pending) << c.what;
    }

    TrackPlanOptions keep_duplicates;
    // With this off the duplicate is kept, and the ordinary rule for kept tracks applies to it:
    // 0.1 is below the default threshold.
    keep_duplicates.remove_duplicate_subtitles = false;
    const std::vector<TrackAnalysis> kept = plan(
        film_file_of({}, {judged_subtitle(4, SubtitleKind::Full), duplicate("eng", true, false)}), keep_duplicates);
    EXPECT_FALSE(kept[1].remove);
    EXPECT_TRUE(kept[1].pending) << "kept, and its own confidence is low";
}

TEST(TrackPlan, a_removed_commentary_audio_track_below_the_threshold_is_pending) {
    // Being marked for removal does not settle an audio track the way it does the subtitles above:
    // the removal rests on the verdict that this is commentary, and 0.5 is below the default
    // threshold.
    const std::vector<TrackAnalysis> analyses =
        plan(film_file_of({judged_audio(1, AudioKind::Commentary, "eng", 0.5)}, {}));
    EXPECT_TRUE(analyses[0].remove);
    EXPECT_TRUE(analyses[0].pending);
}

TEST(TrackPlan, languages_decide_removal_of_alternate_audio_and_subtitles_not_commentary) {
    TrackPlanOptions options;
    // Commentary and alternate removal are both off, so whatever still goes is the work of the
    // language rule.
    options.remove_commentary = false;
    options.remove_alternate_audio = false;
    SubtitleTrack read_as_english = judged_subtitle(13, SubtitleKind::Full, "ger");
    read_as_english.suggested_language = SuggestedLanguage{"eng", 0.8};
    const std::vector<TrackAnalysis> analyses =
        plan(film_file_of({judged_audio(1, AudioKind::Main, "fre"), judged_audio(2, AudioKind::Alternate, "fre"),
                           judged_audio(3, AudioKind::Alternate, "eng")},
                          {judged_subtitle(11, SubtitleKind::Commentary, "fre"),
                           judged_subtitle(12, SubtitleKind::Full, "fre"), read_as_english}),
             options);
    // French alternate audio 2 and French full subtitle 12 go. French main audio 1 stays, as does
    // French commentary 11, and 13 stays because its text reads as English.
    EXPECT_EQ(removed_of(analyses), (std::vector<std::int64_t>{2, 12}));
}

}  // namespace
}  // namespace qb::media
