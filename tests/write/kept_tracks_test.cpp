// What a write of a file's plan leaves out of what the user set, in the
// words the apply result gives.

#include "core/write/kept_tracks.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/edits/edit_tracks.h"

namespace qb::write {
namespace {

using namespace edits::test_tracks;
using Texts = std::vector<std::string>;

// Keeps the order of the edits, which the tests compare along with the words.
Texts texts_of(const std::vector<UnwrittenEdit>& edits) {
    Texts texts;
    for (const auto& edit : edits) texts.push_back(edit.text);
    return texts;
}

// Filters the tracks first, then compares what is kept with the full list to find the edits that
// are lost. Both steps must get the same tracks and attached files.
Texts unwritten_texts(const std::vector<media::TrackAnalysis>& tracks,
                      const std::vector<session::ExternalSubtitle>& attached = {}) {
    return texts_of(unwritten_edits(filter_kept_tracks(tracks, attached), tracks, attached));
}

// `own` marks what the user set, and only that is reported: a removed track named "SDH" with
// nothing marked gives no text. A pending track stays in the file even if marked to go, so its
// name is not lost. A commentary flag that caused the removal is not listed either.
TEST(UnwrittenEdits, only_the_user_s_edits_of_tracks_that_leave_the_file_are_listed) {
    const media::OwnEdits name_only{.name = true};
    // When several edits are lost, the language comes before the flags. A flag the user turned off
    // counts like one turned on, as Hearing Impaired shows in the track with two flags.
    struct Case {
        const char* what;
        media::TrackAnalysis track;
        Texts expected;
    };
    // clang-format off
    const Case cases[] = {
        {"kept",                     subtitle(3, 1, {.name = "Signs", .own = name_only}),                             {}},
        {"waiting, marked to go",    subtitle(3, 1, {.name = "Signs", .remove = true, .pending = true, .own = name_only}), {}},
        {"removed, nothing set",     subtitle(3, 1, {.name = "SDH", .remove = true}),                                 {}},
        {"removed, name set",        subtitle(3, 1, {.name = "Signs", .remove = true, .own = name_only}),
         {"Track 3: the name \u201cSigns\u201d isn\u2019t written, because the track is removed."}},
        {"removed, name cleared",    audio(1, 1, {.name = "", .remove = true, .own = name_only}),
         {"Track 1: the cleared name isn\u2019t written, because the track is removed."}},
        {"removed, language and flags set",
         subtitle(5, 2, {.language = "fre", .flags = {.forced = true, .hearing_impaired = false}, .remove = true,
                         .own = {.language = true, .flags = {.forced = true, .hearing_impaired = true}}}),
         {"Track 5: the language French isn\u2019t written, because the track is removed.",
          "Track 5: the Forced flag isn\u2019t written, because the track is removed.",
          "Track 5: the Hearing Impaired flag isn\u2019t written, because the track is removed."}},
        {"removed by its commentary flag",
         audio(2, 2, {.flags = {.commentary = true}, .remove = true, .own = {.flags = {.commentary = true}}}),  {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // Each track is tried alone, so no other track can add a text.
        EXPECT_EQ(unwritten_texts({c.track}), c.expected) << c.what;
    }
}

TEST(UnwrittenEdits, attached_files_held_back_or_copies_written_in_a_track_s_place_are_said) {
    // Track 3 is a picture track replaced by its text copy, track -1: planned
    // to go while the copy is written (session::reapply_track_choices).
    const auto replaced = subtitle(3, 1, {.name = "Mine", .remove = true, .own = {.name = true}});
    // The same track and name without the removal: the name is written after all, so it must not
    // be reported.
    const auto restored = subtitle(3, 1, {.name = "Mine", .own = {.name = true}});
    // `track_index` ties a file to the track with that number, and `replaces` names the track
    // whose place it takes. Only the first file replaces one; the second is simply added. The
    // texts show the file name without its folder.
    const std::vector<session::ExternalSubtitle> attached = {
        {.path = "/films/Heat.en.srt", .track_index = -1, .owned = true, .replaces = 3},
        {.path = "/films/Heat.fr.srt", .track_index = -2},
    };
    // Gives the state of all three tracks together, since whether the picture track's name is lost
    // depends on what happens to its copy.
    struct Case {
        const char* what;
        media::TrackAnalysis picture;
        media::TrackAnalysis copy;
        media::TrackAnalysis french;
        Texts expected;
    };
    // clang-format off
    const Case cases[] = {
        {"both written",
         replaced, subtitle(-1, 0, {}), subtitle(-2, 0, {}),
         {"Track 3: the name \u201cMine\u201d isn\u2019t written, because its copy takes its place."}},
        // The copy waits, so the picture track stays in the file after all.
        {"the copy waits",
         restored, subtitle(-1, 0, {.pending = true}), subtitle(-2, 0, {}),
         {"The subtitle file \u201cHeat.en.srt\u201d isn\u2019t added, because it waits for Keep or Remove."}},
        {"the other file is removed with a name of the user's",
         replaced, subtitle(-1, 0, {}), subtitle(-2, 0, {.name = "Fr", .remove = true, .own = {.name = true}}),
         {"Track 3: the name \u201cMine\u201d isn\u2019t written, because its copy takes its place.",
          "The subtitle file \u201cHeat.fr.srt\u201d: the name \u201cFr\u201d isn\u2019t written, because the track is removed."}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The picture track comes first, and the expected texts follow that order: track 3, then
        // the subtitle file.
        EXPECT_EQ(unwritten_texts({c.picture, c.copy, c.french}, attached), c.expected) << c.what;
    }
}

}  // namespace
}  // namespace qb::write
