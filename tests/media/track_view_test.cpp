// The JSON of planned tracks, tracks still being classified and failed files:
// exact texts with their key order and nulls.

#include "core/media/track_view.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "core/support/json_writer.h"

namespace qb::media {
namespace {

// Two builders fill a TrackAnalysis with known values, one holding an AudioTrack and the other a
// SubtitleTrack, and the tests turn them into JSON through track_view and scanning_track_view. Two
// tests compare the whole text of a view; the later ones take a fresh analysis, overwrite a few
// fields and look at just the keys that depend on them. Nothing is shared between tests, so their
// order does not matter. The builders are shared, though: a changed value there alters the
// expected texts and the premises of several tests at once.
TrackAnalysis audio_analysis() {
    AudioTrack track;
    track.codec = "E-AC-3";
    track.language = "eng";
    track.name = "Surround";
    track.channel_layout = "5.1(side)";
    track.channels = 6;
    track.confidence = 0.95;
    track.evidence = {"labelled English", "most channels"};
    // The index and the number differ so that mixing them up shows in the text: selector
    // "track:a2" comes from audio_number, while the key track_index holds 1.
    track.track_index = 1;
    track.audio_number = 2;
    track.kind = AudioKind::Main;
    TrackAnalysis analysis;
    analysis.track = track;
    // Differs from the track's own name "Surround"; track_view writes the planned name, the
    // placeholder view the track's own.
    analysis.planned_name = "5.1";
    analysis.flags.is_default = true;
    return analysis;
}

// Sets nearly every optional finding, so one text covers the filled form of keys that the audio
// text shows as null or empty. Planned language "fre", own language "eng" and suggestion "ger" are
// all distinct; the suggestion would turn to null if it equalled the planned language.
TrackAnalysis subtitle_analysis() {
    SubtitleTrack track;
    track.codec = "HDMV PGS";
    track.language = "eng";
    track.name = "English";
    track.confidence = 0.5;
    track.duplicate_of = 3;
    // Times are in milliseconds: 3,725,000 is 1 h 2 min 5 s and is written "01:02:05", while the
    // negative -20 is written "00:00:00". The first text goes to the key "original", the second to
    // "copy".
    track.wording_differences = {{"Hello.", "Hallo.", 3'725'000}, {"y", "x", -20}};
    // The values are the times, the compared count and the line count; 61,000 ms is written
    // "00:01:01".
    track.split_differently = SplitDifferently{{61'000}, 40, 2};
    track.suggested_language = SuggestedLanguage{"ger", 0.75};
    track.sync_offset_ms = -250;
    track.is_image_based = true;
    track.track_index = 4;
    track.subtitle_number = 3;
    track.kind = SubtitleKind::Sdh;
    TrackAnalysis analysis;
    analysis.track = track;
    analysis.planned_name = "SDH";
    analysis.planned_language = "fre";
    analysis.flags.hearing_impaired = true;
    analysis.remove = true;
    analysis.pending = true;
    return analysis;
}

// Byte order puts "channel_layout" before "channels", since '_' sorts below 's'. Keys whose fields
// the builder leaves alone, such as scanned and sync_offset_ms, also pin the defaults of the track
// type.
TEST(TrackView, an_audio_track_is_written_with_every_key_in_byte_order) {
    // The raw strings need the delimiter j because the layout "5.1(side)" contains a closing
    // parenthesis followed by a quote, which would end a plain raw string early.
    EXPECT_EQ(support::to_json_text(track_view(audio_analysis())),
              R"j({"action":"keep","channel_layout":"5.1(side)","channels":6,"codec":"E-AC-3","codec_name":"E-AC3",)j"
              R"j("confidence":0.95,"duplicate_of":null,"evidence":["labelled English","most channels"],)j"
              R"j("flags":{"commentary":false,"default":true,"forced":false,"hearing_impaired":false,)j"
              R"j("original":false,"visual_impaired":false},"is_image_based":false,"label_conflict":false,)j"
              R"j("language":"eng","name":"5.1","pending":false,"scanned":true,"selector":"track:a2",)j"
              R"j("split_differently":null,"suggested_language":null,"sync_offset_ms":0,"track_index":1,)j"
              R"j("track_type":"audio","unread_because":null,"verdict":"main","verdict_from_label":false,)j"
              R"j("wording_differences":[]})j");
}

TEST(TrackView, a_subtitle_track_shows_its_findings_and_the_planned_language) {
    EXPECT_EQ(support::to_json_text(track_view(subtitle_analysis())),
              R"j({"action":"remove","channel_layout":null,"channels":null,"codec":"HDMV PGS","codec_name":"PGS",)j"
              R"j("confidence":0.5,"duplicate_of":3,"evidence":[],)j"
              R"j("flags":{"commentary":false,"default":false,"forced":false,"hearing_impaired":true,)j"
              R"j("original":false,"visual_impaired":false},"is_image_based":true,"label_conflict":false,)j"
              R"j("language":"fre","name":"SDH","pending":true,"scanned":true,"selector":"track:s3",)j"
              R"j("split_differently":{"compared":40,"lines":2,"times":["00:01:01"]},)j"
              R"j("suggested_language":{"code":"ger","confidence":0.75},"sync_offset_ms":-250,)j"
              R"j("track_index":4,"track_type":"subtitle","unread_because":null,"verdict":"sdh",)j"
              R"j("verdict_from_label":false,"wording_differences":[{"copy":"Hallo.","original":"Hello.",)j"
              R"j("time":"01:02:05"},{"copy":"x","original":"y","time":"00:00:00"}]})j");
}

TEST(TrackView, the_flags_object_always_holds_the_six_flags) {
    for (const TrackAnalysis& analysis : {audio_analysis(), subtitle_analysis()}) {
        const nlohmann::json flags = nlohmann::json(track_view(analysis))["flags"];
        // A fatal check: with another number of flags the test stops here, before the names are
        // compared.
        ASSERT_EQ(flags.size(), 6u);
        std::string names;
        for (const auto& [name, value] : flags.items()) {
            EXPECT_TRUE(value.is_boolean()) << name;
            names += name + " ";
        }
        // The names are joined in iteration order, so this checks both spelling and sorted order.
        EXPECT_EQ(names, "commentary default forced hearing_impaired original visual_impaired ");
    }
}

TEST(TrackView, a_suggestion_that_repeats_the_shown_language_is_null) {
    struct Case {
        std::optional<std::string> planned_language;
        std::string own_language;
        std::string suggested;
        bool shown;
    };
    // The suggestion is measured against the language shown, which is the planned one if set and
    // otherwise the track's own. In the first row "fre" is hidden because it equals the plan,
    // although the track itself says "eng"; in the third there is no plan, so "eng" is hidden
    // against the track's own "eng".
    const std::vector<Case> cases = {
        {"fre", "eng", "fre", false},       {"fre", "eng", "ger", true}, {std::nullopt, "eng", "eng", false},
        {std::nullopt, "eng", "fre", true}, {"fre", "fre", "eng", true},
    };
    for (const Case& c : cases) {
        TrackAnalysis analysis = subtitle_analysis();
        analysis.planned_language = c.planned_language;
        auto& track = std::get<SubtitleTrack>(analysis.track);
        track.language = c.own_language;
        track.suggested_language = SuggestedLanguage{c.suggested, 0.5};
        const nlohmann::json view = track_view(analysis);
        EXPECT_EQ(view["language"], c.planned_language.value_or(c.own_language));
        if (c.shown) {
            // The extra parentheses keep the preprocessor from splitting the braced object at its
            // commas into further macro arguments.
            EXPECT_EQ(view["suggested_language"], (nlohmann::json{{"code", c.suggested}, {"confidence", 0.5}}))
                << c.suggested;
        } else {
            EXPECT_TRUE(view["suggested_language"].is_null()) << c.suggested;
        }
    }
}

// JSON has no NaN or infinity. The checks use is_null on the view itself, so the value must
// already be null there and not merely be printed as null by the writer.
TEST(TrackView, a_confidence_that_is_not_finite_is_written_as_null) {
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        TrackAnalysis subtitle = subtitle_analysis();
        std::get<SubtitleTrack>(subtitle.track).confidence = bad;
        // The optional is filled by the builder, so it can be dereferenced; its "ger" differs from
        // the shown "fre", which keeps the object present with only its confidence null.
        std::get<SubtitleTrack>(subtitle.track).suggested_language->confidence = bad;
        const nlohmann::json view = track_view(subtitle);
        EXPECT_TRUE(view["confidence"].is_null());
        EXPECT_TRUE(view["suggested_language"]["confidence"].is_null());
        EXPECT_EQ(support::to_json_text(view["suggested_language"]), R"j({"code":"ger","confidence":null})j");

        TrackAnalysis audio = audio_analysis();
        std::get<AudioTrack>(audio.track).confidence = bad;
        EXPECT_TRUE(nlohmann::json(track_view(audio))["confidence"].is_null());
    }
}

TEST(TrackView, the_reading_state_of_a_subtitle_is_told_from_scanned_confidence_and_evidence) {
    struct Case {
        bool scanned;
        double confidence;
        bool skip_sentence;
        nlohmann::json unread_because;
        bool verdict_from_label;
    };
    // For an unscanned track the skip sentence chooses "removal" over "setting", and a confidence
    // above 0 means the verdict came from the label. A scanned track gives null and false whatever
    // the other two say, as the last two rows show. The builder's remove flag stays true in every
    // row, so "setting" with that flag set proves that the evidence decides, not the flag.
    const std::vector<Case> cases = {
        {false, 0.0, false, "setting", false}, {false, 0.0, true, "removal", false},
        {false, 0.4, false, "setting", true},  {false, 0.4, true, "removal", true},
        {true, 0.0, true, nullptr, false},     {true, 0.9, false, nullptr, false},
    };
    for (const Case& c : cases) {
        TrackAnalysis analysis = subtitle_analysis();
        auto& track = std::get<SubtitleTrack>(analysis.track);
        track.scanned = c.scanned;
        track.confidence = c.confidence;
        track.evidence = {"labelled English"};
        // Added behind another entry, so the sentence has to be found even when it is not the
        // first piece of evidence.
        if (c.skip_sentence) track.evidence.emplace_back(not_scanned_for_removal_evidence);
        const nlohmann::json view = track_view(analysis);
        EXPECT_EQ(view["unread_because"], c.unread_because) << c.scanned << " " << c.confidence;
        EXPECT_EQ(view["verdict_from_label"], c.verdict_from_label) << c.scanned << " " << c.confidence;
        EXPECT_EQ(view["scanned"], c.scanned);
    }
}

TEST(TrackView, only_the_exact_skip_sentence_means_removal) {
    // Pins the length so that substr(0, 123) below drops exactly one character. The three near
    // misses are one space too many, a shorter wording and one character too few; each must fall
    // back to "setting".
    EXPECT_EQ(not_scanned_for_removal_evidence.size(), 124u);
    for (std::string sentence : {std::string(not_scanned_for_removal_evidence) + " ",
                                 std::string("Not scanned - this track is set to be removed"),
                                 std::string(not_scanned_for_removal_evidence.substr(0, 123))}) {
        TrackAnalysis analysis = subtitle_analysis();
        auto& track = std::get<SubtitleTrack>(analysis.track);
        track.scanned = false;
        track.evidence = {sentence};
        EXPECT_EQ(nlohmann::json(track_view(analysis))["unread_because"], "setting") << sentence;
    }
}

// The placeholder has "scanning":true and leaves out action, flags, verdict and selector, which a
// finished view carries. An empty name stays an empty string, whereas missing channels and layout
// become null.
TEST(TrackView, a_track_still_being_classified_is_a_placeholder) {
    EXPECT_EQ(
        support::to_json_text(scanning_track_view(TrackType::Audio, 2, "eng", "AAC", "Stereo", 2, "stereo")),
        R"j({"channel_layout":"stereo","channels":2,"codec":"AAC","codec_name":"AAC","language":"eng","name":"Stereo",)j"
        R"j("scanning":true,"track_index":2,"track_type":"audio"})j");
    EXPECT_EQ(
        support::to_json_text(
            scanning_track_view(TrackType::Subtitle, 5, "und", "SubRip/SRT", "", std::nullopt, std::nullopt)),
        R"j({"channel_layout":null,"channels":null,"codec":"SubRip/SRT","codec_name":"SRT","language":"und","name":"",)j"
        R"j("scanning":true,"track_index":5,"track_type":"subtitle"})j");

    // The overloads taking a track must give the same text as the call with separate values: the
    // track's own name "Surround" and index 1, not the planned "5.1" or audio number 2.
    const auto audio = std::get<AudioTrack>(audio_analysis().track);
    EXPECT_EQ(
        support::to_json_text(scanning_track_view(audio)),
        support::to_json_text(scanning_track_view(TrackType::Audio, 1, "eng", "E-AC-3", "Surround", 6, "5.1(side)")));
    const auto subtitle = std::get<SubtitleTrack>(subtitle_analysis().track);
    EXPECT_EQ(support::to_json_text(scanning_track_view(subtitle)),
              support::to_json_text(scanning_track_view(TrackType::Subtitle, 4, "eng", "HDMV PGS", "English",
                                                        std::nullopt, std::nullopt)));
}

TEST(TrackView, a_failed_file_carries_its_error_unchanged) {
    EXPECT_EQ(
        support::to_json_text(file_error_view("/videos/broken.mkv", "mkvmerge failed: \"no\" — stop.\n")),
        R"j({"analyzing":false,"error":"mkvmerge failed: \"no\" — stop.\n","path":"/videos/broken.mkv","type":"file"})j");
}

}  // namespace
}  // namespace qb::media
