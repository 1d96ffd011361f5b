/*
 * Pins down how the audio tracks of a probed file are judged: which one becomes main, what the
 * others are called, and the confidence and evidence texts that go with it. Most tests build
 * tracks with audio(), wrap them in file_with(), run classify_audio_tracks with English preferred
 * and read the verdicts back from the same file, as it is changed in place. The rest call the
 * tier, object-audio, length-text and choosing functions directly. Evidence is compared word for
 * word in many places, so a change of wording there breaks these tests.
 */
#include "core/classify/audio_verdicts.h"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qb::classify {
namespace {

using media::AudioKind;
using media::AudioTrack;

// Sets just the fields that matter to most cases. Bit depth, sample rate, length, profile and
// flags stay at their defaults unless a test sets them.
AudioTrack audio(std::string codec, std::int64_t channels, std::string language = "eng", std::string name = "") {
    AudioTrack track;
    track.codec = std::move(codec);
    track.channels = channels;
    track.language = std::move(language);
    track.name = std::move(name);
    return track;
}

// The length is 100 minutes by default, given to both the file and its one video track. The audio
// length tests count their differences from these 6,000,000 ms.
media::ProbedFile file_with(std::vector<AudioTrack> tracks, std::int64_t video_ms = 6'000'000) {
    media::ProbedFile file;
    file.duration_ms = video_ms;
    file.video_tracks.push_back({.dovi = {},
                                 .codec = "h264",
                                 .color_transfer = {},
                                 .track_index = 0,
                                 .video_number = 1,
                                 .width = 1920,
                                 .height = 1080,
                                 .duration_ms = video_ms});
    file.audio_tracks = std::move(tracks);
    return file;
}

// Each case is a file with a single track, so a commentary or descriptive track keeps its kind
// even when nothing else could be main.
TEST(AudioVerdicts, commentary_and_descriptive_come_from_flags_and_titles) {
    struct Case {
        const char* title;
        bool commentary_flag;
        bool visual_flag;
        AudioKind kind;
    };
    const Case cases[] = {
        {"", true, false, AudioKind::Commentary},
        {"Director's Commentary", false, false, AudioKind::Commentary},
        {"Director's Cut", false, false, AudioKind::Main},
        {"Audio Description", false, false, AudioKind::Descriptive},
        {"", false, true, AudioKind::Descriptive},
    };
    for (const auto& c : cases) {
        auto track = audio("AC-3", 6, "eng", c.title);
        track.flags.commentary = c.commentary_flag;
        track.flags.visual_impaired = c.visual_flag;
        auto file = file_with({track});
        classify_audio_tracks(file, "eng");
        EXPECT_EQ(file.audio_tracks[0].kind, c.kind) << c.title;
    }
}

// The better track stands second, so a choice by position would fail. Lossless with 8 channels
// beats AC-3 with 6, and the loser's evidence names the channel gap between two tracks of the same
// language.
TEST(AudioVerdicts, the_best_source_in_the_preferred_language_is_main) {
    auto truehd = audio("TrueHD", 8);
    truehd.bits_per_sample = 24;
    truehd.sample_rate = 48000;
    auto file = file_with({audio("AC-3", 6), truehd});
    classify_audio_tracks(file, "eng");
    const auto& main = file.audio_tracks[1];
    EXPECT_EQ(main.kind, AudioKind::Main);
    EXPECT_TRUE(main.chosen_as_main);
    EXPECT_DOUBLE_EQ(main.confidence, 0.9);
    EXPECT_EQ(main.evidence, std::vector<std::string>{
                                 "selected as main via preferred-language match: best source (lossless, 8ch, 24-bit, "
                                 "48 kHz); no PROPER marker found; defaulted via best-source rule"});
    const auto& other = file.audio_tracks[0];
    EXPECT_EQ(other.kind, AudioKind::Alternate);
    EXPECT_DOUBLE_EQ(other.confidence, 0.6);
    EXPECT_EQ(other.evidence,
              std::vector<std::string>{"same language as main but fewer channels (6ch vs 8ch): likely a "
                                       "compatibility downmix"});
}

TEST(AudioVerdicts, fallbacks_proper_scores_and_ties) {
    // No preferred or original track: the widest-mix basis at 0.5.
    auto file = file_with({audio("AAC", 2, "fre"), audio("AAC", 2, "ger")});
    // Neither French nor German matches the preferred English, so the choice falls back and the
    // confidence is 0.5 instead of the 0.9 of a language match.
    classify_audio_tracks(file, "eng");
    EXPECT_EQ(file.audio_tracks[0].kind, AudioKind::Main);  // equal candidates: the earlier
    EXPECT_DOUBLE_EQ(file.audio_tracks[0].confidence, 0.5);
    // Only the start of the sentence is compared here; the texts about the PROPER marker and the
    // deciding rule may follow it.
    EXPECT_TRUE(file.audio_tracks[0].evidence[0].starts_with(
        "selected as main via widest-mix fallback (no preferred/original match): best source (lossy, 2ch)"));
    EXPECT_EQ(file.audio_tracks[1].evidence[0], "alternate audio track");

    // A PROPER title wins over a better source.
    file = file_with({audio("TrueHD", 8), audio("AC-3", 6, "eng", "English PROPER")});
    classify_audio_tracks(file, "eng");
    EXPECT_EQ(file.audio_tracks[1].kind, AudioKind::Main);
    EXPECT_EQ(file.audio_tracks[1].evidence[0], "selected as main via preferred-language match: title marked PROPER");

    // Every pool track an isolated score: one of them is still main.
    file = file_with({audio("AC-3", 2, "eng", "Isolated Score"), audio("AC-3", 6, "eng", "Music Only")});
    classify_audio_tracks(file, "eng");
    EXPECT_EQ(file.audio_tracks[1].kind, AudioKind::Main);
    EXPECT_EQ(file.audio_tracks[0].evidence[0], "titled as an isolated score or music-and-effects track");

    // 44.1 kHz is written with its decimal.
    auto flac = audio("FLAC", 2);
    // 44100 / 1000 leaves a fraction and reads 44.1, while the 48000 of an earlier test reads 48
    // without a decimal.
    flac.sample_rate = 44100;
    file = file_with({flac});
    classify_audio_tracks(file, "eng");
    EXPECT_NE(file.audio_tracks[0].evidence[0].find("(lossless, 2ch, 44.1 kHz)"), std::string::npos);
}

TEST(AudioVerdicts, a_main_track_of_the_wrong_length_is_doubted) {
    auto shorter = audio("AC-3", 6);
    // The track is 150 s shorter than the video, beyond the 120 s tolerance, and reads as 2m 30s.
    // It is still main, being the only track, but its confidence drops to 0.4 and a second
    // evidence sentence follows the one about the choice.
    shorter.duration_ms = 6'000'000 - 150'000;
    auto file = file_with({shorter});
    classify_audio_tracks(file, "eng");
    EXPECT_DOUBLE_EQ(file.audio_tracks[0].confidence, 0.4);
    EXPECT_EQ(file.audio_tracks[0].evidence[1],
              "no audio track matches the video's length; this one is 2m 30s shorter than the video: may be from a "
              "different cut or a PAL-speed source, and would drift out of sync");
    // Within the 120 s tolerance, and a length of 0: no sentence.
    for (const std::int64_t length : {std::int64_t{6'000'000 - 120'000}, std::int64_t{0}}) {
        auto track = audio("AC-3", 6);
        track.duration_ms = length;
        file = file_with({track});
        classify_audio_tracks(file, "eng");
        EXPECT_EQ(file.audio_tracks[0].evidence.size(), 1u) << length;
    }
    // A matching track is preferred over a better one that does not match.
    auto off = audio("TrueHD", 8);
    // 1,000,000 ms short of the video is 1000 s, or 16m 40s. The mismatch outweighs the lossless
    // codec and the two extra channels.
    off.duration_ms = 5'000'000;
    auto fits = audio("AC-3", 6);
    fits.duration_ms = 6'000'000;
    file = file_with({off, fits});
    classify_audio_tracks(file, "eng");
    EXPECT_EQ(file.audio_tracks[1].kind, AudioKind::Main);
    // The sentence opens with "this track" rather than "no audio track matches", because here
    // another track does fit the video.
    EXPECT_EQ(file.audio_tracks[0].evidence.back(),
              "this track is 16m 40s shorter than the video: may be from a different cut or a PAL-speed source, and "
              "would drift out of sync");
}

TEST(AudioVerdicts, length_differences_read_in_minutes_from_one_minute) {
    // Milliseconds are cut off, not rounded: 59,999 stays at 59s. At 60,000 the minutes appear,
    // with the seconds written even when they are 0. A negative difference means shorter.
    EXPECT_TRUE(describe_length_difference(59'999).starts_with("59s longer"));
    EXPECT_TRUE(describe_length_difference(60'000).starts_with("1m 0s longer"));
    EXPECT_TRUE(describe_length_difference(-150'000).starts_with("2m 30s shorter"));
    // The smallest 64-bit value has no positive counterpart, so simply negating it would overflow.
    // Only the word is checked, not the figures.
    EXPECT_TRUE(describe_length_difference(std::numeric_limits<std::int64_t>::min()).find("shorter") !=
                std::string::npos);
}

TEST(AudioVerdicts, tiers_and_object_audio_read_the_codec_profile_and_title) {
    struct Case {
        const char* codec;
        const char* profile;
        const char* title;
        AudioQualityTier tier;
        bool object;
    };
    // The codec alone does not settle the tier: plain DTS is lossy, the DTS-HD MA profile makes it
    // lossless, and a DTS:X title does so even with an empty codec, where the tier would otherwise
    // be unknown.
    const Case cases[] = {
        {"TrueHD Atmos", "", "", AudioQualityTier::Lossless, true},
        {"DTS", "DTS-HD MA", "", AudioQualityTier::Lossless, false},
        {"DTS", "", "", AudioQualityTier::HighBitrateLossy, false},
        {"E-AC-3", "", "", AudioQualityTier::HighBitrateLossy, false},
        {"AAC", "", "", AudioQualityTier::Lossy, false},
        {"", "", "", AudioQualityTier::UnknownCodec, false},
        {"", "", "DTS:X mix", AudioQualityTier::Lossless, true},
    };
    for (const auto& c : cases) {
        AudioTrack track = audio(c.codec, 6, "eng", c.title);
        track.profile = c.profile;
        // The case's texts are printed on failure, as the line number is the same for every row.
        EXPECT_EQ(audio_quality_tier(track), c.tier) << c.codec << c.profile << c.title;
        EXPECT_EQ(is_object_audio(track), c.object) << c.codec << c.title;
    }
}

// The first argument lists candidates as indexes into the tracks, and the result is such an index
// too, not a position in the list: {0, 2} gives 2. Each pair differs in the one property under
// test, or in tier and channels where their order of weight is tested.
TEST(AudioVerdicts, choosing_main_goes_rule_by_rule) {
    auto base = audio("FLAC", 6);
    base.bits_per_sample = 16;
    base.sample_rate = 48000;
    auto more_bits = base;
    more_bits.bits_per_sample = 24;
    auto higher_rate = base;
    higher_rate.sample_rate = 96000;
    auto more_channels = audio("AC-3", 8);
    const std::vector<AudioTrack> tracks{base, more_bits, higher_rate, more_channels, base};
    EXPECT_EQ(choose_main_audio({0, 1}, tracks), 1u);
    EXPECT_EQ(choose_main_audio({0, 2}, tracks), 2u);
    EXPECT_EQ(choose_main_audio({3, 0}, tracks), 0u);  // tier before channels
    EXPECT_EQ(choose_main_audio({0, 4}, tracks), 0u);  // equal: the earlier
}

}  // namespace
}  // namespace qb::classify
