/*
 * Checks how an audio track, the user's choice and the encode settings become a plan: copy the
 * track, encode it with given values, or refuse with a sentence. A large table drives
 * plan_audio_track and compares the whole plan and the warnings it adds. Further tests feed it bit
 * rates probed from real clips, plan several tracks of a file together, and turn plans into
 * summaries and ffmpeg options. The last test closes the circle: it plans, runs ffmpeg with the
 * resulting options and probes the output.
 */
#include "core/encode/audio_plan.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/media/media_probe.h"
#include "core/media/mkvmerge_probe.h"
#include "core/support/text_fill.h"
#include "core/tools/tool_lookup.h"
#include "tests/encode/encode_runs.h"
#include "tests/encode/settings_change.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

using Warnings = std::vector<std::string>;

// The defaults keep the channels and ask for 160 kbps, so a row spells out only what it is about.
// Rows that need a sample rate, gain or DRC build an AudioChoice directly, with those three as its
// last fields in that order.
AudioChoice choice(std::string encoder, std::string channels = "keep", std::string bitrate = "160") {
    return new_audio_choice(std::move(encoder), std::move(channels), std::move(bitrate));
}

// The expected plan of an encoded track. No bit rate means a lossless encoder, and no channel
// count means the source's count is left alone; a number appears when the track is mixed down or
// its count is unknown and the choice sets a limit.
AudioTrackPlan encoded(std::string encoder, std::optional<std::string> bitrate,
                       std::optional<std::int64_t> channels = std::nullopt) {
    AudioTrackPlan plan;
    plan.encoder = std::move(encoder);
    plan.bitrate = std::move(bitrate);
    plan.channels = channels;
    // Plans are compared whole, so the neutral gain and DRC have to be spelled as the planner
    // gives them, as the text "0".
    plan.gain = "0";
    plan.drc = "0";
    return plan;
}

// A plan without an encoder is a passthrough. The reason is filled in when the planner decides to
// copy by itself and stays empty when copying was what the choice asked for.
AudioTrackPlan copied(std::optional<std::string> reason = std::nullopt) {
    AudioTrackPlan plan;
    plan.passthrough_reason = std::move(reason);
    return plan;
}

struct Case {
    const char* name;
    const char* codec;
    // Zero or less means the count couldn't be read. The plan then names a count only where the
    // choice or the encoder limits it: "stereo" gives 2, "mono" gives 1, and 7.1 into AC3 gives 6.
    std::int64_t channels;
    // Zero means the rate is unknown, and then no sentence compares it with the planned one. A
    // known rate decides between copy and encode: AAC at 128 is copied when 160 is asked for and
    // encoded when 96 is.
    std::int64_t kbps;
    AudioChoice choice;
    // An override switches off the keep_lossy_audio rule: AC3 at 448 against AAC at 512 is copied
    // for a preference but encoded for an override. A track already in the chosen codec is still
    // copied, even for an override.
    bool from_override;
    std::function<void(EncodeSettings&)> change;
    // Either the plan or the refusal sentence. The warnings are compared in both cases, so a row
    // that lists none also checks that none were added.
    std::expected<AudioTrackPlan, std::string> expected;
    Warnings warnings = {};
};

// Opus plans also carry a layout name such as "5.1" or "mono". It is empty when the channel count
// is unknown and the choice sets no limit.
AudioTrackPlan opus(std::optional<std::string> bitrate, std::optional<std::string> layout,
                    std::optional<std::int64_t> channels = std::nullopt) {
    AudioTrackPlan plan = encoded("opus", std::move(bitrate), channels);
    plan.channel_layout = std::move(layout);
    return plan;
}

// Only rows that expect a rate use this. For Opus, 44100 is dropped and leaves the field empty,
// while 48000 is kept; for AAC the rate of the choice wins over the one in the settings.
AudioTrackPlan with_rate(AudioTrackPlan plan, std::string rate) {
    plan.samplerate = std::move(rate);
    return plan;
}

// The label is the same for the whole table while the codec varies, so a sentence about an AAC or
// FLAC source also reads "(truehd)". The planner judges by the codec field and uses the label only
// as text.
const char* const truehd_label = "Audio track 1 (truehd)";

// A local static, so the table is built on the first call and the helpers that fill it don't run
// before main.
const std::vector<Case>& cases() {
    // These rows change the container and nothing else, so they also pin the default fallback,
    // which is AC3.
    static const auto mp4 = [](EncodeSettings& s) { s.container = "mp4"; };
    static const auto webm = [](EncodeSettings& s) { s.container = "webm"; };
    // A fallback takes the default rate of its encoder for the channels that remain, not the 160
    // that choice() fills in: AC3 gets 448 for 5.1 and 224 for stereo, AAC 384 and 160. The first
    // row shows the order of the steps: TrueHD can't be copied into MP4, AC3 replaces it, and AC3
    // then forces 7.1 down to six channels, with one sentence for each step.
    static const std::vector<Case> table = {
        {"truehd_into_mp4_falls_back_to_ac3_and_mixes_down",
         "truehd",
         8,
         0,
         choice("copy"),
         false,
         mp4,
         encoded("ac3", "448", 6),
         {"Audio track 1 (truehd) can't be passed through into MP4, so it is encoded as AC3 instead.",
          "AC3 can't carry more than 5.1, so Audio track 1 (truehd) is mixed down from 7.1 to 5.1."}},
        {"truehd_into_mp4_without_fallback_is_refused", "truehd", 8, 0, choice("copy"), false,
         [](auto& s) {
             // With no fallback to turn to, a track that can't be copied is an error, not a
             // warning, and no plan comes back.
             s.container = "mp4";
             s.audio_fallback = "none";
         },
         std::unexpected("Audio track 1 (truehd) can't be passed through into MP4, and Passthrough fallback is "
                         "None. Choose a fallback encoder, or a different container.")},
        {"aac_into_webm_without_fallback_is_refused", "aac", 2, 0, choice("copy"), false,
         [](auto& s) {
             // The advice names Opus here instead of "a fallback encoder", because most of the
             // fallbacks can't go into WebM either; the row below shows this for AC3.
             s.container = "webm";
             s.audio_fallback = "none";
         },
         std::unexpected("Audio track 1 (truehd) can't be passed through into WebM, and Passthrough fallback is "
                         "None. Choose Opus for it, or a different container.")},
        {"aac_into_webm_with_ac3_fallback_is_refused", "aac", 2, 0, choice("copy"), false, webm,
         std::unexpected("Audio track 1 (truehd) can't be passed through into WebM, and its fallback, AC3, can't go "
                         "into WebM either. Choose Opus for it, or a different container.")},
        {"aac_into_webm_with_opus_fallback",
         "aac",
         2,
         0,
         choice("copy"),
         false,
         [](auto& s) {
             // Opus is a fallback that WebM accepts, so the same AAC track that was refused above
             // is encoded. It gets 160 kbps for stereo, and the warning tells of the switch.
             s.container = "webm";
             s.audio_fallback = "opus";
         },
         opus("160", "stereo"),
         {"Audio track 1 (truehd) can't be passed through into WebM, so it is encoded as Opus instead."}},
        {"aac_encoder_into_webm_is_refused", "aac", 2, 0, choice("aac"), false, webm,
         std::unexpected("WebM can only carry Opus or Vorbis audio, so Audio track 1 (truehd) can't be encoded as "
                         "AAC. Choose Opus, or a different container.")},
        {"unoffered_encoder_is_refused", "aac", 2, 0, choice("mp3"), false, [](auto&) {},
         std::unexpected("Audio track 1 (truehd) is set to an audio encoder QuillBarrow doesn't offer (\"mp3\").")},
        {"unoffered_encoder_text_is_quoted", "aac", 2, 0, choice("a\"b\\"), true, [](auto&) {},
         std::unexpected(
             "Audio track 1 (truehd) is set to an audio encoder QuillBarrow doesn't offer (\"a\\\"b\\\\\").")},
        {"copy_into_mkv_always_passes", "truehd", 8, 0, choice("copy"), false, [](auto&) {}, copied()},
        {"dts_into_mp4_passes", "DTS", 6, 0, choice("copy"), false, mp4, copied()},
        {"opus_into_webm_passes", "Opus", 2, 0, choice("copy"), false, webm, copied()},
        // ffmpeg's MP4 writer refuses PCM and FLAC.
        {"flac_into_mp4_falls_back",
         "FLAC",
         6,
         0,
         choice("copy"),
         false,
         mp4,
         encoded("ac3", "448"),
         {"Audio track 1 (truehd) can't be passed through into MP4, so it is encoded as AC3 instead."}},
        {"pcm_into_mp4_falls_back_to_aac",
         "pcm_s16le",
         2,
         1536,
         choice("copy"),
         false,
         [](auto& s) {
             // The fallback rate has nothing to do with the source's 1536 kbps: stereo AAC gets
             // its default of 160. As that is far smaller, no sentence about a file that won't
             // shrink is added.
             s.container = "mp4";
             s.audio_fallback = "aac";
         },
         encoded("aac", "160"),
         {"Audio track 1 (truehd) can't be passed through into MP4, so it is encoded as AAC instead."}},
        {"pcm_into_mp4_without_fallback_is_refused", "A_PCM/INT/LIT", 2, 0, choice("copy"), false,
         [](auto& s) {
             // The codec is given as a Matroska codec ID here and as ffmpeg's "pcm_s16le" in the
             // row above. Both spellings must be recognised as PCM.
             s.container = "mp4";
             s.audio_fallback = "none";
         },
         std::unexpected("Audio track 1 (truehd) can't be passed through into MP4, and Passthrough fallback is "
                         "None. Choose a fallback encoder, or a different container.")},
        {"flac_encoder_into_mp4_becomes_the_fallback",
         "truehd",
         6,
         0,
         choice("flac", "stereo"),
         false,
         mp4,
         encoded("ac3", "224", 2),
         {"FLAC can't go into MP4, so Audio track 1 (truehd) is encoded as AC3 instead."}},
        {"flac_encoder_into_mp4_without_lossy_fallback_becomes_aac",
         "truehd",
         6,
         0,
         choice("flac"),
         false,
         [](auto& s) {
             // "none" refuses a track that was to be copied, but here an encoder was chosen. FLAC
             // can't go into MP4, so AAC steps in with its 5.1 default of 384 kbps instead of an
             // error.
             s.container = "mp4";
             s.audio_fallback = "none";
         },
         encoded("aac", "384"),
         {"FLAC can't go into MP4, so Audio track 1 (truehd) is encoded as AAC instead."}},
        {"flac_fallback_into_mp4_becomes_aac",
         "truehd",
         2,
         0,
         choice("copy"),
         false,
         [](auto& s) {
             // The fallback itself doesn't fit the container, so AAC takes its place. One sentence
             // covers both steps and names the encoder that is really used.
             s.container = "mp4";
             s.audio_fallback = "flac";
         },
         encoded("aac", "160"),
         {"Audio track 1 (truehd) can't be passed through into MP4, so it is encoded as AAC instead."}},
        {"flac_into_mkv_has_no_bit_rate", "truehd", 6, 0, choice("flac"), false, [](auto&) {}, encoded("flac", {})},
        {"stereo_not_mixed_up",
         "aac",
         2,
         0,
         choice("ac3", "5point1", "448"),
         false,
         [](auto&) {},
         encoded("ac3", "448"),
         {"Audio track 1 (truehd) is stereo, so it stays stereo rather than being mixed up to 5.1."}},
        {"unknown_count_with_stereo_limit",
         "aac",
         0,
         0,
         choice("aac", "stereo", "128"),
         false,
         [](auto&) {},
         encoded("aac", "128", 2),
         {"Audio track 1 (truehd): its channel count couldn't be read, so its channels can't be checked against it."}},
        {"unknown_count_with_mono_limit", "aac", 0, 0, choice("aac", "mono", "96"), false, [](auto&) {},
         encoded("aac", "96", 1)},
        {"unknown_count_with_7_1_limit_into_ac3",
         "aac",
         -1,
         0,
         choice("ac3", "7point1", "640"),
         false,
         [](auto&) {},
         encoded("ac3", "640", 6),
         {"Audio track 1 (truehd): its channel count couldn't be read, so its channels can't be checked against it."}},
        {"eac3_ceiling",
         "truehd",
         6,
         0,
         choice("eac3", "keep", "5000"),
         false,
         [](auto&) {},
         encoded("eac3", "4096"),
         {"E-AC3 is held to 4096 kbps, which it takes at every sample rate, so Audio track 1 (truehd) is encoded at "
          "4096 kbps rather than 5000."}},
        {"ac3_ceiling",
         "truehd",
         6,
         0,
         choice("ac3", "keep", "700"),
         false,
         [](auto&) {},
         encoded("ac3", "640"),
         {"AC3 can't go above 640 kbps, so Audio track 1 (truehd) is encoded at 640 kbps rather than 700."}},
        {"aac_ceiling_per_channel",
         "truehd",
         2,
         0,
         choice("aac", "keep", "600"),
         false,
         [](auto&) {},
         encoded("aac", "576"),
         {"AAC Stereo can't go above 576 kbps, so Audio track 1 (truehd) is encoded at 576 kbps rather than 600."}},
        {"opus_ceiling_on_5_1",
         "truehd",
         6,
         0,
         choice("opus", "keep", "2000"),
         false,
         [](auto&) {},
         opus("1536", "5.1"),
         {"Opus 5.1 can't go above 1536 kbps, so Audio track 1 (truehd) is encoded at 1536 kbps rather than 2000."}},
        {"ac3_floor_on_stereo",
         "truehd",
         2,
         0,
         choice("ac3", "keep", "16"),
         false,
         [](auto&) {},
         encoded("ac3", "32"),
         {"AC3 Stereo can't go below 32 kbps, so Audio track 1 (truehd) is encoded at 32 kbps rather than 16."}},
        {"eac3_floor_on_5_1",
         "truehd",
         6,
         0,
         choice("eac3", "keep", "64"),
         false,
         [](auto&) {},
         encoded("eac3", "96"),
         {"E-AC3 5.1 can't go below 96 kbps, so Audio track 1 (truehd) is encoded at 96 kbps rather than 64."}},
        {"auto_bit_rate_takes_the_default", "truehd", 6, 0, choice("aac", "keep", "auto"), false, [](auto&) {},
         encoded("aac", "384")},
        {"empty_bit_rate_takes_the_default", "truehd", 1, 0, choice("opus", "keep", ""), false, [](auto&) {},
         opus("96", "mono")},
        {"leading_zeros_kept_as_written", "truehd", 2, 0, choice("aac", "keep", "00160"), false, [](auto&) {},
         encoded("aac", "00160")},
        {"keep_lossy_passes_small_ac3", "ac3", 6, 448, choice("aac", "keep", "512"), false,
         [](auto& s) { s.keep_lossy_audio = true; }, copied("ac3 at 448 kbps, already lossy and no bigger")},
        {"keep_lossy_ignored_for_an_override",
         "ac3",
         6,
         448,
         choice("aac", "keep", "512"),
         true,
         [](auto& s) { s.keep_lossy_audio = true; },
         encoded("aac", "512"),
         {"Audio track 1 (truehd) is already 448 kbps, so encoding it at 512 kbps won't make it smaller, and it "
          "loses a little quality. Passthrough keeps it as it is."}},
        {"keep_lossy_off_encodes",
         "ac3",
         6,
         448,
         choice("aac", "keep", "512"),
         false,
         [](auto&) {},
         encoded("aac", "512"),
         {"Audio track 1 (truehd) is already 448 kbps, so encoding it at 512 kbps won't make it smaller, and it "
          "loses a little quality. Passthrough keeps it as it is."}},
        {"same_codec_passes_even_for_an_override", "AAC", 2, 128, choice("aac", "keep", "160"), true, [](auto&) {},
         copied("already AAC at 128 kbps")},
        {"same_codec_smaller_encodes_quietly", "AAC", 2, 128, choice("aac", "keep", "96"), false, [](auto&) {},
         encoded("aac", "96")},
        {"same_codec_unknown_rate_at_the_ceiling", "E-AC-3", 6, 0, choice("eac3", "keep", "4096"), false, [](auto&) {},
         copied("already E-AC3")},
        {"same_flac", "flac", 2, 0, choice("flac"), false, [](auto&) {}, copied("already FLAC")},
        {"gain_zero_texts_allow_passthrough", "AAC", 2, 128, AudioChoice{"aac", "keep", "160", {}, "0.0", " "}, false,
         [](auto&) {}, copied("already AAC at 128 kbps")},
        {"gain_plus_one_prevents_passthrough",
         "AAC",
         2,
         128,
         AudioChoice{"aac", "keep", "160", {}, "+1", {}},
         false,
         [](auto&) {},
         [] {
             // Built on the spot because a single field differs from encoded(). The sign is kept
             // as the user typed it, "+1", and a gain other than zero rules out the copy that the
             // same track gets without one.
             auto p = encoded("aac", "160");
             p.gain = "+1";
             return p;
         }(),
         {"Audio track 1 (truehd) is already 128 kbps, so encoding it at 160 kbps won't make it smaller, and it "
          "loses a little quality. Passthrough keeps it as it is."}},
        {"unreadable_gain_prevents_passthrough", "AAC", 2, 200, AudioChoice{"aac", "keep", "160", {}, "abc", {}}, false,
         [](auto&) {},
         [] {
             // The text is carried into the plan unchanged; audio_plan_args later leaves out a
             // gain it can't read. The source has 200 kbps and 160 is asked for, so no sentence
             // says that the file won't get smaller.
             auto p = encoded("aac", "160");
             p.gain = "abc";
             return p;
         }()},
        {"opus_drops_44100", "truehd", 2, 0, choice("opus"), false, [](auto& s) { s.samplerate = "44100"; },
         opus("160", "stereo")},
        {"opus_keeps_48000", "truehd", 2, 0, choice("opus"), false, [](auto& s) { s.samplerate = "48000"; },
         with_rate(opus("160", "stereo"), "48000")},
        {"choice_sample_rate_wins", "truehd", 2, 0, AudioChoice{"aac", "keep", "160", "44100", {}, {}}, false,
         [](auto& s) { s.samplerate = "48000"; }, with_rate(encoded("aac", "160"), "44100")},
        {"aac_7_1_warning",
         "truehd",
         8,
         0,
         choice("aac", "keep", "512"),
         false,
         [](auto&) {},
         encoded("aac", "512"),
         {"Some players are reported to play AAC 7.1 as stereo."}},
        {"opus_7_1_warning",
         "truehd",
         8,
         0,
         choice("opus", "keep", "384"),
         false,
         [](auto&) {},
         opus("384", "7.1"),
         {"Some players are reported to put Opus 7.1 channels in the wrong speakers, or to play no sound."}},
        {"opus_unknown_count_has_no_layout", "truehd", 0, 0, choice("opus", "keep", "256"), false, [](auto&) {},
         opus("256", {})},
    };
    return table;
}

TEST(AudioPlan, each_track_gives_its_plan_or_refusal_and_sentences) {
    for (const Case& c : cases()) {
        // Puts the row's name into each failure message, as all rows fail on the same two lines.
        SCOPED_TRACE(c.name);
        // The planner reports through this list, so a new one per row keeps the sentences of one
        // row out of the next.
        Warnings warnings;
        const AudioTrackFacts track{
            .label = truehd_label, .codec = c.codec, .channels = c.channels, .bit_rate_kbps = c.kbps};
        const auto plan =
            plan_audio_track(track, c.choice, c.from_override ? ChoiceSource::TrackOverride : ChoiceSource::Preference,
                             settings_with(c.change), warnings);
        // Comparing the std::expected values covers plans and refusals alike: a plan never equals
        // a refusal, and two refusals must have the same text.
        EXPECT_EQ(plan, c.expected);
        EXPECT_EQ(warnings, c.warnings);
    }
}

// Only the fields the planner tests depend on are filled. The rate is 0, meaning unknown, unless a
// caller gives one.
media::TrackAnalysis audio_analysis(std::int64_t index, std::uint32_t number, std::string codec, std::int64_t channels,
                                    std::int64_t kbps = 0) {
    media::AudioTrack track;
    track.track_index = index;
    track.audio_number = number;
    track.codec = std::move(codec);
    track.channels = channels;
    track.bit_rate_kbps = kbps;
    return media::TrackAnalysis{.track = track};
}

TEST(AudioPlan, a_lossy_track_without_a_bit_rate_from_mkvmerge_is_copied_when_small_enough) {
    // ffmpeg writes no statistics tags, so mkvmerge knows no bit rate for
    // this 192 kb/s AC-3 track; the probe takes ffprobe's.
    const auto tools = tools::tool_paths();
    // The two paths are dereferenced below, so a missing tool has to end the test here.
    ASSERT_TRUE(tools.mkvmerge && tools.ffprobe);
    const std::string clip = runs::audio_clip("stereo", "ac3").string();
    // The control run: without ffprobe the rate must come out as 0. Otherwise the second probe
    // would prove nothing about where its figure comes from.
    const auto bare = media::probe_with_mkvmerge(clip, *tools.mkvmerge, std::nullopt);
    ASSERT_TRUE(bare && bare->audio_tracks.size() == 1) << (bare ? "" : bare.error());
    ASSERT_EQ(bare->audio_tracks[0].bit_rate_kbps, 0) << "mkvmerge alone gives a figure: the fixture shows nothing";
    const auto probed = media::probe_with_mkvmerge(clip, *tools.mkvmerge, tools.ffprobe);
    ASSERT_TRUE(probed && probed->audio_tracks.size() == 1);
    const media::AudioTrack& track = probed->audio_tracks[0];
    // Exact, unlike the noise clips further down: AC-3 runs at a constant rate that its stream
    // states.
    EXPECT_EQ(track.bit_rate_kbps, 192);

    // "Copy lossy tracks that are small enough" against AAC at 256 kb/s.
    const auto settings = settings_with([](EncodeSettings& s) {
        // The copy depends on this switch. The track is AC-3 and the choice is AAC, so the rule
        // for a track already in the chosen codec can't apply; 192 is below 256, which makes it
        // small enough.
        s.container = "mkv";
        s.keep_lossy_audio = true;
    });
    Warnings warnings;
    const auto plan = plan_audio_track({.label = "Audio track 1 (AC-3)",
                                        .codec = track.codec,
                                        .channels = track.channels,
                                        .bit_rate_kbps = track.bit_rate_kbps},
                                       choice("aac", "keep", "256"), ChoiceSource::Preference, settings, warnings);
    // An ASSERT, since the next lines look inside the plan, which a refusal wouldn't have.
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_FALSE(plan->encoder);
    // The reason repeats the codec name as the probe gave it, so the expected text is built from
    // the track and not written out.
    EXPECT_EQ(plan->passthrough_reason, track.codec + " at 192 kbps, already lossy and no bigger");
}

// Three seconds of noise, which the encoder spends its whole rate on (Opus
// held to it: left free it spends a third less on this noise).
std::filesystem::path lossy_clip(const std::string& name, const std::string& layout, const std::string& codec,
                                 const std::string& rate) {
    // Noise is hard to compress, so the measured rate comes close to the one asked for and can be
    // compared with it. Sample rate and layout are fixed in the source filter, which leaves codec
    // and bit rate as the only encoder settings that vary.
    std::vector<std::string> args = {
        "-f",   "lavfi",
        "-i",   "anoisesrc=duration=3:sample_rate=48000:amplitude=0.3,aformat=channel_layouts=" + layout,
        "-c:a", codec,
        "-b:a", rate};
    // The option belongs to libopus, so it is added for that encoder alone.
    if (codec == "libopus") args.insert(args.end(), {"-vbr", "off"});
    return qb::test::ffmpeg_fixture(name, args);
}

TEST(AudioPlan, lossy_tracks_small_enough_are_copied_however_their_file_states_its_rate) {
    // ffmpeg's Matroska states no audio bit rate at all (no statistics
    // tags, none in the stream headers), MP4 states it in its headers and
    // mkvmerge writes statistics tags. Planned against AAC at 96 kb/s for
    // mono and 160 kb/s for stereo, with small lossy tracks kept as they are.
    const auto tools = tools::tool_paths();
    ASSERT_TRUE(tools.mkvmerge && tools.ffprobe && tools.ffmpeg);
    // Kept in a variable because it serves twice: as a row of its own and as the input of the
    // mkvmerge remux. Both rows then hold the same audio, and only the way the rate is stated
    // differs.
    const auto mono_64 = lossy_clip("lossy-aac-mono-64.mkv", "mono", "aac", "64k");
    const struct {
        const char* name;
        std::filesystem::path file;
        std::int64_t kbps;                  // what the encoder was asked for
        // The rate is filled in from the probe, as the encoder may land a few kbps away from what
        // it was asked for. The wording tells which rule applied: "already AAC" for the chosen
        // codec, "already lossy and no bigger" for another one.
        std::optional<std::string> reason;  // "{}" is the probed rate; none: encoded
    } cases[] = {
        {"AAC mono at 32 kb/s written by ffmpeg", lossy_clip("lossy-aac-mono-32.mkv", "mono", "aac", "32k"), 32,
         "already AAC at {} kbps"},
        {"AAC mono at 64 kb/s written by ffmpeg", mono_64, 64, "already AAC at {} kbps"},
        {"the same track remuxed by mkvmerge",
         qb::test::mkvmerge_fixture("lossy-aac-mono-64-remuxed.mkv", {mono_64.string()}), 64, "already AAC at {} kbps"},
        {"AAC stereo at 128 kb/s written by ffmpeg", lossy_clip("lossy-aac-stereo-128.mkv", "stereo", "aac", "128k"),
         128, "already AAC at {} kbps"},
        {"AAC stereo at 128 kb/s in MP4", lossy_clip("lossy-aac-stereo-128.mp4", "stereo", "aac", "128k"), 128,
         "already AAC at {} kbps"},
        {"Opus stereo at 96 kb/s written by ffmpeg", lossy_clip("lossy-opus-stereo-96.mkv", "stereo", "libopus", "96k"),
         96, "Opus at {} kbps, already lossy and no bigger"},
        {"AAC stereo at 256 kb/s written by ffmpeg", lossy_clip("lossy-aac-stereo-256.mkv", "stereo", "aac", "256k"),
         256, std::nullopt},
    };
    const auto settings = settings_with([](EncodeSettings& s) {
        s.container = "mkv";
        s.keep_lossy_audio = true;
        // These two limits decide the rows. Mono at 32 and 64 lies below 96, and stereo at 96 and
        // 128 lies below 160, so those are copied; stereo at 256 is above 160 and gets encoded.
        s.audio_preferences.mono = choice("aac", "keep", "96");
        s.audio_preferences.stereo = choice("aac", "keep", "160");
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto probed = media::probe_media_file(c.file.string(), tools);
        ASSERT_TRUE(probed && probed->audio_tracks.size() == 1) << (probed ? "" : probed.error());
        const media::AudioTrack& track = probed->audio_tracks[0];
        // An encoder keeps near its rate on noise, a little over or under.
        EXPECT_NEAR(static_cast<double>(track.bit_rate_kbps), static_cast<double>(c.kbps), c.kbps * 0.15);

        // A named variable, because the planner is given a reference to it and not the object
        // itself.
        const media::TrackAnalysis analysis{.track = track};
        const auto plans = plan_audio_tracks({std::cref(analysis)}, settings);
        ASSERT_TRUE(plans) << plans.error();
        const AudioTrackPlan& plan = plans->plans.at(0);
        if (c.reason) {
            // The whole plan is compared, so a copy that also carried an encoder or a bit rate
            // would fail.
            EXPECT_EQ(plan, copied(support::fill_values(*c.reason, track.bit_rate_kbps)));
        } else {
            EXPECT_EQ(plan.encoder, "aac");
            EXPECT_EQ(plan.bitrate, "160");
        }
    }
}

TEST(AudioPlan, a_file_is_planned_track_by_track_and_one_refusal_refuses_all) {
    // A track the probe could say little about: no number, no codec and no channel count. The
    // sentences still call it "Audio track 1", without a codec in brackets, whereas the second
    // track's label shows "(truehd)".
    const auto first = audio_analysis(1, 0, "", 0);
    const auto second = audio_analysis(2, 2, "truehd", 8);
    auto settings = settings_with([](auto& s) {
        s.container = "mp4";
        // A file's tracks take their choice from the preference for their channel count. The first
        // track's count is unknown, so it falls to this 5.1 preference, which is why its plan is
        // AAC at 128 kbps with two channels.
        s.audio_preferences.surround_5_1 = new_audio_choice("aac", "stereo", "128");
    });
    const std::vector<std::reference_wrapper<const media::TrackAnalysis>> tracks = {first, second};
    const auto planned = plan_audio_tracks(tracks, settings);
    ASSERT_TRUE(planned.has_value()) << planned.error();
    // Plans come in the order of the tracks, and so do the warnings, which share one list: two
    // sentences for the first track, then two for the second.
    EXPECT_EQ(planned->plans, (std::vector<AudioTrackPlan>{encoded("aac", "128", 2), encoded("ac3", "448", 6)}));
    EXPECT_EQ(
        planned->warnings,
        (Warnings{"Audio track 1: its channel count couldn't be read, so the 5.1 preference is used.",
                  "Audio track 1: its channel count couldn't be read, so its channels can't be checked against it.",
                  "Audio track 2 (truehd) can't be passed through into MP4, so it is encoded as AC3 instead.",
                  "AC3 can't carry more than 5.1, so Audio track 2 (truehd) is mixed down from 7.1 to 5.1."}));

    // An override for the first track: no preference sentence.
    settings.audio_track_overrides[1] = new_audio_choice("opus", "mono", "64");
    const auto overridden = plan_audio_tracks(tracks, settings);
    ASSERT_TRUE(overridden.has_value());
    EXPECT_EQ(overridden->plans[0], opus("64", "mono", 1));
    // The two that remain belong to the second track. The first one no longer uses a preference,
    // and "mono" can be applied without knowing the count, so both of its sentences go.
    EXPECT_EQ(overridden->warnings.size(), 2u);

    // Now only the second track can't be planned. The first still could, but the result is the
    // error alone, so a caller never gets the plans of half a file.
    settings.audio_fallback = "none";
    EXPECT_EQ(plan_audio_tracks(tracks, settings),
              std::unexpected(std::string("Audio track 2 (truehd) can't be passed through into MP4, and Passthrough "
                                          "fallback is None. Choose a fallback encoder, or a different container.")));
}

TEST(AudioPlan, summaries_read_as_the_page_shows_them) {
    // A gain of "2" is shown as "+2 dB" with the sign added, and 48000 as "48 kHz". The plan sets
    // no channel count, so the 5.1 in the summary comes from the source's six channels.
    auto aac = encoded("aac", "384");
    aac.samplerate = "48000";
    aac.gain = "2";
    struct Row {
        AudioTrackPlan plan;
        std::int64_t source;
        const char* expected;
    };
    // Here the plan's own count wins over the source: two channels give "Stereo" although the
    // source has six. 44100 keeps its decimal as "44.1 kHz", and a DRC above zero gets a part of
    // its own.
    auto gains = encoded("eac3", "224", 2);
    gains.samplerate = "44100";
    gains.gain = "-2.5";
    gains.drc = "1.5";
    // Texts that aren't numbers: the bit rate and sample rate are shown as they were typed, while
    // an unreadable gain and a negative DRC are left out.
    auto odd = encoded("aac", "abc");
    odd.samplerate = "auto-ish";
    odd.gain = "zero";
    odd.drc = "-1";
    const Row rows[] = {
        {copied(), 2, "Passthrough"},
        {copied("already AAC at 128 kbps"), 2, "Passthrough (already AAC at 128 kbps)"},
        {aac, 6, "AAC \u00b7 5.1 \u00b7 384 kbps \u00b7 48 kHz \u00b7 +2 dB"},
        {gains, 6, "E-AC3 \u00b7 Stereo \u00b7 224 kbps \u00b7 44.1 kHz \u00b7 -2.5 dB \u00b7 DRC 1.5"},
        {encoded("flac", {}), 0, "FLAC"},
        {encoded("flac", {}, 1), 6, "FLAC \u00b7 Mono"},
        {odd, 3, "AAC \u00b7 3-channel \u00b7 abc kbps \u00b7 auto-ish"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(audio_plan_summary(row.plan, row.source), row.expected);
    }
}

TEST(AudioPlan, vocabulary_tables) {
    EXPECT_EQ(audio_codec_display_name("eac3"), "E-AC3");
    // A name the table doesn't know comes back as it was given.
    EXPECT_EQ(audio_codec_display_name("mp3"), "mp3");
    // Seven channels have a name of their own; counts without one, such as 3 and even 0, are
    // written as a number with "-channel".
    EXPECT_EQ(channel_layout_name(7), "6.1");
    EXPECT_EQ(channel_layout_name(3), "3-channel");
    EXPECT_EQ(channel_layout_name(0), "0-channel");
    // No count, no ceiling: AAC's limit grows with the channels, as the 576 kbps for stereo in the
    // table above shows. Opus's grows too, reaching 1536 for six, while E-AC3 has the same 4096
    // whatever the count, so it gives an answer even for 0.
    EXPECT_EQ(audio_bitrate_ceiling("aac", 0), std::nullopt);
    EXPECT_EQ(audio_bitrate_ceiling("opus", 6), 1536);
    EXPECT_EQ(audio_bitrate_ceiling("eac3", 0), 4096);
    // FLAC takes no bit rate, so there is nothing to limit.
    EXPECT_EQ(audio_bitrate_ceiling("flac", 2), std::nullopt);
    // The codec comes as a probe's display name and not as an encoder's id, so "E-AC-3" has to
    // match like "eac3", and "TrueHD Atmos" must be refused for MP4 just like plain TrueHD.
    EXPECT_TRUE(audio_copy_allowed("Vorbis", "webm"));
    EXPECT_FALSE(audio_copy_allowed("TrueHD Atmos", "mp4"));
    EXPECT_TRUE(audio_copy_allowed("E-AC-3", "mp4"));
    EXPECT_TRUE(audio_copy_allowed("FLAC", "mkv"));
}

TEST(AudioPlan, plans_become_ffmpeg_options) {
    // Fills every part at once to pin the order: codec, bit rate, channels, sample rate, then one
    // filter option. The filters share a single comma-separated chain, because ffmpeg takes one
    // -filter per stream and a second would replace the first.
    auto full = opus("256", "5.1", 6);
    full.samplerate = "48000";
    full.gain = "-3";
    // Comes out as ratio 20.0, the highest that ffmpeg's acompressor takes. The 0.25 in the next
    // plan comes out as 1.0, the lowest.
    full.drc = "15";
    EXPECT_EQ(
        audio_plan_args(full, 2),
        (std::vector<std::string>{"-c:a:2", "libopus", "-b:a:2", "256k", "-ac:a:2", "6", "-ar:a:2", "48000",
                                  "-filter:a:2", "aformat=channel_layouts=5.1,volume=-3dB,acompressor=ratio=20.0"}));
    auto light = encoded("aac", "160");
    light.drc = "0.25";
    // Not a number, so no volume filter is written, and the chain holds the compressor alone.
    light.gain = "abc";
    EXPECT_EQ(audio_plan_args(light, 0),
              (std::vector<std::string>{"-c:a:0", "aac", "-b:a:0", "160k", "-filter:a:0", "acompressor=ratio=1.0"}));
    // A copied stream gets nothing but its codec option, since ffmpeg can't filter a stream it
    // copies.
    EXPECT_EQ(audio_plan_args(copied("already AAC"), 1), (std::vector<std::string>{"-c:a:1", "copy"}));
    // The "0" gain and "0" DRC that encoded() sets must add no filter at all, and a plan without a
    // bit rate no -b:a.
    EXPECT_EQ(audio_plan_args(encoded("flac", {}), 0), (std::vector<std::string>{"-c:a:0", "flac"}));
}

// ---- Plans through ffmpeg ----

TEST(AudioPlan, plans_run_on_ffmpeg_and_give_the_planned_stream) {
    struct Run {
        const char* name;
        const char* layout;
        const char* source_codec;
        // The planner sees this name, while the clip is made with source_codec.
        const char* probed_codec;  // as the prober would name it
        std::int64_t channels;
        AudioChoice choice;
        std::function<void(EncodeSettings&)> change;
        const char* codec;
        // What ffprobe should find in the output, which differs from the source's count when the
        // plan mixes down.
        int out_channels;
        int kbps;  // 0: not checked
        // Most rows leave this out; only the row that asks for 44100 with an encoder that accepts
        // it sets another value. The Opus row that asks for 44100 keeps the default, as the
        // planner drops that rate.
        const char* sample_rate = "48000";
    };
    const Run runs[] = {
        {"mono_copy", "mono", "aac", "aac", 1, choice("copy"), [](auto&) {}, "aac", 1, 0},
        {"stereo_pcm_into_mp4", "stereo", "pcm_s16le", "pcm_s16le", 2, choice("copy"),
         [](auto& s) { s.container = "mp4"; }, "ac3", 2, 224},
        {"flac_5_1_into_mp4", "5.1", "flac", "flac", 6, choice("copy"),
         [](auto& s) {
             // Encodes to 384 kbps, the 5.1 default for AAC. This is the row the wide lower bound
             // at the end of the test is for.
             s.container = "mp4";
             s.audio_fallback = "aac";
         },
         "aac", 6, 384},
        {"flac_encoder_into_mp4", "5.1", "ac3", "ac3", 6, choice("flac"), [](auto& s) { s.container = "mp4"; }, "ac3",
         6, 448},
        {"flac_encoder_into_mkv", "5.1", "ac3", "ac3", 6, choice("flac"), [](auto&) {}, "flac", 6, 0},
        {"five_one_to_stereo_aac_with_gain_and_drc", "5.1", "ac3", "ac3", 6,
         AudioChoice{"aac", "stereo", "128", {}, "3", "2"}, [](auto&) {}, "aac", 2, 128},
        {"five_one_to_opus_in_webm", "5.1", "ac3", "ac3", 6, AudioChoice{"opus", "keep", "256", "48000", {}, {}},
         [](auto& s) { s.container = "webm"; }, "opus", 6, 0},
        {"seven_one_to_ac3", "7.1", "pcm_s16le", "pcm_s16le", 8, choice("ac3", "keep", "448"), [](auto&) {}, "ac3", 6,
         448},
        {"seven_one_to_opus", "7.1", "pcm_s16le", "pcm_s16le", 8, choice("opus", "keep", "384"), [](auto&) {}, "opus",
         8, 0},
        {"stereo_eac3_at_its_ceiling", "stereo", "pcm_s16le", "pcm_s16le", 2, choice("eac3", "keep", "9000"),
         [](auto&) {}, "eac3", 2, 0},
        {"mono_ac3_at_its_floor", "mono", "aac", "aac", 1, choice("ac3", "keep", "8"), [](auto&) {}, "ac3", 1, 32},
        {"aac_into_webm_as_opus", "stereo", "aac", "aac", 2, choice("copy"),
         [](auto& s) {
             // WebM can't take the AAC source, and the default AC3 fallback would be refused as
             // well, so Opus has to be named.
             s.container = "webm";
             s.audio_fallback = "opus";
         },
         "opus", 2, 0},
        {"opus_at_44100_keeps_48000", "stereo", "aac", "aac", 2, choice("opus"),
         [](auto& s) { s.samplerate = "44100"; }, "opus", 2, 0},
        {"aac_resampled", "stereo", "pcm_s16le", "pcm_s16le", 2, choice("aac"),
         [](auto& s) {
             // Both settings matter to the output: the rate must reach ffmpeg as an option, and
             // MP4 states the stream's own bit rate, so the check doesn't have to use the file's.
             s.samplerate = "44100";
             s.container = "mp4";
         },
         "aac", 2, 160, "44100"},
    };
    qb::test::TempDir dir;
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        const auto settings = settings_with(run.change);
        Warnings warnings;
        // No bit rate is given, so the planner treats it as unknown. The mono AC3 row shows the
        // effect of the limits: it asks for 8 kbps and is planned at 32, which the output is then
        // measured against.
        const auto plan =
            plan_audio_track({.label = "Audio track 1", .codec = run.probed_codec, .channels = run.channels},
                             run.choice, ChoiceSource::Preference, settings, warnings);
        ASSERT_TRUE(plan.has_value()) << plan.error();
        const auto source = runs::audio_clip(run.layout, run.source_codec);
        // The extension comes from the settings, and ffmpeg picks the output format by it, so the
        // container that was planned for is the one written.
        const auto out = dir / (std::string(run.name) + "." + settings.container);
        // ffmpeg applies options to the file that follows them, so the plan's options must come
        // after the input and before the output path. One audio stream is mapped, which makes it
        // output stream 0, the index passed to audio_plan_args.
        std::vector<std::string> args = {"-i", source.string(), "-map", "0:a:0"};
        const auto fragment = audio_plan_args(*plan, 0);
        args.insert(args.end(), fragment.begin(), fragment.end());
        args.push_back(out.string());
        const auto result = runs::run_ffmpeg(args);
        // Stops at a failed run and prints ffmpeg's own message; probing an output that was never
        // finished would only hide the cause.
        ASSERT_TRUE(result.ok) << result.stderr_text;
        const auto probed = runs::probe(out);
        const auto stream = runs::first_stream(probed, "audio");
        // The defaults make a missing field fail the comparison instead of throwing. ffprobe gives
        // the sample rate as text and the channel count as a number, hence the different types.
        EXPECT_EQ(stream.value("codec_name", ""), run.codec);
        EXPECT_EQ(stream.value("channels", 0), run.out_channels);
        EXPECT_EQ(stream.value("sample_rate", ""), run.sample_rate);
        if (run.kbps != 0) {
            // Matroska keeps no per-stream rate: take the file's, which is the
            // audio stream's plus a little container overhead.
            const std::string text =
                stream.contains("bit_rate") ? stream.value("bit_rate", "0") : probed["format"].value("bit_rate", "0");
            // ffprobe gives the rate as text in bits per second: "448000" becomes 448.
            const double rate = std::stod(text) / 1000;
            // ffmpeg's own AAC encoder stays well under high asked rates
            // (384k for 5.1 gives about 280k); the others hit them closely.
            EXPECT_GT(rate, run.kbps * 0.65);
            // For 448 kbps the accepted range is 291.2 to 560. For AAC at 384 it starts at 249.6,
            // which the roughly 280 of 5.1 noise still clears; the upper side leaves room for the
            // container overhead.
            EXPECT_LT(rate, run.kbps * 1.25);
        }
    }
}

}  // namespace
}  // namespace qb::encode
