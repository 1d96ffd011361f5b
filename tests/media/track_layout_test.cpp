// Track layout matching: equal layouts pair track by track, near misses pair
// nothing.

#include "core/media/track_layout.h"

#include <gtest/gtest.h>

namespace qb::media {
namespace {

// Sets just the fields a layout description is made of, plus the index that ends up in the
// pairing.
AudioTrack audio(std::int64_t index, std::string language, std::string codec, std::int64_t channels,
                 AudioKind kind = AudioKind::Main) {
    AudioTrack track;
    track.track_index = index;
    track.language = std::move(language);
    track.codec = std::move(codec);
    track.channels = channels;
    track.kind = kind;
    return track;
}

// With language and codec left at their defaults, two tracks of one kind have the same
// description, which the tests on repeated tracks depend on.
SubtitleTrack subtitle(std::int64_t index, SubtitleKind kind, std::string language = "eng",
                       std::string codec = "SubRip/SRT") {
    SubtitleTrack track;
    track.track_index = index;
    track.kind = kind;
    track.language = std::move(language);
    track.codec = std::move(codec);
    return track;
}

// The lists keep the order given, and that order counts as the file order when a description is
// repeated.
ProbedFile file_of(std::vector<AudioTrack> audio_tracks, std::vector<SubtitleTrack> subtitle_tracks) {
    ProbedFile file;
    file.audio_tracks = std::move(audio_tracks);
    file.subtitle_tracks = std::move(subtitle_tracks);
    return file;
}

TEST(TrackLayout, equal_layouts_pair_by_description_whatever_the_indices_and_order) {
    const ProbedFile source =
        file_of({audio(1, "eng", "E-AC-3", 6)}, {subtitle(2, SubtitleKind::Full), subtitle(3, SubtitleKind::Sdh)});
    // The target lists its SDH track first, so pairing by position would join 2 with 12. The kind
    // decides instead: full 2 goes with 11 and SDH 3 with 12.
    const ProbedFile target =
        file_of({audio(10, "eng", "E-AC-3", 6)}, {subtitle(12, SubtitleKind::Sdh), subtitle(11, SubtitleKind::Full)});
    // Keys ascend: audio, then subtitle "full" before "sdh".
    EXPECT_EQ(match_track_layouts(source, target), (TrackPairing{{1, 10}, {2, 11}, {3, 12}}));
}

TEST(TrackLayout, languages_and_codecs_are_folded_but_codecs_are_not_trimmed) {
    struct Case {
        const char* what;
        std::string source_language, source_codec, target_language, target_codec;
        bool pairs;
    };
    // A language is trimmed and lower-cased, a codec only lower-cased: " eng " becomes "eng", but
    // "aac " keeps its blank and misses "aac". Trimming also covers the no-break space U+00A0 and
    // the ideographic space U+3000. Lower-casing stops at ASCII, so U+00C9 and U+00E9 remain two
    // different letters.
    const std::vector<Case> cases = {
        {"upper-case language", "ENG", "aac", "eng", "aac", true},
        {"language with blanks", " eng ", "aac", "eng", "aac", true},
        {"language with a no-break space", "\u00a0eng\u3000", "aac", "eng", "aac", true},
        {"upper-case codec", "eng", "AAC", "eng", "aac", true},
        {"codec with a blank", "eng", "aac ", "eng", "aac", false},
        {"other language", "eng", "aac", "fre", "aac", false},
        {"other codec", "eng", "aac", "eng", "ac3", false},
        {"non-ASCII letters are not folded", "\u00c9ng", "aac", "\u00e9ng", "aac", false},
    };
    for (const Case& c : cases) {
        // Each side has a single track and the channels agree, so language and codec alone decide
        // whether 1 pairs with 5.
        const ProbedFile source = file_of({audio(1, c.source_language, c.source_codec, 2)}, {});
        const ProbedFile target = file_of({audio(5, c.target_language, c.target_codec, 2)}, {});
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        EXPECT_EQ(match_track_layouts(source, target), (c.pairs ? TrackPairing{{1, 5}} : TrackPairing{})) << c.what;
    }
}

TEST(TrackLayout, near_misses_pair_nothing) {
    struct Case {
        const char* what;
        ProbedFile target;
    };
    // Every target below holds one track that differs from its counterpart here in a single
    // property. The other track type is left out of it, so no second pair can hide a wrong match.
    const ProbedFile source = file_of({audio(1, "eng", "aac", 2)}, {subtitle(2, SubtitleKind::Full)});
    SubtitleTrack duplicate = subtitle(8, SubtitleKind::Full);
    // Kind, language and codec equal those of the source subtitle. That the field is set is enough
    // to make the description different; no track 7 is in the target.
    duplicate.duplicate_of = 7;
    const std::vector<Case> cases = {
        {"channels 6 instead of 2", file_of({audio(5, "eng", "aac", 6)}, {})},
        {"alternate instead of main", file_of({audio(5, "eng", "aac", 2, AudioKind::Alternate)}, {})},
        {"sdh instead of full", file_of({}, {subtitle(8, SubtitleKind::Sdh)})},
        {"a duplicate instead of a plain copy", file_of({}, {duplicate})},
        {"another subtitle codec", file_of({}, {subtitle(8, SubtitleKind::Full, "eng", "HDMV PGS")})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(match_track_layouts(source, c.target), TrackPairing{}) << c.what;
    }
}

TEST(TrackLayout, a_description_held_a_different_number_of_times_pairs_nothing_but_others_still_pair) {
    // The full subtitle occurs twice here and once in the target, so none of the three is paired,
    // not even the first with the first. The audio description occurs once on each side and still
    // gives 1 to 4. The second check swaps the files, since the rule must hold whichever side has
    // more.
    const ProbedFile source =
        file_of({audio(1, "eng", "aac", 2)}, {subtitle(2, SubtitleKind::Full), subtitle(3, SubtitleKind::Full)});
    const ProbedFile target = file_of({audio(4, "eng", "aac", 2)}, {subtitle(5, SubtitleKind::Full)});
    EXPECT_EQ(match_track_layouts(source, target), (TrackPairing{{1, 4}}));
    EXPECT_EQ(match_track_layouts(target, source), (TrackPairing{{4, 1}}));
}

TEST(TrackLayout, repeated_descriptions_pair_in_file_order) {
    const ProbedFile source = file_of({}, {subtitle(2, SubtitleKind::Full), subtitle(3, SubtitleKind::Full)});
    // The indices run backwards on purpose. Position in the list decides, so 2 goes with 9 and 3
    // with 4; sorting by index would have swapped them.
    const ProbedFile target = file_of({}, {subtitle(9, SubtitleKind::Full), subtitle(4, SubtitleKind::Full)});
    EXPECT_EQ(match_track_layouts(source, target), (TrackPairing{{2, 9}, {3, 4}}));
}

TEST(TrackLayout, an_override_never_changes_the_layout) {
    SubtitleTrack overridden = subtitle(2, SubtitleKind::Sdh);
    // The description takes its kind from the first verdict when there is one. This track is now
    // SDH but was first judged full, so it pairs with the full track 7 and leaves the SDH track 8
    // alone.
    overridden.first_verdict = SubtitleFirstVerdict{.confidence = 0.8, .evidence_count = 1, .kind = SubtitleKind::Full};
    AudioTrack overridden_audio = audio(1, "eng", "aac", 2, AudioKind::Commentary);
    // In the same way the audio track, now commentary, is still described as main and pairs with
    // 6.
    overridden_audio.first_verdict = AudioFirstVerdict{.confidence = 0.5, .evidence_count = 0, .kind = AudioKind::Main};
    const ProbedFile source = file_of({overridden_audio}, {overridden});
    const ProbedFile target =
        file_of({audio(6, "eng", "aac", 2)}, {subtitle(7, SubtitleKind::Full), subtitle(8, SubtitleKind::Sdh)});
    EXPECT_EQ(match_track_layouts(source, target), (TrackPairing{{1, 6}, {2, 7}}));
}

TEST(TrackLayout, duplicates_pair_only_with_duplicates) {
    SubtitleTrack source_duplicate = subtitle(3, SubtitleKind::Full);
    source_duplicate.duplicate_of = 2;
    SubtitleTrack target_duplicate = subtitle(13, SubtitleKind::Full);
    target_duplicate.duplicate_of = 12;
    const ProbedFile source = file_of({}, {subtitle(2, SubtitleKind::Full), source_duplicate});
    // The duplicate comes first here. If the mark were no part of the description, both tracks
    // would share one and pair in file order, giving 2 to 13. With it, 2 finds the plain copy 12
    // and 3 the duplicate 13.
    const ProbedFile target = file_of({}, {target_duplicate, subtitle(12, SubtitleKind::Full)});
    EXPECT_EQ(match_track_layouts(source, target), (TrackPairing{{2, 12}, {3, 13}}));
}

TEST(TrackLayout, attached_subtitle_files_are_left_out) {
    // Language, codec and kind equal those of the plain track below, so an attached file that was
    // not left out would show up as a pair with -1 in it.
    SubtitleTrack attached = subtitle(-1, SubtitleKind::Full);
    attached.is_external = true;
    const ProbedFile only_attached = file_of({}, {attached});
    EXPECT_TRUE(track_layout_signature(only_attached).empty());
    const ProbedFile plain = file_of({}, {subtitle(3, SubtitleKind::Full)});
    EXPECT_EQ(match_track_layouts(only_attached, plain), TrackPairing{});
    EXPECT_EQ(match_track_layouts(plain, only_attached), TrackPairing{});
    // Two files without tracks have equal layouts and still give an empty pairing.
    EXPECT_EQ(match_track_layouts(file_of({}, {}), file_of({}, {})), TrackPairing{});
}

TEST(TrackLayout, the_signature_holds_each_description_with_its_tracks) {
    const ProbedFile file =
        file_of({audio(1, "ENG", "AAC", 2), audio(4, "eng", "aac", 2)}, {subtitle(2, SubtitleKind::Unknown, "und")});
    const TrackLayout layout = track_layout_signature(file);
    // The entries are reached through begin() and next() below, which need both to exist.
    ASSERT_EQ(layout.size(), 2u);
    // Audio sorts before subtitles, so it is the first entry. "ENG" with "AAC" and "eng" with
    // "aac" fold into one key, which therefore holds both indices, 1 and 4, in file order.
    const auto& [audio_key, audio_tracks] = *layout.begin();
    EXPECT_EQ(audio_key, (LayoutKey{.track_type = "audio",
                                    .language = "eng",
                                    .codec = "aac",
                                    .channels = 2,
                                    .kind = "main",
                                    .is_duplicate = false}));
    EXPECT_EQ(audio_tracks, (std::vector<std::int64_t>{1, 4}));
    const auto& [subtitle_key, subtitle_tracks] = *std::next(layout.begin());
    // Subtitles have no channels, so the key holds 0 for them. An unknown kind and the language
    // "und" are described like any other and not skipped.
    EXPECT_EQ(subtitle_key, (LayoutKey{.track_type = "subtitle",
                                       .language = "und",
                                       .codec = "subrip/srt",
                                       .channels = 0,
                                       .kind = "unknown",
                                       .is_duplicate = false}));
    EXPECT_EQ(subtitle_tracks, (std::vector<std::int64_t>{2}));
}

}  // namespace
}  // namespace qb::media
