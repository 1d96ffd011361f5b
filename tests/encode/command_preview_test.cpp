// The Compress stage's wording of an encode: each argument quoted as a shell
// needs it, passes one per line, and the rough output size from the settings
// and the kept audio tracks.

#include "core/encode/command_preview.h"

#include <gtest/gtest.h>

namespace qb::encode {
namespace {

// A rate of 0 stands for one the probe couldn't read. `remove` and `pending` are passed separately
// because the estimate treats a removed track differently while it is still pending.
media::TrackAnalysis audio(std::int64_t index, std::int64_t channels, std::int64_t kbps, bool remove = false,
                           bool pending = false) {
    media::AudioTrack track;
    track.track_index = index;
    track.audio_number = static_cast<std::uint32_t>(index);
    track.codec = "aac";
    track.channels = channels;
    track.bit_rate_kbps = kbps;
    return {.track = track, .remove = remove, .pending = pending};
}

// Sets the four layout preferences to copy, so a track's probed rate is what counts unless a test
// replaces one of them. The "160" in a copy choice has no effect on the estimate: a copied track
// of 640 kb/s counts as 640.
EncodeSettings quality_settings(std::string encoder, double quality) {
    auto settings = default_encode_settings();
    settings.container = "mkv";
    settings.encoder = std::move(encoder);
    settings.quality_mode = "crf";
    settings.quality = quality;
    const auto copy = new_audio_choice("copy", "keep", "160");
    settings.audio_preferences = {.surround_7_1 = copy, .surround_5_1 = copy, .stereo = copy, .mono = copy};
    return settings;
}

// The quality of 22 stays in the settings but is ignored once the mode is "bitrate". `kbps` may be
// negative, which one case below relies on.
EncodeSettings bitrate_settings(std::string encoder, std::int64_t kbps) {
    auto settings = quality_settings(std::move(encoder), 22);
    settings.quality_mode = "bitrate";
    settings.bitrate = kbps;
    return settings;
}

// Letters, digits and @%_-+=:,./ pass bare; other text here, including non-ASCII letters and the
// empty argument, is wrapped in single quotes. A shell can't escape a quote inside single quotes,
// so the string is closed, an escaped quote added and the string reopened: Don't becomes
// 'Don'\''t'.
TEST(CommandText, arguments_outside_the_plain_set_are_single_quoted) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"ffmpeg", "ffmpeg"},
        {"/usr/bin/ffmpeg", "/usr/bin/ffmpeg"},
        {"@%_-+=:,./AZaz09", "@%_-+=:,./AZaz09"},
        {"", "''"},
        {"C:\\Tools\\ffmpeg.exe", "'C:\\Tools\\ffmpeg.exe'"},
        {"title=Don't", "'title=Don'\\''t'"},
        {"''", "''\\'''\\'''"},
        {"My Film.mkv", "'My Film.mkv'"},
        {"Amélie", "'Amélie'"},
        {"crop=100:80:0:20,scale='min(960,iw)'", "'crop=100:80:0:20,scale='\\''min(960,iw)'\\'''"},
        {"a\"b", "'a\"b'"},
        {"$HOME", "'$HOME'"},
        {"a;rm", "'a;rm'"},
    };
    for (const auto& [argument, quoted] : cases) EXPECT_EQ(shell_quoted(argument), quoted) << argument;
}

TEST(CommandText, passes_are_lines_and_arguments_are_spaced) {
    // The line break stands between passes and not after the last one, so an empty list gives an
    // empty text.
    EXPECT_EQ(command_text({{"/bin/ffmpeg", "-i", "in put.mkv", "/dev/null"}, {"/bin/ffmpeg", "-i", "x", "out.mkv"}}),
              "/bin/ffmpeg -i 'in put.mkv' /dev/null\n/bin/ffmpeg -i x out.mkv");
    EXPECT_EQ(command_text({}), "");
}

// Size in GB is (video + audio kb/s) x seconds / 8 / 1,000,000. An hour therefore multiplies the
// rate by 0.00045: 6000 kb/s gives 2.7 GB. Quality mode starts from 5500 kb/s at 22 for x264,
// halves every six steps, and then applies the encoder's factor.
TEST(SizeEstimate, examples_worked_by_hand) {
    struct Case {
        const char* what;
        EncodeSettings settings;
        std::vector<media::TrackAnalysis> tracks;
        std::int64_t duration_ms;
        std::string text;
    };
    auto svt = quality_settings("svtav1", 30);
    svt.audio_preferences.stereo = new_audio_choice("aac", "keep", "160");
    auto flac = bitrate_settings("x264", 1000);
    flac.audio_preferences.stereo = new_audio_choice("flac", "keep", "160");
    auto aac = bitrate_settings("x264", 1000);
    aac.audio_preferences.stereo = new_audio_choice("aac", "keep", "160");
    // The number of decimals is chosen before rounding. 1000 kb/s for 7968 s is 0.996 GB, which is
    // below 1 and so prints two decimals as "1.00", while 1.04 GB prints one as "1.0".
    const std::vector<Case> cases{
        // V = 3575, A = 448, one hour: 1.81 GB.
        {"x265 at 22, unknown length, copied audio of unknown rate",
         quality_settings("x265", 22),
         {audio(1, 2, 0)},
         0,
         "1.8 GB"},
        // V = 5500 * 2^(-8/6) * 0.55 ≈ 1200.5, A = 160, 1320 s.
        {"svtav1 at 30, 22 minutes, AAC at 160", svt, {audio(1, 2, 640)}, 1'320'000, "0.22 GB"},
        {"x264 at 28 has no encoder factor", quality_settings("x264", 28), {}, 3'600'000, "1.2 GB"},
        {"a zero length counts as an hour", bitrate_settings("x264", 6000), {}, 0, "2.7 GB"},
        {"FLAC counts 1000 kb/s whatever its bitrate text", flac, {audio(1, 2, 640)}, 3'600'000, "0.90 GB"},
        {"AAC counts its bitrate", aac, {audio(1, 2, 640)}, 3'600'000, "0.52 GB"},
        {"a copied track counts its probed rate",
         bitrate_settings("x264", 1000),
         {audio(1, 2, 640)},
         3'600'000,
         "0.74 GB"},
        {"a removed track is not counted",
         bitrate_settings("x264", 1000),
         {audio(1, 2, 640, true)},
         3'600'000,
         "0.45 GB"},
        {"a removed but pending track is counted",
         bitrate_settings("x264", 1000),
         {audio(1, 2, 640, true, true)},
         3'600'000,
         "0.74 GB"},
        {"just below 1 GB rounds up to two decimals", bitrate_settings("x264", 1000), {}, 7'968'000, "1.00 GB"},
        {"1.04 GB takes one decimal", bitrate_settings("x264", 1000), {}, 8'320'000, "1.0 GB"},
        {"a negative bitrate counts as none", bitrate_settings("x264", -500), {audio(1, 2, 640)}, 3'600'000, "0.29 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(estimated_size_text(c.settings, c.tracks, c.duration_ms), c.text) << c.what;
    }
}

TEST(SizeEstimate, bitrate_mode_ignores_the_encoder_factor_and_a_video_copy_is_the_same_size) {
    for (const char* encoder : {"x264", "x265", "svtav1", "nvenc", "qsv", "amf"}) {
        EXPECT_EQ(estimated_size_text(bitrate_settings(encoder, 6000), {}, 3'600'000), "2.7 GB") << encoder;
    }
    // The audio track makes no difference here: with the video copied the answer is the word
    // "same" and no figure.
    EXPECT_EQ(estimated_size_text(bitrate_settings("copy", 6000), {audio(1, 2, 640)}, 3'600'000), "same");
    // The quality scale differs by encoder: 0.65 and 0.55 of x264's rate.
    const double x264 = estimated_size_gb(quality_settings("x264", 22), {}, 3'600'000);
    // 0.45e-3 is one hour in GB per kb/s: 3600 / 8 / 1,000,000. These checks use the unrounded
    // number, because the printed text would hide small differences in the factors.
    EXPECT_NEAR(x264, 5500.0 * 0.45e-3, 1e-9);
    for (const char* encoder : {"x265", "nvenc", "qsv", "amf"}) {
        EXPECT_NEAR(estimated_size_gb(quality_settings(encoder, 22), {}, 3'600'000), x264 * 0.65, 1e-9) << encoder;
    }
    EXPECT_NEAR(estimated_size_gb(quality_settings("svtav1", 22), {}, 3'600'000), x264 * 0.55, 1e-9);
    // Six steps of quality halve the rate.
    EXPECT_NEAR(estimated_size_gb(quality_settings("x264", 28), {}, 3'600'000), x264 / 2, 1e-9);
}

}  // namespace
}  // namespace qb::encode
