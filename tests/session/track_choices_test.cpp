// Per-track choices laid over a file's plan, and the track list the track
// commands answer with.

#include "core/session/track_choices.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/track_view.h"
#include "tests/commands/made_up_tracks.h"

namespace qb::session {
namespace {

using media::SubtitleKind;

using test::made_up_subtitle;

// User edits must outlive the plan they were made on, so they are kept as an ordered list of
// choices that retitle_track lays over the plan it builds. The tests edit a plan entry directly
// with set_track_text_field, record the edit with set_track_choice, or do both, then read the plan
// or the view made from it. The shared file has main audio 1, subtitles 2 and 3, and French
// subtitle 4, which the plan removes because the user keeps English. It is planned once before it
// is returned, so a test has entries to edit from the start.
SessionFile file_with_subtitles() {
    media::AudioTrack audio;
    audio.track_index = 1;
    audio.kind = media::AudioKind::Main;
    audio.language = "eng";
    audio.confidence = 0.9;
    audio.codec = "AAC";
    SessionFile file;
    file.probed.path = "/videos/film.mkv";
    file.probed.audio_tracks = {audio};
    file.probed.subtitle_tracks = {made_up_subtitle(2, SubtitleKind::Full), made_up_subtitle(3, SubtitleKind::Sdh),
                                   made_up_subtitle(4, SubtitleKind::Full, "fre")};
    file.still_scanning = false;
    retitle_track(file, "eng", {});
    return file;
}

// The result refers into the file's plan, so fetch it again after retitle_track instead of keeping
// it.
media::TrackAnalysis& plan_of(SessionFile& file, std::int64_t index) {
    for (auto& analysis : file.tracks) {
        if (planned_track_index(analysis) == index) return analysis;
    }
    // A wrong index ends the test here, as there is no entry to refer to.
    throw std::logic_error("no plan entry");
}

// Keys come in stored order with the values left out, so a comparison checks order and duplicates
// alone.
std::vector<std::pair<std::int64_t, std::string>> choice_keys(const SessionFile& file) {
    std::vector<std::pair<std::int64_t, std::string>> keys;
    for (const auto& choice : file.choices) keys.emplace_back(choice.track_index, choice.name);
    return keys;
}

TEST(TrackChoices, setting_a_pair_again_moves_it_to_the_end_with_the_new_value) {
    SessionFile file = file_with_subtitles();
    set_track_choice(file, 2, "name", "First");
    set_track_choice(file, 1, "action", true);
    EXPECT_EQ(choice_keys(file), (std::vector<std::pair<std::int64_t, std::string>>{{2, "name"}, {1, "action"}}));
    // Track and field name together form the key. The old {2, name} is dropped and the new one
    // added at the back, which matters because later choices win when they are laid over a plan.
    set_track_choice(file, 2, "name", "Second");
    EXPECT_EQ(choice_keys(file), (std::vector<std::pair<std::int64_t, std::string>>{{1, "action"}, {2, "name"}}));
    EXPECT_EQ(file.choices.back().value, "Second");
}

// One edit and its outcome; the error is compared as the full text.
struct FieldCase {
    std::string name;
    nlohmann::json value;
    std::string error;  // empty: accepted
};

TEST(TrackChoices, each_field_changes_its_own_part_of_the_plan_or_nothing) {
    const std::vector<FieldCase> cases = {
        {"name", "Signs", ""},
        {"name", nullptr, ""},
        {"action", true, ""},
        {"action", "remove", ""},
        {"language", "ger", ""},
        {"language", "ENG", "unknown language code \"ENG\""},
        {"language", 5, "language value must be a string"},
        {"flag:forced", true, ""},
        {"flag:flag:forced", true, ""},
        {"flag:commentary", true, ""},
        {"flag:x", true, "unknown field \"flag:x\""},
        {"flag:", true, "unknown field \"flag:\""},
        {"superseded", false, ""},
        {"verdict", "sdh", "unknown field \"verdict\""},
        {"Name", "x", "unknown field \"Name\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " = " + c.value.dump());
        SessionFile file = file_with_subtitles();
        media::TrackAnalysis& analysis = plan_of(file, 2);
        // Starting from pending shows which edits settle the track: the action and the replacement
        // clear the mark, while names, languages and flags leave it.
        analysis.pending = true;
        const media::TrackAnalysis before = analysis;
        auto result = set_track_text_field(analysis, c.name, c.value);
        if (!c.error.empty()) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.error);
            // Comparing the whole entry catches an edit that was refused after changing part of
            // it.
            EXPECT_EQ(analysis, before);
            continue;
        }
        ASSERT_TRUE(result) << result.error();
        // The expectation starts as a copy of the old entry, so a change to a part not set below
        // fails the comparison.
        media::TrackAnalysis expected = before;
        // Each field but the action and the replacement is marked as the
        // user's own, for a write to carry even while the track waits.
        if (c.name == "name") {
            // A null name is accepted as an empty one and still counts as the user's edit.
            expected.planned_name = c.value.is_string() ? c.value.get<std::string>() : "";
            expected.own_edits.name = true;
        }
        // Only the boolean true removes. The text "remove" is accepted but acts like false, so the
        // track is kept and no longer pending. The comma keeps both assignments under the
        // condition.
        if (c.name == "action") expected.remove = c.value.is_boolean() && c.value.get<bool>(), expected.pending = false;
        if (c.name == "language")
            expected.planned_language = c.value.get<std::string>(), expected.own_edits.language = true;
        // This matches "flag:forced" and "flag:flag:forced" alike, since a repeated prefix reaches
        // the same flag.
        if (c.name.ends_with("forced")) expected.flags.forced = true, expected.own_edits.flags.forced = true;
        if (c.name == "flag:commentary") {
            // The flag removes the track as well, yet leaves it pending, unlike the "action"
            // field.
            expected.flags.commentary = expected.own_edits.flags.commentary = true;
            expected.remove = true;
        }
        // The case passes false and the track is still removed: the value is not looked at.
        if (c.name == "superseded") expected.remove = true, expected.pending = false;
        EXPECT_EQ(analysis, expected);
    }
}

TEST(TrackChoices, the_commentary_flag_decides_removal_both_ways) {
    SessionFile file = file_with_subtitles();
    media::TrackAnalysis& analysis = plan_of(file, 2);
    ASSERT_FALSE(analysis.remove);
    ASSERT_TRUE(set_track_text_field(analysis, "flag:commentary", true));
    EXPECT_TRUE(analysis.flags.commentary);
    EXPECT_TRUE(analysis.remove);
    // Clearing the flag sets removal back to false; it doesn't leave the true that setting it
    // wrote.
    ASSERT_TRUE(set_track_text_field(analysis, "flag:commentary", false));
    EXPECT_FALSE(analysis.flags.commentary);
    EXPECT_FALSE(analysis.remove);
}

TEST(TrackChoices, a_new_plan_keeps_every_choice_and_skips_those_that_fail) {
    SessionFile file = file_with_subtitles();
    set_track_choice(file, 2, "name", "Mine");
    set_track_choice(file, 4, "action", false);
    // set_track_choice stores a choice without checking it. Whether the field, track and value are
    // usable is decided when a plan is overlaid.
    set_track_choice(file, 3, "verdict", "sdh");   // not a field: skipped
    set_track_choice(file, 99, "name", "gone");    // no such track: skipped
    set_track_choice(file, 2, "language", "ENG");  // refused: skipped
    retitle_track(file, "eng", {});
    EXPECT_EQ(plan_of(file, 2).planned_name, "Mine");
    // The refused code leaves no planned language, and the name chosen for the same track still
    // applies.
    EXPECT_FALSE(plan_of(file, 2).planned_language);
    // The plan alone would remove this French track; the stored "action" false overrides that and
    // settles it.
    EXPECT_FALSE(plan_of(file, 4).remove);
    EXPECT_FALSE(plan_of(file, 4).pending);
}

TEST(TrackChoices, a_superseded_track_is_removed_never_default_and_not_pending) {
    SessionFile file = file_with_subtitles();
    // Track 2 has to be the default beforehand, or losing that flag would prove nothing.
    ASSERT_TRUE(plan_of(file, 2).flags.is_default);
    set_track_choice(file, 2, "superseded", false);  // only the name counts
    retitle_track(file, "eng", {});
    EXPECT_TRUE(plan_of(file, 2).remove);
    EXPECT_FALSE(plan_of(file, 2).pending);
    EXPECT_FALSE(plan_of(file, 2).flags.is_default);
    // A later "action" false wins over the earlier "superseded".
    set_track_choice(file, 2, "action", false);
    retitle_track(file, "eng", {});
    EXPECT_FALSE(plan_of(file, 2).remove);
}

TEST(TrackChoices, the_track_list_marks_replaced_and_converted_tracks_only) {
    SessionFile file = file_with_subtitles();
    const nlohmann::json plain = session_tracks_view(file);
    ASSERT_EQ(plain.size(), 4u);
    // Rows follow the order of the plan, so the same index serves both. Without replacements a row
    // is exactly the plain track view, with no added keys.
    for (std::size_t i = 0; i < file.tracks.size(); ++i) {
        EXPECT_EQ(plain[i], nlohmann::json(media::track_view(file.tracks[i])));
    }

    // An attached file has a negative index, which keeps it apart from the container's own tracks.
    file.probed.subtitle_tracks.push_back(made_up_subtitle(-1, SubtitleKind::Full));
    file.probed.subtitle_tracks.back().is_external = true;
    set_track_choice(file, 3, "superseded", true);
    // The key is the copy's index and the value is the track it was made from, so the mark shows
    // on the row of -1.
    file.converted_from[-1] = 3;
    retitle_track(file, "eng", {});
    const nlohmann::json views = session_tracks_view(file);
    ASSERT_EQ(views.size(), 5u);
    for (const auto& view : views) {
        const auto index = view["track_index"].get<std::int64_t>();
        EXPECT_EQ(view.contains("replaced"), index == 3) << view.dump();
        EXPECT_EQ(view.contains("converted_from"), index == -1) << view.dump();
    }
    // Rows run 1, 2, 3, 4, -1, so position 2 is track 3 and position 4 is the attached copy.
    EXPECT_EQ(views[2]["replaced"], true);
    EXPECT_EQ(views[4]["converted_from"], 3);
}

TEST(TrackChoices, the_track_list_says_what_the_user_set_and_what_no_write_will_carry) {
    // Track 2 is kept, 3 waits for a decision on its removal, 4 is removed.
    SessionFile file = file_with_subtitles();
    set_track_choice(file, 3, "action", true);
    retitle_track(file, "eng", {});
    // Pending is set by hand after planning. Another retitle_track would build the entry anew and
    // lose it, so the loop below edits the plan in place.
    plan_of(file, 3).pending = true;
    struct Case {
        std::int64_t track;
        const char* field;
        nlohmann::json value;
        nlohmann::json own;        // null: no "own_edits" key
        nlohmann::json unwritten;  // null: no "unwritten_edits" key
    };
    using J = nlohmann::json;
    // clang-format off
    const Case cases[] = {
        {2, "name",            "Signs", J{"name"},                                      nullptr},
        {2, "flag:forced",     false,   J{"name", "flag:forced"},                       nullptr},
        {3, "language",        "ger",   J{"language"},                                  nullptr},
        {4, "name",            "",      J{"name"},                                      J{"name"}},
        {4, "flag:original",   true,    J{"name", "flag:original"},                     J{"name", "flag:original"}},
        {4, "language",        "fre",   J{"name", "language", "flag:original"},         J{"name", "language", "flag:original"}},
        // Setting the commentary flag is what removes a track: nothing
        // more is left out for it.
        {2, "flag:commentary", true,    J{"name", "flag:commentary", "flag:forced"},    J{"name", "flag:forced"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The cases share one file and their edits add up: by the last row track 2 already carries
        // a name and a forced flag, and setting the commentary flag leaves those two unwritten.
        SCOPED_TRACE(std::to_string(c.track) + " " + c.field);
        // The direct edit marks the current plan. The recorded choice is what lets the fresh plan
        // after the loop carry the same marks.
        ASSERT_TRUE(set_track_text_field(plan_of(file, c.track), c.field, c.value));
        set_track_choice(file, c.track, c.field, c.value);
        const nlohmann::json views = session_tracks_view(file);
        for (const auto& view : views) {
            if (view["track_index"] != c.track) continue;
            // A missing key reads as null, which is how the table says that nothing is listed. The
            // names come in a fixed order, not the order of editing, and a forced flag set to
            // false is listed too.
            EXPECT_EQ(view.value("own_edits", J()), c.own) << view.dump();
            // Edits are unwritten when the track is removed and not pending. Track 3 is removed
            // but waiting, so its language isn't listed; track 4 is removed outright, so its edits
            // are.
            EXPECT_EQ(view.value("unwritten_edits", J()), c.unwritten) << view.dump();
        }
    }
    // A fresh plan knows nothing of the user; the choices mark it again.
    retitle_track(file, "eng", {});
    // Position 3 is track 4, whose three choices were laid over again. Position 0 is the audio
    // track, which has none.
    EXPECT_EQ(J(session_tracks_view(file))[3].value("unwritten_edits", J()), (J{"name", "language", "flag:original"}));
    EXPECT_FALSE(J(session_tracks_view(file))[0].contains("own_edits"));
}

TEST(TrackChoices, a_replaced_track_s_edits_are_unwritten_only_while_its_copy_is_written) {
    // Track 3 named by the user, then replaced by its copy, track -1.
    SessionFile file = file_with_subtitles();
    file.probed.subtitle_tracks.push_back(made_up_subtitle(-1, SubtitleKind::Sdh));
    file.probed.subtitle_tracks.back().is_external = true;
    // The replaces field ties copy -1 to track 3, so the decision on the copy can settle whether
    // track 3 goes.
    file.external_subtitles = {{.path = "/tmp/quillbarrow_copy.srt", .track_index = -1, .owned = true, .replaces = 3}};
    set_track_choice(file, 3, "name", "Mine");
    set_track_choice(file, 3, "superseded", true);
    const auto unwritten_of_track_3 = [&] {
        // Planning again on each call brings in the choice just made on the copy.
        retitle_track(file, "eng", {});
        for (const auto& view : nlohmann::json(session_tracks_view(file))) {
            if (view["track_index"] == 3) return view.value("unwritten_edits", nlohmann::json());
        }
        // A distinct text keeps a lost row from passing as null, which one case expects.
        return nlohmann::json("no track 3");
    };
    struct Case {
        const char* copy_action;  // the choice on the copy; null for none
        nlohmann::json expected;
    };
    const Case cases[] = {
        {nullptr, nlohmann::json{"name"}},
        {"remove", nullptr},  // the copy is not written: track 3 stays, named
        {"keep", nlohmann::json{"name"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copy_action ? c.copy_action : "none");
        // Choices carry over between cases. "keep" records false for the pair that "remove" set to
        // true and so takes its place.
        if (c.copy_action) set_track_choice(file, -1, "action", std::string(c.copy_action) == "remove");
        EXPECT_EQ(unwritten_of_track_3(), c.expected);
    }
    EXPECT_TRUE(plan_of(file, 3).remove);
}

// What a write holds of a track and the copy that replaced it: the copy when
// it is written, else the track as its own decision has it; neither only
// when the track goes anyway (a language the user doesn't keep).
TEST(TrackChoices, a_replaced_track_goes_only_while_its_copy_is_written) {
    struct Case {
        const char* name;
        std::int64_t original;    // 2: kept; 4: French, removed by the plan; 5: waits for the user
        const char* copy_choice;  // "keep", "remove" or null
        bool action_after;        // the user keeps the original after replacing it
        bool original_written;
        bool copy_written;
        bool written_without_copy;  // the original, by its own decision
    };
    // clang-format off
    const Case cases[] = {
        {"kept track, copy kept",                        2, nullptr,  false, false, true,  true},
        {"kept track, copy removed by the user",         2, "remove", false, true,  false, true},
        {"removed track, copy removed by the plan",      4, nullptr,  false, false, false, false},
        {"removed track, copy kept by the user",         4, "keep",   false, false, true,  false},
        {"removed track kept by the user afterwards",    4, nullptr,  true,  true,  false, true},
        {"waiting track, copy waiting too",              5, nullptr,  false, true,  false, true},
        {"waiting track, copy kept",                     5, "keep",   false, false, true,  true},
    };
    // clang-format on
    // A track of the file stays while it waits; an attached file is added
    // only once kept.
    const auto written = [](const media::TrackAnalysis& entry) {
        // Take an entry that is both removed and pending: as a track of the file it is written, as
        // an attached file it is not. That is why the waiting track with a waiting copy keeps the
        // original.
        return planned_track_index(entry) < 0 ? !entry.remove && !entry.pending : !entry.remove || entry.pending;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFile file = file_with_subtitles();
        file.probed.subtitle_tracks.push_back(made_up_subtitle(5, SubtitleKind::Full));
        // The low confidence makes the plan leave track 5 for the user to decide.
        file.probed.subtitle_tracks.back().confidence = 0.3;
        // The track is taken by value because the push_back below may move the list's elements,
        // which would leave a pointer into it dangling.
        const media::SubtitleTrack original = *media::find_subtitle_track(file.probed, c.original);
        // The copy keeps the original's language and confidence, so the plan judges both alike: a
        // French copy is removed and a doubtful one waits, unless the user chooses otherwise.
        media::SubtitleTrack copy = original;
        copy.track_index = -1;
        copy.is_external = true;
        file.probed.subtitle_tracks.push_back(copy);
        file.external_subtitles = {
            {.path = "/tmp/quillbarrow_copy.srt", .track_index = -1, .owned = true, .replaces = c.original}};
        set_track_choice(file, c.original, "superseded", true);
        if (c.copy_choice) set_track_choice(file, -1, "action", std::string(c.copy_choice) == "remove");
        // This has to come after "superseded", as the later choice decides.
        if (c.action_after) set_track_choice(file, c.original, "action", false);
        retitle_track(file, "eng", {});
        EXPECT_EQ(written(plan_of(file, c.original)), c.original_written);
        EXPECT_EQ(written(plan_of(file, -1)), c.copy_written);

        // The track list says the same; removing the copy later, laid over
        // without a fresh plan, gives the track its own decision back.
        for (const auto& view : nlohmann::json(session_tracks_view(file))) {
            if (view["track_index"] != c.original) continue;
            // The link is reported even in rows where the original is the one written; whether the
            // copy takes its place is the separate key below.
            EXPECT_EQ(view.value("replaced", false), true);
            EXPECT_EQ(view.value("replacement_written", false), c.copy_written && !c.action_after) << view.dump();
        }
        ASSERT_TRUE(set_track_text_field(plan_of(file, -1), "action", true));
        set_track_choice(file, -1, "action", true);
        // This works on the existing plan, so it has to take back the removal that "superseded"
        // caused there.
        reapply_track_choices(file);
        EXPECT_FALSE(written(plan_of(file, -1)));
        // Track 4 falls back to being removed as French, unless the user kept it. Track 2 is kept
        // again, and track 5 returns to waiting and so is written.
        EXPECT_EQ(written(plan_of(file, c.original)), c.written_without_copy) << "copy removed later";
    }
}

TEST(TrackChoices, clearing_and_forgetting_keep_language_and_superseded) {
    SessionFile file = file_with_subtitles();
    for (const char* name : {"name", "language", "action", "flag:forced", "superseded"}) {
        // The value true is no valid language, but it is stored all the same, and only the keys
        // are compared below.
        set_track_choice(file, 2, name, true);
        file.track_field_marks.insert({2, name});
    }
    // A second track with the same field name shows that both calls are limited to the track they
    // are given.
    set_track_choice(file, 3, "name", "other track");
    file.track_field_marks.insert({3, "name"});
    clear_track_choices(file, 2);
    forget_copied_choices(file, 2);
    EXPECT_EQ(choice_keys(file),
              (std::vector<std::pair<std::int64_t, std::string>>{{2, "language"}, {2, "superseded"}, {3, "name"}}));
    // The marks keep less than the choices do: for track 2 "superseded" is gone here and
    // "language" alone remains.
    EXPECT_EQ(file.track_field_marks, (std::set<std::pair<std::int64_t, std::string>>{{2, "language"}, {3, "name"}}));
}

TEST(TrackChoices, paths_are_found_byte_for_byte) {
    SessionFiles files;
    files["/videos/Film.mkv"] = file_with_subtitles();
    EXPECT_NE(find_session_file(files, "/videos/Film.mkv"), nullptr);
    // Case, doubled slashes and backslashes are not evened out, even where the system would open
    // the same file, so callers must pass the exact text used as the key.
    EXPECT_EQ(find_session_file(files, "/videos/film.mkv"), nullptr);
    EXPECT_EQ(find_session_file(files, "/videos//Film.mkv"), nullptr);
    EXPECT_EQ(find_session_file(files, "\\videos\\Film.mkv"), nullptr);
}

}  // namespace
}  // namespace qb::session
