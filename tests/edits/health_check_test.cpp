/*
 * Runs the library health check on hand-built tracks and on real media files, and compares the
 * problem, wording and sureness of what it finds with what is expected. The table tests build
 * tracks with audio() and subtitle(), wrap them with planned() into the plan the check judges by,
 * and call health_findings through findings_of(), so no tool runs there. The last two tests mux or
 * probe real files and go through check_file_health. One of them rebuilds each report by the
 * longer route of fully_probed_report() and requires the same JSON. The expected strings are the
 * words a user sees, so a change of wording has to be made here too.
 */
#include "core/edits/health_check.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/classify/label_pass.h"
#include "core/classify/track_analysis.h"
#include "core/media/ffprobe_probe.h"
#include "core/media/media_probe.h"
#include "core/metadata/credits.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"

namespace qb::edits {

// A finding as its JSON, so a failed comparison shows its words.
void PrintTo(const HealthFinding& finding, std::ostream* out) {
    *out << health_report_json(HealthReport{.findings = {finding}})["findings"][0].dump();
}

namespace {

using media::AudioKind;
using media::AudioTrack;
using media::ProbedFile;
using media::SubtitleKind;
using media::SubtitleTrack;
using media::TrackAnalysis;

// Codec and layout are fixed, which is why the expected messages end in "AAC, stereo". Index and
// number are separate values, and messages count by the number: audio(7, 3, ...) reads as "audio
// track 3". The default flag given here is the one stored in the file, not the one the plan wants.
AudioTrack audio(std::int64_t index, std::uint32_t number, std::string language, bool is_default,
                 AudioKind kind = AudioKind::Main) {
    AudioTrack track;
    track.track_index = index;
    track.audio_number = number;
    track.language = std::move(language);
    track.codec = "AAC";
    track.channel_layout = "stereo";
    track.flags.is_default = is_default;
    track.kind = kind;
    return track;
}

// frames becomes the header's frame count, which the duplicate check groups by. Left out, it stays
// unset and two otherwise equal tracks raise no duplicate finding, so the default-subtitle cases
// can pair like tracks without a second finding turning up.
SubtitleTrack subtitle(std::int64_t index, std::uint32_t number, std::string language, bool is_default,
                       SubtitleKind kind = SubtitleKind::Full, std::optional<std::uint64_t> frames = std::nullopt) {
    SubtitleTrack track;
    track.track_index = index;
    track.subtitle_number = number;
    track.language = std::move(language);
    track.codec = "SubRip/SRT";
    track.flags.is_default = is_default;
    track.kind = kind;
    track.header_frames = frames;
    return track;
}

// Gives a track the plan's verdict. is_default goes into analysis.flags, the wanted state, while
// the track inside keeps its own flags, the present state, and the check compares the two. remove
// says the plan drops the track. pending says its verdict is not settled yet, which in the cases
// below turns a finding that rests on it unsure.
TrackAnalysis planned(media::Track track, bool is_default, bool remove = false, bool pending = false) {
    TrackAnalysis analysis;
    analysis.track = std::move(track);
    analysis.flags.is_default = is_default;
    analysis.remove = remove;
    analysis.pending = pending;
    return analysis;
}

// A name that never gives a name finding, so each table sees its own check.
constexpr const char* good_path = "/lib/Movies/Heat (1995)/Heat (1995).mkv";

// Calls the check with nothing probed. The default options leave the duplicate and commentary
// checks on, so a test that wants one of them off has to pass its own options.
std::vector<HealthFinding> findings_of(const ProbedFile& file, const std::vector<TrackAnalysis>& plan,
                                       const media::TrackPlanOptions& options = {},
                                       const std::string& path = good_path) {
    return health_findings(path, file, plan, options);
}

// A single audio track plays whatever its flag says, so it gives no finding. With several, the
// flagged one counts as playing, or the first if none is flagged, and the plan's default is held
// against that. A plan with no default, or whose default is itself to be removed, leaves nothing
// to compare with.
TEST(HealthCheck, default_audio_compares_the_flag_with_the_plan) {
    const auto a1 = audio(1, 1, "eng", false);
    const auto a2 = audio(2, 2, "fre", false);
    const auto a1d = audio(1, 1, "eng", true);
    const auto a2d = audio(2, 2, "fre", true);
    struct Case {
        std::string what;
        std::vector<AudioTrack> tracks;
        std::vector<TrackAnalysis> plan;
        // Empty means the check must stay silent. A value must be the sole finding and match in
        // problem, message and sureness.
        std::optional<HealthFinding> finding;
    };
    // With neither a1 nor a2 flagged, track 1 plays because it comes first. A plan that wants
    // track 1 is therefore met already, while one that wants track 2 gives a finding that names
    // both. With a2d flagged and the verdict on track 1 pending, the mismatch is still reported,
    // but with sure false.
    const std::vector<Case> cases = {
        {"single track, whatever its flag", {audio(1, 1, "eng", false)}, {planned(a1, false)}, std::nullopt},
        {"none flagged, plan wants the first", {a1, a2}, {planned(a1, true), planned(a2, false)}, std::nullopt},
        {"none flagged, plan wants the second",
         {a1, a2},
         {planned(a1, false), planned(a2, true)},
         HealthFinding{HealthProblem::DefaultAudio,
                       "No audio track is marked default, so audio track 1 (English, AAC, stereo) plays. Should be "
                       "audio track 2 (French, AAC, stereo).",
                       true}},
        {"right one flagged", {a1, a2d}, {planned(a1, false), planned(a2d, true)}, std::nullopt},
        {"wrong one flagged, plan pending",
         {a1, a2d},
         {planned(a1, true, false, true), planned(a2d, false)},
         HealthFinding{HealthProblem::DefaultAudio,
                       "Default audio is audio track 2 (French, AAC, stereo). Should be audio track 1 (English, AAC, "
                       "stereo).",
                       false}},
        {"plan has no default", {a1d, a2}, {planned(a1d, false), planned(a2, false)}, std::nullopt},
        {"the planned default is removed", {a1d, a2}, {planned(a1d, false), planned(a2, true, true)}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Subtitle tracks stay empty, so the subtitle checks have nothing to report and a finding
        // can be put down to the audio.
        ProbedFile file;
        file.audio_tracks = c.tracks;
        const auto found = findings_of(file, c.plan);
        if (c.finding) {
            // The count is asserted before found[0] is read, since indexing an empty vector is
            // undefined. A wrong count ends the whole test, so the rows after it don't run.
            ASSERT_EQ(found.size(), 1u) << c.what;
            EXPECT_EQ(found[0], *c.finding) << c.what;
        } else {
            // GoogleTest evaluates the streamed text only when the expectation fails, which is
            // when found has an element, so found[0] is not read on an empty list.
            EXPECT_TRUE(found.empty()) << c.what << ": " << found[0].message;
        }
    }
}

// Having no default subtitle is a valid plan, so unlike audio a single flagged track is judged
// too. A missing flag is reported as unsure even when the verdict is settled; a wrong flag is sure
// unless a pending verdict stands behind it.
TEST(HealthCheck, default_subtitle_compares_the_flag_with_the_plan) {
    const auto s1 = subtitle(3, 1, "eng", false);
    const auto s1d = subtitle(3, 1, "eng", true, SubtitleKind::Sdh);
    const auto s2 = subtitle(4, 2, "fre", false, SubtitleKind::ForeignLanguage);
    const auto s2d = subtitle(4, 2, "fre", true, SubtitleKind::ForeignLanguage);
    // A second full English track, flagged, and the first one surer.
    const auto e2d = subtitle(4, 2, "eng", true);
    // Only the confidence differs from s1. It is what breaks the tie with e2d, which keeps the
    // default value of that field.
    auto sure1 = s1;
    sure1.confidence = 0.9;
    struct Case {
        std::string what;
        std::vector<SubtitleTrack> tracks;
        std::vector<TrackAnalysis> plan;
        std::optional<HealthFinding> finding;
    };
    // The last three rows belong together. s1 and e2d share language, kind and confidence, so a
    // flag on track 2 serves as well as the planned one on track 1 and nothing is reported. That
    // leniency ends when the plan removes track 2, or when track 1 has the higher confidence; then
    // the message asks for track 1.
    const std::vector<Case> cases = {
        {"no subtitle tracks", {}, {}, std::nullopt},
        {"none flagged, none planned", {s1, s2}, {planned(s1, false), planned(s2, false)}, std::nullopt},
        {"flagged while none is planned",
         {s1d, s2},
         {planned(s1d, false), planned(s2, false)},
         HealthFinding{HealthProblem::DefaultSubtitle,
                       "Subtitle track 1 (English, SDH) is marked default. No subtitle should be.", true}},
        {"flagged while none is planned, its own verdict pending",
         {s1d},
         {planned(s1d, false, false, true)},
         HealthFinding{HealthProblem::DefaultSubtitle,
                       "Subtitle track 1 (English, SDH) is marked default. No subtitle should be.", false}},
        {"planned but none flagged",
         {s1, s2},
         {planned(s1, false), planned(s2, true)},
         HealthFinding{HealthProblem::DefaultSubtitle,
                       "No subtitle is marked default. Should be subtitle track 2 (French, forced, foreign dialogue).",
                       false}},
        {"the planned one is flagged", {s1, s2d}, {planned(s1, false), planned(s2d, true)}, std::nullopt},
        {"another one is flagged",
         {s1d, s2},
         {planned(s1d, false), planned(s2, true)},
         HealthFinding{HealthProblem::DefaultSubtitle,
                       "Default subtitle is subtitle track 1 (English, SDH). Should be subtitle track 2 (French, "
                       "forced, foreign dialogue).",
                       true}},
        {"another of two equal tracks is flagged", {s1, e2d}, {planned(s1, true), planned(e2d, false)}, std::nullopt},
        {"another of two equal tracks is flagged, but it goes",
         {s1, e2d},
         {planned(s1, true), planned(e2d, false, true)},
         HealthFinding{HealthProblem::DefaultSubtitle,
                       "Default subtitle is subtitle track 2 (English). Should be subtitle track 1 (English).", true}},
        {"a less sure track of the same kind is flagged",
         {sure1, e2d},
         {planned(sure1, true), planned(e2d, false)},
         HealthFinding{HealthProblem::DefaultSubtitle,
                       "Default subtitle is subtitle track 2 (English). Should be subtitle track 1 (English).", true}},
    };
    for (const auto& c : cases) {
        ProbedFile file;
        file.subtitle_tracks = c.tracks;
        const auto found = findings_of(file, c.plan);
        if (c.finding) {
            ASSERT_EQ(found.size(), 1u) << c.what;
            EXPECT_EQ(found[0], *c.finding) << c.what;
        } else {
            EXPECT_TRUE(found.empty()) << c.what << ": " << found[0].message;
        }
    }
}

// An equal frame count is the evidence that two tracks are one, and a low count is weak evidence:
// a match at 12 frames is reported as unsure, one at 20 as sure. A missing or zero count is no
// evidence at all. An Unknown kind pairs with Full, while SDH and forced tracks stay apart from
// the dialogue.
TEST(HealthCheck, duplicate_subtitles_are_grouped_by_language_codec_kind_and_header_count) {
    struct Case {
        std::string what;
        std::vector<SubtitleTrack> tracks;
        // Handed on as remove_duplicate_subtitles. With it off even an exact pair goes unreported.
        bool option = true;
        std::vector<HealthFinding> findings;
    };
    // The index is the number plus 10, so track 1 has index 11 and an index that slipped into a
    // message would show up as a wrong number.
    auto sub = [](std::uint32_t number, std::string language, std::optional<std::uint64_t> frames) {
        return subtitle(number + 10, number, std::move(language), false, SubtitleKind::Full, frames);
    };
    // Works on its own copy of the track, so a row can change the kind of a track it builds in
    // place.
    auto kind = [](SubtitleTrack track, SubtitleKind of) {
        track.kind = of;
        return track;
    };
    // The first row groups tracks 1 and 3 across a French track with the same count of 600, so
    // members need not be neighbours and the message gives their real numbers. Two members read as
    // "twice", three as "3 times". A language without a known name, such as xx, is shown in
    // capitals.
    const std::vector<Case> cases = {
        {"a pair of 600",
         {sub(1, "eng", 600), sub(2, "fre", 600), sub(3, "eng", 600)},
         true,
         {{HealthProblem::DuplicateSubtitles, "Subtitle tracks 1 and 3 look like the same English track stored twice.",
           true}}},
        {"three of 600",
         {sub(1, "ger", 600), sub(2, "ger", 600), sub(3, "ger", 600)},
         true,
         {{HealthProblem::DuplicateSubtitles,
           "Subtitle tracks 1, 2 and 3 look like the same German track stored 3 times.", true}}},
        {"a pair of 12 is unsure",
         {sub(1, "eng", 12), sub(2, "eng", 12)},
         true,
         {{HealthProblem::DuplicateSubtitles, "Subtitle tracks 1 and 2 look like the same English track stored twice.",
           false}}},
        {"20 frames are enough",
         {sub(1, "xx", 20), sub(2, "xx", 20)},
         true,
         {{HealthProblem::DuplicateSubtitles, "Subtitle tracks 1 and 2 look like the same XX track stored twice.",
           true}}},
        {"no header count never groups", {sub(1, "eng", std::nullopt), sub(2, "eng", std::nullopt)}, true, {}},
        {"a count of zero never groups", {sub(1, "eng", 0), sub(2, "eng", 0)}, true, {}},
        {"different counts", {sub(1, "eng", 600), sub(2, "eng", 601)}, true, {}},
        {"language compared exactly", {sub(1, "eng", 600), sub(2, "ENG", 600)}, true, {}},
        {"option off", {sub(1, "eng", 600), sub(2, "eng", 600)}, false, {}},
        // Organise names and flags the SDH track it tells from the dialogue:
        // the same count then says nothing.
        {"SDH beside the dialogue", {sub(1, "eng", 600), kind(sub(2, "eng", 600), SubtitleKind::Sdh)}, true, {}},
        {"forced beside the dialogue",
         {kind(sub(1, "eng", 600), SubtitleKind::ForeignLanguage), sub(2, "eng", 600)},
         true,
         {}},
        {"forced SDH beside SDH",
         {kind(sub(1, "eng", 600), SubtitleKind::Sdh), kind(sub(2, "eng", 600), SubtitleKind::OnScreenSdhText)},
         true,
         {}},
        {"two SDH tracks",
         {kind(sub(1, "eng", 600), SubtitleKind::Sdh), kind(sub(2, "eng", 600), SubtitleKind::Sdh)},
         true,
         {{HealthProblem::DuplicateSubtitles, "Subtitle tracks 1 and 2 look like the same English track stored twice.",
           true}}},
        {"a track of no kind beside the dialogue",
         {sub(1, "eng", 600), kind(sub(2, "eng", 600), SubtitleKind::Unknown)},
         true,
         {{HealthProblem::DuplicateSubtitles, "Subtitle tracks 1 and 2 look like the same English track stored twice.",
           true}}},
    };
    for (const auto& c : cases) {
        ProbedFile file;
        file.subtitle_tracks = c.tracks;
        std::vector<TrackAnalysis> plan;
        // No track is flagged and the plan wants no default, so the default-subtitle check agrees
        // and whatever is found comes from the duplicate check.
        for (const auto& track : c.tracks) plan.push_back(planned(track, false));
        media::TrackPlanOptions options;
        options.remove_duplicate_subtitles = c.option;
        EXPECT_EQ(findings_of(file, plan, options), c.findings) << c.what;
    }
    // Tracks of another codec stay apart.
    ProbedFile file;
    file.subtitle_tracks = {sub(1, "eng", 600), sub(2, "eng", 600)};
    // The two were an exact pair until here. The default options leave the duplicate check on, so
    // the codec alone accounts for the silence.
    file.subtitle_tracks[1].codec = "HDMV PGS";
    EXPECT_TRUE(findings_of(file, {}).empty());
}

TEST(HealthCheck, commentary_tracks_are_listed_when_the_preset_removes_them) {
    auto commentary_audio = audio(2, 2, "eng", false, AudioKind::Commentary);
    // The message must show this name trimmed and in curly quotes.
    commentary_audio.name = "  Director ";
    const auto commentary_subtitle = subtitle(5, 1, "eng", false, SubtitleKind::Commentary);
    ProbedFile one;
    one.audio_tracks = {audio(1, 1, "eng", true), commentary_audio};
    // Track 1 is flagged and planned as default, so the default-audio check has no complaint and
    // the commentary finding stands alone.
    const std::vector<TrackAnalysis> plan_one = {planned(one.audio_tracks[0], true),
                                                 planned(commentary_audio, false, true)};
    const auto found = findings_of(one, plan_one);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (HealthFinding{HealthProblem::Commentary,
                                       "1 commentary track: audio track 2 (English, commentary, AAC, stereo) "
                                       "\u201CDirector\u201D.",
                                       true}));

    // Built on the first file, so the audio commentary stays and a subtitle joins it. Both must
    // end up in one finding, joined by "and", rather than in one each.
    ProbedFile two = one;
    two.subtitle_tracks = {commentary_subtitle};
    auto plan_two = plan_one;
    // The last argument marks the subtitle's verdict as pending. One unsettled track is enough to
    // make the shared finding unsure, although the audio track is settled.
    plan_two.push_back(planned(commentary_subtitle, false, true, true));
    const auto both = findings_of(two, plan_two);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].message,
              "2 commentary tracks: audio track 2 (English, commentary, AAC, stereo) \u201CDirector\u201D and "
              "subtitle track 1 (English, commentary).");
    EXPECT_FALSE(both[0].sure);

    // The plan still removes both tracks, so it is this option that silences the check.
    media::TrackPlanOptions keep;
    keep.remove_commentary = false;
    EXPECT_TRUE(findings_of(two, plan_two, keep).empty());
}

// A commentary track whose own flag says so was kept on purpose, as Organise
// writes one the user keeps; only those known by their title or contents
// alone are listed.
TEST(HealthCheck, a_commentary_track_flagged_as_such_is_no_finding) {
    struct Case {
        std::string what;
        // Written to flags.commentary, the flag stored in the file. The kind stays Commentary in
        // each row, so the flag is the one thing that varies.
        bool audio_flagged;
        bool subtitle_flagged;
        std::optional<std::string> message;
    };
    // A flagged track drops out by itself and does not silence the other: with one of the two
    // flagged the count falls from 2 to 1 and the wording turns singular. With both flagged there
    // is no finding at all.
    const std::vector<Case> cases = {
        {"neither flagged", false, false,
         "2 commentary tracks: audio track 2 (English, commentary, AAC, stereo) \u201CCommentary\u201D and subtitle "
         "track 1 (English, commentary) \u201CCommentary\u201D."},
        {"both flagged", true, true, std::nullopt},
        {"the audio flagged", true, false,
         "1 commentary track: subtitle track 1 (English, commentary) "
         "\u201CCommentary\u201D."},
        {"the subtitle flagged", false, true,
         "1 commentary track: audio track 2 (English, commentary, AAC, stereo) "
         "\u201CCommentary\u201D."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto commentary_audio = audio(2, 2, "eng", false, AudioKind::Commentary);
        commentary_audio.name = "Commentary";
        // The flag has to be set before the track goes into the file and the plan, because each
        // takes its own copy.
        commentary_audio.flags.commentary = c.audio_flagged;
        auto commentary_subtitle = subtitle(5, 1, "eng", false, SubtitleKind::Commentary);
        commentary_subtitle.name = "Commentary";
        commentary_subtitle.flags.commentary = c.subtitle_flagged;
        ProbedFile file;
        file.audio_tracks = {audio(1, 1, "eng", true), commentary_audio};
        file.subtitle_tracks = {commentary_subtitle};
        // The plan removes both commentary tracks in each row, flagged or not, so a missing
        // finding is the flag's doing and not the plan's.
        const std::vector<TrackAnalysis> plan = {planned(file.audio_tracks[0], true),
                                                 planned(commentary_audio, false, true),
                                                 planned(commentary_subtitle, false, true)};
        const auto found = findings_of(file, plan);
        if (c.message) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], (HealthFinding{HealthProblem::Commentary, *c.message, true}));
        } else {
            EXPECT_TRUE(found.empty()) << found[0].message;
        }
    }
}

// A year or an episode number may stand in the file name or, as with "Movie (2010)", in the
// folder. Extras are exempt, either by a folder such as Trailers in any letter case or by a
// -trailer ending, with or without an extension. A missing year is only a suspicion and so unsure;
// a name without a title, or one left from reading a disc, is sure.
TEST(HealthCheck, names_are_judged_as_a_media_server_would_match_them) {
    const std::string no_year = "No year or episode number in the name. Plex may match the wrong title, or none.";
    struct Case {
        std::string path;
        std::optional<HealthFinding> finding;
    };
    // "1080p.mkv" fails because a resolution is no title. "title_t00.mkv" is judged by its own
    // name, although the folders above it give a show, a season and a disc. An empty path has no
    // name to judge and gives nothing.
    const std::vector<Case> cases = {
        {"/lib/Movie (2010)/Movie.mkv", std::nullopt},
        {"/lib/Movies/Movie.mkv", HealthFinding{HealthProblem::Name, no_year, false}},
        {"Movie.mkv", HealthFinding{HealthProblem::Name, no_year, false}},
        {"/lib/Movies/Heat.1995.1080p.mkv", std::nullopt},
        {"/lib/TV/Show/Show.S01E02.mkv", std::nullopt},
        {"/lib/Movies/Movie/Trailers/Clip.mkv", std::nullopt},
        {"/lib/Movies/Movie/behind the SCENES/Clip.mkv", std::nullopt},
        {"/lib/Movies/Movie/Clip-TRAILER.mkv", std::nullopt},
        {"/lib/Movies/Movie/Clip-trailer", std::nullopt},
        {"/lib/Movies/1080p.mkv",
         HealthFinding{HealthProblem::Name, "The name has no title in it. Plex can't match it.", true}},
        {"/lib/Rips/Show Name/Season 1/Disc 2/title_t00.mkv",
         HealthFinding{HealthProblem::Name,
                       "Still has the name it was given when the disc was read. Plex can't match it.", true}},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // A file without tracks and an empty plan leave the other checks nothing to report, so the
        // path alone decides.
        const auto found = findings_of(ProbedFile{}, {}, {}, c.path);
        if (c.finding) {
            ASSERT_EQ(found.size(), 1u) << c.path;
            EXPECT_EQ(found[0], *c.finding) << c.path;
        } else {
            EXPECT_TRUE(found.empty()) << c.path << ": " << found[0].message;
        }
    }
}

// One file that trips five checks at once, to pin the order in which their findings are listed.
TEST(HealthCheck, findings_come_in_check_order) {
    const auto a1 = audio(1, 1, "eng", true);
    const auto a2 = audio(2, 2, "eng", false, AudioKind::Commentary);
    // The two subtitles agree in language, codec, kind and count, which makes them duplicates. The
    // flag on this one also clashes with a plan that wants no default subtitle.
    const auto s1 = subtitle(3, 1, "eng", true, SubtitleKind::Full, 600);
    const auto s2 = subtitle(4, 2, "eng", false, SubtitleKind::Full, 600);
    ProbedFile file;
    file.audio_tracks = {a1, a2};
    file.subtitle_tracks = {s1, s2};
    // Track 2 is planned as the default while track 1 is flagged, which gives the audio finding.
    // It is not planned for removal and is still listed as commentary, so that check does not
    // depend on the plan's remove.
    const std::vector<TrackAnalysis> plan = {planned(a1, false), planned(a2, true), planned(s1, false),
                                             planned(s2, false)};
    const auto found = findings_of(file, plan, {}, "/lib/Movies/Film.mkv");
    std::vector<HealthProblem> problems;
    for (const auto& finding : found) problems.push_back(finding.problem);
    EXPECT_EQ(problems, (std::vector<HealthProblem>{HealthProblem::DefaultAudio, HealthProblem::DefaultSubtitle,
                                                    HealthProblem::DuplicateSubtitles, HealthProblem::Commentary,
                                                    HealthProblem::Name}));
}

// A code without a known name comes back in capitals instead of being dropped: "en" and "deu" do,
// although "eng" and "ger" have names. An empty code and "und" both read as "Unknown".
TEST(HealthCheck, wording_helpers) {
    EXPECT_EQ(language_display_name(""), "Unknown");
    EXPECT_EQ(language_display_name("ENG"), "English");
    EXPECT_EQ(language_display_name("en"), "EN");
    EXPECT_EQ(language_display_name("deu"), "DEU");
    EXPECT_EQ(language_display_name("rum"), "Romanian");
    auto track = audio(7, 3, "und", false, AudioKind::Descriptive);
    // An empty codec must leave the description together with its comma, so the layout follows
    // straight after the kind.
    track.codec.clear();
    EXPECT_EQ(describe_audio_track(track), "audio track 3 (Unknown, audio description, stereo)");
    // The kind alone supplies "forced, on-screen text SDH". The codec set by subtitle() does not
    // appear, unlike an audio track's.
    auto sub = subtitle(9, 4, "fre", false, SubtitleKind::OnScreenSdhText);
    sub.name = "Signs";
    EXPECT_EQ(describe_subtitle_track(sub), "subtitle track 4 (French, forced, on-screen text SDH) \u201CSigns\u201D");
}

// Whole strings are compared, which fixes the alphabetical key order, null for a report without an
// error, and an empty array, not null, for one without findings.
TEST(HealthCheck, a_report_in_json_lists_keys_in_order) {
    const HealthReport unreadable{.path = "/x.mkv", .findings = {}, .error = "bad file"};
    EXPECT_EQ(health_report_json(unreadable).dump(), R"({"error":"bad file","findings":[],"path":"/x.mkv"})");
    const HealthReport found{.path = "/y.mkv", .findings = {{HealthProblem::DuplicateSubtitles, "m", false}}};
    EXPECT_EQ(
        health_report_json(found).dump(),
        R"({"error":null,"findings":[{"message":"m","problem":"duplicate_subtitles","sure":false}],"path":"/y.mkv"})");
}

// Two English subtitle tracks muxed by mkvmerge, whose header counts 30
// cues in the first and 24 in the second: only a label or a flag makes one of
// them SDH, never the counts, so a file that marks either unlabelled track
// default is left alone.
TEST(HealthCheck, the_default_subtitle_is_judged_by_what_the_labels_say) {
    const tools::ToolPaths tools = tools::tool_paths();
    QB_REQUIRE(tools.ffmpeg && tools.ffprobe && tools.mkvmerge, "ffmpeg and MKVToolNix are needed");
    std::vector<test::FixtureCue> busier;
    std::vector<test::FixtureCue> leaner;
    // The last cues end at 29 * 190 + 150 = 5660 and 23 * 240 + 200 = 5720, so both tracks cover
    // nearly the same stretch and differ in their number of cues, not in their reach.
    for (int i = 0; i < 30; ++i) busier.push_back({i * 190, i * 190 + 150, "Line " + std::to_string(i + 1)});
    for (int i = 0; i < 24; ++i) leaner.push_back({i * 240, i * 240 + 200, "Line " + std::to_string(i + 1)});
    const auto busier_srt = test::text_fixture("health-busier.srt", test::srt_text(busier));
    const auto leaner_srt = test::text_fixture("health-leaner.srt", test::srt_text(leaner));
    // clang-format off
    const auto movie = test::ffmpeg_fixture(
        "health-labels-movie.mkv",
        {"-i", test::video_clip().string(), "-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-map", "0:v",
         "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-metadata:s:a:0", "language=eng", "-t", "6"});
    // clang-format on
    struct Case {
        std::string what;
        std::vector<std::string> first;  // the busier track's name and flags
        // The second track gets the opposite flag, so exactly one of the two is default in each
        // file.
        bool first_default;
        std::optional<std::string> message;
    };
    // A name that says no more than "English" does not make a track SDH, so that row stays silent
    // like the unlabelled ones. Once the first track is SDH by name or by flag, the second is the
    // one to be default, and the last row, where it already is, has nothing to report.
    const std::vector<Case> cases = {
        {"neither labelled, the first default", {}, true, std::nullopt},
        {"neither labelled, the second default", {}, false, std::nullopt},
        {"the first named SDH and default",
         {"--track-name", "0:SDH"},
         true,
         "Default subtitle is subtitle track 1 (English, SDH) \u201CSDH\u201D. Should be subtitle track 2 (English)."},
        {"the first flagged hearing-impaired and default",
         {"--hearing-impaired-flag", "0:yes"},
         true,
         "Default subtitle is subtitle track 1 (English, SDH). Should be subtitle track 2 (English)."},
        {"the first named English and default", {"--track-name", "0:English"}, true, std::nullopt},
        {"the first named and flagged SDH, the second default",
         {"--track-name", "0:SDH", "--hearing-impaired-flag", "0:yes"},
         false,
         std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{movie.string(), "--language", "0:eng", "--default-track-flag",
                                      c.first_default ? "0:yes" : "0:no"};
        // mkvmerge applies track options to the input file that follows them, so these must come
        // after the movie and before the busier subtitle file. Track 0 in them means the sole
        // track of that file.
        args.insert(args.end(), c.first.begin(), c.first.end());
        args.insert(args.end(), {busier_srt.string(), "--language", "0:eng", "--default-track-flag",
                                 c.first_default ? "0:no" : "0:yes", leaner_srt.string()});
        // The row's index is part of the name, so each row gets a file of its own and not that of
        // another row.
        const auto file = test::mkvmerge_fixture("health-labels-" + std::to_string(i) + ".mkv", args);
        const HealthReport report = check_file_health(file.string(), "eng", {}, tools, support::Cancel{});
        ASSERT_FALSE(report.error) << *report.error;
        // The other problems are filtered out, since the fixture's file name or audio may raise
        // findings that say nothing about the labels.
        std::vector<HealthFinding> subtitle_findings;
        for (const auto& finding : report.findings) {
            if (finding.problem == HealthProblem::DefaultSubtitle) subtitle_findings.push_back(finding);
        }
        if (c.message) {
            ASSERT_EQ(subtitle_findings.size(), 1u);
            EXPECT_EQ(subtitle_findings[0].message, *c.message);
        } else {
            EXPECT_TRUE(subtitle_findings.empty()) << subtitle_findings[0].message;
        }
    }
}

// The report of a file probed in full, as a scan probes it (mkvmerge with
// every ffprobe run it adds), the subtitle frame counts mkvmerge does not
// list taken from ffprobe's own probe of the file.
HealthReport fully_probed_report(const std::string& path, const media::TrackPlanOptions& options,
                                 const tools::ToolPaths& tools) {
    // The path is filled in first, so the early return on a failed probe still gives a report that
    // can be compared with the one from check_file_health.
    HealthReport report{.path = path};
    auto probed = media::probe_media_file(path, tools);
    if (!probed) {
        report.error = probed.error();
        return report;
    }
    // The second probe is needed only where mkvmerge did the first one. Without ffprobe the counts
    // stay as they are.
    if (tools.ffprobe && media::choose_prober(tools, path) == media::Prober::Mkvmerge) {
        const auto other = media::probe_with_ffprobe(path, *tools.ffprobe);
        // Tracks are matched by position, so the counts are taken over only if both probes see the
        // same number of subtitles. A failed second probe is passed over and does not become the
        // report's error.
        if (other && other->subtitle_tracks.size() == probed->subtitle_tracks.size()) {
            for (std::size_t i = 0; i < other->subtitle_tracks.size(); ++i) {
                // A reference, so the assignment lands in the probed file. A count that the first
                // probe already gave is kept.
                auto& frames = probed->subtitle_tracks[i].header_frames;
                if (!frames) frames = other->subtitle_tracks[i].header_frames;
            }
        }
    }
    const support::Cancel never;
    // probed is moved from here; from now on the file lives in job, and later in analysed.
    auto job = classify::classify_subtitle_labels(std::move(*probed), "eng", options.remove_other_languages, never,
                                                  false, tools);
    // Has to run after the labels are classified and before analyze_tracks takes job over, so that
    // the plan is made with the tracks that no label told apart counted as full.
    take_unlabelled_as_full(job.probed);
    media::CreditsSource no_credits;
    auto analysed = classify::analyze_tracks(std::move(job), "eng", options, tools, never, no_credits);
    // The findings come from analysed.probed and its plan, which belong together.
    report.findings = health_findings(path, analysed.probed, analysed.plan, options);
    return report;
}

// The check runs fewer tools per file than a full probe does; what it finds
// must not change for it. A mixed library: files written by ffmpeg (which
// lists its frame counts) and by mkvmerge (which doesn't), an MP4, HDR
// video, picture subtitles, and files no tool reads; each under the full tool
// table, without ffmpeg (the MP4 then goes to mkvmerge, which gives it no
// length), and with ffmpeg alone.
TEST(HealthCheck, a_library_reports_as_a_full_probe_of_each_file_would) {
    const tools::ToolPaths all = tools::tool_paths();
    QB_REQUIRE(all.ffmpeg && all.ffprobe && all.mkvmerge && all.mkvextract && all.mkvpropedit,
               "ffmpeg and MKVToolNix are needed");
    // Just ffmpeg goes; ffprobe and the MKVToolNix programs stay in this table.
    tools::ToolPaths no_ffmpeg = all;
    no_ffmpeg.ffmpeg.reset();
    // Just mkvmerge goes; mkvextract and mkvpropedit stay set.
    tools::ToolPaths ffmpeg_alone = all;
    ffmpeg_alone.mkvmerge.reset();
    const std::vector<std::filesystem::path> library{
        test::ffmpeg_tagged_mkv(), test::text_subtitles_mkv(), test::mov_text_first_mp4(), test::hdr10_hevc_mkv(),
        test::pgs_mkv(),           test::vobsub_mkv(),         test::garbage_mkv(),        test::truncated_mkv()};
    media::TrackPlanOptions options;
    options.keep_only_one_subtitle_per_language = true;

    // Totals over all files and tables, checked after the loops, so that two routes which both
    // report nothing throughout can't pass.
    std::size_t findings = 0;
    std::size_t errors = 0;
    const support::Cancel not_cancelled;
    const std::vector<std::pair<std::string, tools::ToolPaths>> tables{
        {"all tools", all}, {"no ffmpeg", no_ffmpeg}, {"ffmpeg alone", ffmpeg_alone}};
    for (const auto& [name, tools] : tables) {
        for (const auto& file : library) {
            SCOPED_TRACE(name + ": " + file.filename().string());
            const HealthReport report = check_file_health(file.string(), "eng", options, tools, not_cancelled);
            // Comparing the JSON covers the path, the error text and the findings in their order.
            // Three tables times eight files make 24 comparisons.
            EXPECT_EQ(health_report_json(report),
                      health_report_json(fully_probed_report(file.string(), options, tools)));
            findings += report.findings.size();
            errors += report.error ? 1 : 0;
        }
    }
    // The comparison saw findings and unreadable files, not only silence.
    EXPECT_GT(findings, 0u);
    // The garbage and truncated files are in the library to provide these.
    EXPECT_GT(errors, 0u);
}

}  // namespace
}  // namespace qb::edits
