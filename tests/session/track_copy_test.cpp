// Repeating one file's own track changes on files with the same tracks:
// what counts as an own change, what a copy does to a target and what it
// would do, on small made-up files.

#include "core/session/track_copy.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/verdict_override.h"
#include "core/session/track_choices.h"
#include "tests/commands/made_up_tracks.h"

namespace qb::session {
namespace {

using media::AudioKind;
using media::SubtitleKind;

// These two go into every planning, override and copy call below, so a difference between two
// SessionFile values comes from the change under test and not from different planning inputs.
const media::TrackPlanOptions options{};
constexpr std::string_view language = "eng";

using test::made_up_subtitle;

// An episode: English stereo audio (1), English full (2) and SDH (3)
// subtitles, French full subtitles (4).
SessionFile episode(const std::string& path,
                    std::vector<media::SubtitleTrack> subtitles = {made_up_subtitle(2, SubtitleKind::Full),
                                                                   made_up_subtitle(3, SubtitleKind::Sdh),
                                                                   made_up_subtitle(4, SubtitleKind::Full, "fre")}) {
    media::AudioTrack audio;
    audio.track_index = 1;
    audio.kind = AudioKind::Main;
    audio.language = "eng";
    audio.confidence = 0.9;
    audio.codec = "AAC";
    audio.channels = 2;
    SessionFile file;
    file.probed.path = path;
    file.probed.audio_tracks = {audio};
    file.probed.subtitle_tracks = std::move(subtitles);
    file.still_scanning = false;
    // Planning comes last because it works from the probed tracks set above. plan_of reads
    // file.tracks, which nothing else here fills, and would throw without this step.
    retitle_track(file, language, options);
    return file;
}

// What update_track_field does on the file itself.
void reclassify(SessionFile& file, std::int64_t index, SubtitleKind kind) {
    // The assertion returns from this helper only. A failed override marks the test as failed, but
    // the caller goes on with the file as it is.
    ASSERT_TRUE(media::set_subtitle_kind(file.probed, index, kind, language, options));
    // The old choices and copy marks go before the replan, so the new plan is built from what is
    // left. Tests that want both a verdict and a name on one track therefore call reclassify first
    // and choose second.
    clear_track_choices(file, index);
    forget_copied_choices(file, index);
    retitle_track(file, language, options);
}
void choose(SessionFile& file, std::int64_t index, const std::string& name, nlohmann::json value) {
    set_track_choice(file, index, name, std::move(value));
    // A field listed in track_field_marks counts as copied, and collect_verdict_choices skips it.
    // Erasing the mark makes a value chosen over a copied one the file's own again. The erase does
    // nothing when there was no mark.
    file.track_field_marks.erase({index, name});
    retitle_track(file, language, options);
}

// The reference points into file.tracks, so it must not be kept across a replan. A missing entry
// throws with its index, which fails the test at once with a clear message.
const media::TrackAnalysis& plan_of(const SessionFile& file, std::int64_t index) {
    for (const auto& analysis : file.tracks) {
        if (planned_track_index(analysis) == index) return analysis;
    }
    throw std::logic_error("no plan entry for track " + std::to_string(index));
}
const media::SubtitleTrack& subtitle_of(const SessionFile& file, std::int64_t index) {
    for (const auto& track : file.probed.subtitle_tracks) {
        if (track.track_index == index) return track;
    }
    throw std::logic_error("no subtitle track " + std::to_string(index));
}
// Returns null when there is no such choice, because several cases check that a choice is gone.
// Use the pointer before file.choices changes.
const TrackChoice* choice_of(const SessionFile& file, std::int64_t index, const std::string& name) {
    for (const auto& choice : file.choices) {
        if (choice.track_index == index && choice.name == name) return &choice;
    }
    return nullptr;
}

// Pairs the tracks from both files' probed data on each call, then copies along those pairs. The
// result is true when an own change of the target gave way to the copy, not merely when something
// was copied.
bool copy(const SessionFile& source, SessionFile& target) {
    return copy_choices_onto(source, target, media::match_track_layouts(source.probed, target.probed), language,
                             options);
}

TEST(TrackCopy, own_changes_are_user_verdicts_then_choices_without_copied_superseded_or_foreign_tracks) {
    SessionFile file = episode("/show/e01.mkv");
    // The attached subtitle has index -1. It gets both a verdict and a name below, and neither may
    // show up in the collected list.
    media::SubtitleTrack attached = made_up_subtitle(-1, SubtitleKind::Full);
    attached.is_external = true;
    file.probed.subtitle_tracks.push_back(attached);
    ASSERT_TRUE(media::set_audio_kind(file.probed, 1, AudioKind::Commentary, language, options));
    ASSERT_TRUE(media::set_subtitle_kind(file.probed, 3, SubtitleKind::Commentary, language, options));
    ASSERT_TRUE(media::set_subtitle_kind(file.probed, -1, SubtitleKind::Sdh, language, options));
    // The choices are made in the mixed order 4, 2, 4, so a list sorted or grouped by track would
    // not pass. The list has to keep the order in which they were made, after the verdicts.
    set_track_choice(file, 4, "name", "Français");
    set_track_choice(file, 2, "superseded", true);
    set_track_choice(file, -1, "name", "attached");
    // No track has index 99, so this choice has nothing to apply to and must be left out.
    set_track_choice(file, 99, "name", "no such track");
    set_track_choice(file, 2, "flag:forced", true);
    set_track_choice(file, 4, "language", "fre");
    retitle_track(file, language, options);
    // Nine changes were made and five remain: the verdicts on 1 and 3, then three choices. Both
    // changes on -1, the name on 99 and the superseded mark on 2 are dropped. Track 2 still lists
    // its forced flag, so only the mark itself is left out, not the track.
    EXPECT_EQ(
        collect_verdict_choices(file),
        (std::vector<TrackField>{{1, "verdict"}, {3, "verdict"}, {4, "name"}, {2, "flag:forced"}, {4, "language"}}));

    // Copied values are not the file's own, whichever step they come from.
    file.track_field_marks = {{1, "verdict"}, {4, "language"}};
    // Marks work on single fields: track 4 loses its language from the list but keeps its name.
    EXPECT_EQ(collect_verdict_choices(file),
              (std::vector<TrackField>{{3, "verdict"}, {4, "name"}, {2, "flag:forced"}}));

    // Detected kinds are not user verdicts, so a freshly planned file has no own changes.
    EXPECT_TRUE(collect_verdict_choices(episode("/show/e02.mkv")).empty());
}

// One row of the copy table. The two change functions each prepare a new episode, then the copy
// runs and check looks at the target.
struct CopyCase {
    std::string title;
    std::function<void(SessionFile&)> change_source;
    std::function<void(SessionFile&)> change_target;
    // Whether an own value of the target is lost. "Theirs" against "Mine" counts, and so does a
    // name dropped by a copied verdict. Equal names do not count, nor does an own language that
    // stays. The number 1 against true counts, since JSON values of different types are unequal.
    bool replaced;
    // The second argument is the target just before the copy, with change_target already applied,
    // so it is not always a fresh episode.
    std::function<void(const SessionFile& target, const SessionFile& untouched)> check;
};

TEST(TrackCopy, a_copy_repeats_the_source_changes_on_the_partner_tracks) {
    const std::vector<CopyCase> cases = {
        {"a name reaches the partner track and is marked as copied",
         [](SessionFile& s) { choose(s, 2, "name", "Mine"); }, [](SessionFile&) {}, false,
         [](const SessionFile& t, const SessionFile&) {
             EXPECT_EQ(plan_of(t, 2).planned_name, "Mine");
             // The mark is what keeps a value from travelling on: without it the next line would
             // find the name among the target's own changes.
             EXPECT_EQ(t.track_field_marks, (std::set<TrackField>{{2, "name"}}));
             EXPECT_TRUE(collect_verdict_choices(t).empty()) << "a copied value is not an own change";
         }},
        {"a different own name on the target is replaced and stops being its own",
         [](SessionFile& s) { choose(s, 2, "name", "Mine"); }, [](SessionFile& t) { choose(t, 2, "name", "Theirs"); },
         true,
         [](const SessionFile& t, const SessionFile&) {
             // Both the stored choice and the plan are checked, because a copy that changed the
             // choice without replanning would leave the old name in planned_name.
             EXPECT_EQ(choice_of(t, 2, "name")->value, "Mine");
             EXPECT_EQ(plan_of(t, 2).planned_name, "Mine");
             EXPECT_TRUE(collect_verdict_choices(t).empty());
         }},
        {"the same own name is not counted as replaced", [](SessionFile& s) { choose(s, 2, "name", "Mine"); },
         [](SessionFile& t) { choose(t, 2, "name", "Mine"); }, false,
         [](const SessionFile& t, const SessionFile&) { EXPECT_EQ(plan_of(t, 2).planned_name, "Mine"); }},
        {"a value of another JSON type counts as different", [](SessionFile& s) { choose(s, 2, "flag:forced", true); },
         [](SessionFile& t) { choose(t, 2, "flag:forced", 1); }, true,
         [](const SessionFile& t, const SessionFile&) { EXPECT_TRUE(plan_of(t, 2).flags.forced); }},
        {"a copied verdict keeps the target's own language and does not count as replacing it",
         [](SessionFile& s) { reclassify(s, 3, SubtitleKind::Commentary); },
         [](SessionFile& t) { choose(t, 3, "language", "ger"); }, false,
         [](const SessionFile& t, const SessionFile&) {
             const auto& track = subtitle_of(t, 3);
             EXPECT_EQ(track.kind, SubtitleKind::Commentary);
             // The copy has the effect of a manual override on the target: full confidence, the
             // earlier kind Sdh kept in first_verdict, and a new last evidence sentence.
             EXPECT_EQ(track.confidence, 1.0);
             ASSERT_TRUE(track.first_verdict);
             EXPECT_EQ(track.first_verdict->kind, SubtitleKind::Sdh);
             EXPECT_EQ(track.evidence.back(), "manually reclassified to commentary via Inspect subtitles");
             EXPECT_EQ(plan_of(t, 3).planned_language, "ger");
             ASSERT_NE(choice_of(t, 3, "language"), nullptr);
             // Only the language is still the target's own. The verdict arrived by copying, so it
             // is marked and left out.
             EXPECT_EQ(collect_verdict_choices(t), (std::vector<TrackField>{{3, "language"}}));
         }},
        {"a copied verdict drops the target's own name on that track",
         [](SessionFile& s) { reclassify(s, 3, SubtitleKind::Commentary); },
         [](SessionFile& t) { choose(t, 3, "name", "Theirs"); }, true,
         [](const SessionFile& t, const SessionFile&) {
             // The own name is removed, not just hidden. Since the source had no name to give, the
             // verdict is the only field marked.
             EXPECT_EQ(choice_of(t, 3, "name"), nullptr);
             EXPECT_EQ(t.track_field_marks, (std::set<TrackField>{{3, "verdict"}}));
         }},
        {"a verdict and then a name on the same track both arrive",
         [](SessionFile& s) {
             // The order matters on the receiving side too. A copied verdict drops the name on its
             // track, so the copy has to apply it before "Director" or the name would be lost.
             reclassify(s, 3, SubtitleKind::Commentary);
             choose(s, 3, "name", "Director");
         },
         [](SessionFile&) {}, false,
         [](const SessionFile& t, const SessionFile&) {
             EXPECT_EQ(subtitle_of(t, 3).kind, SubtitleKind::Commentary);
             EXPECT_EQ(plan_of(t, 3).planned_name, "Director");
         }},
        {"an audio verdict is copied as an audio override",
         [](SessionFile& s) {
             ASSERT_TRUE(media::set_audio_kind(s.probed, 1, AudioKind::Commentary, language, options));
             retitle_track(s, language, options);
         },
         [](SessionFile&) {}, false,
         [](const SessionFile& t, const SessionFile&) {
             const auto& track = t.probed.audio_tracks.front();
             EXPECT_EQ(track.kind, AudioKind::Commentary);
             EXPECT_EQ(track.evidence.back(), "manually overridden to commentary by user");
         }},
        {"a track the user marked superseded on the target receives nothing",
         [](SessionFile& s) { choose(s, 2, "name", "Mine"); }, [](SessionFile& t) { choose(t, 2, "superseded", true); },
         false,
         [](const SessionFile& t, const SessionFile& untouched) {
             // The superseded choice is still there and nothing was added beside it. The expected
             // result is false because no own value was replaced.
             EXPECT_EQ(t.choices, untouched.choices);
             EXPECT_TRUE(t.track_field_marks.empty());
         }},
        {"values the source itself got by copying are not passed on",
         [](SessionFile& s) {
             // The mark must be inserted after choose, which erases the mark for the same field.
             // The other way round, the name would count as the source's own and be copied.
             choose(s, 2, "name", "Copied here");
             s.track_field_marks.insert({2, "name"});
         },
         [](SessionFile&) {}, false,
         [](const SessionFile& t, const SessionFile& untouched) { EXPECT_EQ(t, untouched); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SessionFile source = episode("/show/e01.mkv");
        SessionFile target = episode("/show/e02.mkv");
        c.change_source(source);
        c.change_target(target);
        // Both snapshots are taken after the case's changes, so the comparisons show the effect of
        // the copy alone.
        const SessionFile source_before = source;
        const SessionFile target_before = target;
        EXPECT_EQ(copy(source, target), c.replaced);
        EXPECT_EQ(source, source_before) << "the source never changes";
        c.check(target, target_before);
    }
}

TEST(TrackCopy, tracks_of_a_description_held_a_different_number_of_times_do_not_pair_while_others_do) {
    // The source has three English full subtitles and the target only two, while each has one
    // French track, at index 5 here and 4 in the target.
    SessionFile source = episode(
        "/show/e01.mkv", {made_up_subtitle(2, SubtitleKind::Full), made_up_subtitle(3, SubtitleKind::Full),
                          made_up_subtitle(4, SubtitleKind::Full), made_up_subtitle(5, SubtitleKind::Full, "fre")});
    SessionFile target =
        episode("/show/e02.mkv", {made_up_subtitle(2, SubtitleKind::Full), made_up_subtitle(3, SubtitleKind::Full),
                                  made_up_subtitle(4, SubtitleKind::Full, "fre")});
    const auto pairs = media::match_track_layouts(source.probed, target.probed);
    // Three tracks against two leave no certain partner, so none of the English ones pair, not
    // even those with equal indexes. Audio pairs as {1, 1} and French as {5, 4}. The sets make the
    // order of the pairs irrelevant.
    EXPECT_EQ(std::set(pairs.begin(), pairs.end()), (std::set<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {5, 4}}));

    choose(source, 2, "name", "English one");
    choose(source, 5, "name", "Français");
    const SessionFile before = target;
    // The name on source track 2 has no partner and is passed over without affecting the result.
    // False here means that nothing of the target's own was replaced.
    EXPECT_FALSE(copy_choices_onto(source, target, pairs, language, options));
    EXPECT_EQ(plan_of(target, 4).planned_name, "Français");
    EXPECT_EQ(plan_of(target, 2).planned_name, plan_of(before, 2).planned_name);
    // The mark carries the target's index 4, not the source's 5.
    EXPECT_EQ(target.track_field_marks, (std::set<TrackField>{{4, "name"}}));
}

TEST(TrackCopy, a_dry_run_tells_whether_the_track_list_and_own_changes_would_change_and_touches_nothing) {
    struct Case {
        std::string title;
        std::function<void(SessionFile& source, SessionFile& target)> prepare;
        // The first value tells whether the track list would change, the second whether the list
        // of own changes would.
        CopyOutcome expected;
    };
    const std::vector<Case> cases = {
        {"an untouched target would change",
         [](SessionFile& s, SessionFile&) { choose(s, 2, "name", "Mine"); },
         {true, false}},
        {"a target that already got the name by copying would not",
         [](SessionFile& s, SessionFile& t) {
             choose(s, 2, "name", "Mine");
             // This is a real copy, made so that the dry run meets a target that already has the
             // name. Repeating a name changes nothing, so both answers are no.
             copy(s, t);
         },
         {false, false}},
        {"a target that already got the verdict would, by one more evidence sentence",
         [](SessionFile& s, SessionFile& t) {
             reclassify(s, 3, SubtitleKind::Commentary);
             // Unlike a name, a verdict is not neutral when repeated: each override appends its
             // evidence sentence, so the track list would differ even though the kind stays
             // Commentary.
             copy(s, t);
         },
         {true, false}},
        {"a target with its own other name is listed in both lists",
         [](SessionFile& s, SessionFile& t) {
             choose(s, 2, "name", "Mine");
             choose(t, 2, "name", "Theirs");
         },
         {true, true}},
        {"a target with only its own language on a reclassified track keeps it",
         [](SessionFile& s, SessionFile& t) {
             reclassify(s, 3, SubtitleKind::Commentary);
             // The track list changes through the new kind, but "ger" stays an own change, so the
             // second answer is no.
             choose(t, 3, "language", "ger");
         },
         {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        SessionFile source = episode("/show/e01.mkv");
        SessionFile target = episode("/show/e02.mkv");
        c.prepare(source, target);
        const SessionFile before = target;
        EXPECT_EQ(choices_would_change(source, target, media::match_track_layouts(source.probed, target.probed),
                                       language, options),
                  c.expected);
        // The whole file is compared, so a dry run that left a mark, a choice or a new plan behind
        // would fail.
        EXPECT_EQ(target, before);
    }
}

}  // namespace
}  // namespace qb::session
