/*
 * Checks the rules that imported encode settings must meet in their free texts: filter parameters,
 * crop rectangle, extra encoder options and audio preferences. Single checks are tried on tables
 * of accepted and refused texts. The validation of whole settings is then tested for its order,
 * which is filter texts, crop, extra options and audio, and for returning the text of the first
 * failure or nothing. One test runs x264 itself, to show that an underscored key does write a
 * file.
 */
#include "core/encode/import_checks.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include <gtest/gtest.h>

#include "core/encode/encoder_option_safety.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/encode/import_refusals.h"
#include "tests/encode/settings_change.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

// Accepted texts hold 1 to 128 bytes of ASCII letters, digits and the signs _ . : = and -. A comma
// or semicolon would end the filter and start the next one; quotes, brackets and backslashes have
// a meaning of their own in ffmpeg's filter syntax.
TEST(FilterParamIsSafe, accepts_plain_parameters_and_refuses_anything_that_could_start_a_filter) {
    struct Case {
        std::string text;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"4:3:6:4.5", true},
        {"s=3:p=7:r=15", true},
        {"mode_a-1.0=b", true},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {"", false},
        {"4:3:6:4.5,drawtext=textfile=/etc/passwd", false},
        {"4:3;movie=/x", false},
        {"a b", false},
        {"a'b", false},
        {"a\"b", false},
        {"a[b]", false},
        {"a\\b", false},
        {"a/b", false},
        {"caf\xC3\xA9", false},
        {"a\nb", false},
    };
    for (const auto& c : cases) EXPECT_EQ(filter_param_is_safe(c.text), c.safe) << c.text;
}

// The shape is checked, not the sense: 999999 passes in each part, whatever the size of the
// picture, and leading zeros count as digits. An empty part, a fifth part or a colon at the end is
// refused.
TEST(CropRectIsValid, takes_four_parts_of_one_to_six_digits) {
    struct Case {
        std::string_view text;
        bool valid;
    };
    const Case cases[] = {
        {"1920:800:0:140", true},   {"000001:2:3:4", true},     {"999999:999999:999999:999999", true},
        {"1920:800:0", false},      {"1920:800:0:140:", false}, {"1920:800:0:1400000", false},
        {"-1:800:0:140", false},    {"+1:800:0:140", false},    {"1.5:800:0:140", false},
        {"1920 :800:0:140", false}, {":800:0:140", false},      {"", false},
        {"a:b:c:d", false},         {"1920:800::140", false},   {"1:2:3:4:5", false},
    };
    for (const auto& c : cases) EXPECT_EQ(crop_rect_is_valid(c.text), c.valid) << c.text;
}

// The comma is allowed here, unlike in filter parameters, as it separates options. Keys are judged
// and not values, so qp=stats passes while stats alone is refused even without a value. An empty
// item, as in a=1::b=2, does no harm, and nodes=1 shows that a key may begin with "no".
TEST(ExtraOptionsAreSafe, the_characters_lengths_and_keys_follow_the_rules) {
    struct Case {
        std::string text;
        bool safe;
    };
    const std::vector<Case> cases = {
        {"aq-mode=3:psy-rd=1.0", true},
        {"a=1::b=2", true},
        {"qp=stats", true},
        {"rc-lookahead=40,bframes=8", true},
        {"no-sao=1:nodes=1", true},
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
        {"", false},
        {"Stats=1", false},
        {"stats", false},
        {"stats=C:/x.log", false},
        {"aq-mode=3 :psy-rd=1.0", false},
        {"aq-mode=3;psy-rd=1.0", false},
        {"a=1\tb=2", false},
        {"a=\xC3\xA9", false},
    };
    for (const auto& c : cases) EXPECT_EQ(extra_options_are_safe(c.text), c.safe) << c.text;
}

// Every key the encoders read as a file to open, in each spelling they
// accept: dashed, with "_" (which x264 and x265 read as "-"), in capitals,
// negated ("no-stats" sets the same file name as "stats"), alone or behind
// harmless items.
TEST(ExtraOptionsAreSafe, every_file_touching_key_is_refused_in_every_spelling) {
    // The list comes from the code under test, so a key added there is tried in each spelling
    // without a change here.
    const auto keys = file_touching_encoder_keys();
    // Without a lower bound an empty list would let the loops below pass without testing anything.
    ASSERT_GE(keys.size(), 30u);
    for (std::string_view key : keys) {
        std::string underscored(key);
        std::replace(underscored.begin(), underscored.end(), '-', '_');
        std::string upper(key);
        // toupper is undefined for negative values, hence the cast to unsigned char before the
        // call.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // For log-file the spellings are log-file, log_file, LOG-FILE, no-log-file and nolog_file.
        for (const std::string& spelled :
             {std::string(key), underscored, upper, "no-" + std::string(key), "no" + underscored}) {
            // The key stands with a value, alone, after a colon and after a comma. A check that
            // looked at the first item only, or split at colons only, would fail here.
            for (const std::string& text :
                 {spelled + "=out.bin", spelled, "crf=20:" + spelled + "=1", "bframes=3," + spelled + "=a/b"}) {
                EXPECT_FALSE(extra_options_are_safe(text)) << text;
            }
        }
    }
    // The keys the issue names, so that a shorter list can't pass unseen.
    for (std::string_view key : {"csv",           "stats",         "qpfile",           "log-file",
                                 "analysis-save", "analysis-load", "dolby-vision-rpu", "analysis-reuse-file",
                                 "dump-yuv",      "cqmfile",       "zonefile",         "scaling-list",
                                 "lambda-file",   "dhdr10-info",   "opencl-clbin",     "recon",
                                 "tcfile-in",     "tcfile-out",    "fgs-table",        "stat-file",
                                 "pass",          "nalu-file"}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    }
}

// The fault: x264 reads "dump_yuv" as "dump-yuv" and writes every
// reconstructed frame to the named file, which a dashed-only list let through.
TEST(ExtraOptionsAreSafe, an_underscored_key_that_makes_x264_write_a_file_is_refused) {
    test::TempDir dir;
    const auto target = dir / "written-by-x264.yuv";
    const std::string options = "dump_yuv=" + target.string();
    const auto ffmpeg = tools::tool_paths().ffmpeg;
    ASSERT_TRUE(ffmpeg);
    // Encodes five tiny frames, 0.2 seconds at 25 per second, and discards the result through the
    // null muxer. A file at the target path can then only come from the x264 option.
    auto run = tools::run_tool_output(
        {.program = *ffmpeg,
         .args = {"-hide_banner", "-nostdin", "-f", "lavfi", "-i", "testsrc=size=64x64:rate=25:duration=0.2", "-c:v",
                  "libx264", "-x264-params", options, "-f", "null", "-"}});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0u) << run->stderr_bytes;
    EXPECT_TRUE(std::filesystem::exists(target)) << "x264 no longer writes the file; the check still refuses it";
    EXPECT_FALSE(extra_options_are_safe(options));
}

// Where a case breaks two rules, the expected text tells which check comes first; nullopt means
// that the settings are accepted. The texts are checked whatever the modes say, because a mode
// switched on later would put them to use.
TEST(ValidateImportedEncodeSettings, refuses_with_the_text_of_the_first_failed_check) {
    struct Case {
        const char* what;
        EncodeSettings settings;
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"defaults", default_encode_settings(), std::nullopt},
        {"denoise and detelecine both unsafe", settings_with([](auto& s) {
             s.denoise_custom = "1,movie=x";
             s.detelecine_custom = "a b";
         }),
         filter_refusal("denoise_custom")},
        {"safe denoise, unsafe interlace detect", settings_with([](auto& s) {
             // A text that passes must not end the search, so the second one still has to be
             // found.
             s.denoise_custom = "4:3:6:4.5";
             s.interlace_detect_custom = "x;y";
         }),
         filter_refusal("interlace_detect_custom")},
        {"filter text checked with its mode off", settings_with([](auto& s) { s.detelecine_custom = "a,b"; }),
         filter_refusal("detelecine_custom")},
        {"filter before crop", settings_with([](auto& s) {
             s.denoise_custom = "x,y";
             s.crop_rect = "1:2:3";
         }),
         filter_refusal("denoise_custom")},
        {"crop with crop mode off", settings_with([](auto& s) {
             s.crop_mode = "off";
             s.crop_rect = "1920:800:0";
         }),
         crop_refusal},
        {"crop before extra options", settings_with([](auto& s) {
             s.crop_rect = "a:b:c:d";
             s.extra_options = "stats=x";
         }),
         crop_refusal},
        {"extra options for a copy encode", settings_with([](auto& s) {
             // A copy encode runs no encoder that could read the options, yet they are checked.
             // The key is underscored, so this also covers that spelling on the way through the
             // whole validation.
             s.encoder = "copy";
             s.extra_options = "analysis_save=/tmp/a.dat";
         }),
         extra_refusal},
        {"extra options before audio", settings_with([](auto& s) {
             s.extra_options = "csv=x.csv";
             s.audio_preferences.mono.encoder = "mp3";
         }),
         extra_refusal},
        {"encoder in capitals", settings_with([](auto& s) { s.audio_preferences.stereo.encoder = "AAC"; }),
         audio_refusal},
        {"layout 5.1", settings_with([](auto& s) { s.audio_preferences.surround_5_1.channels = "5.1"; }),
         audio_refusal},
        {"bitrate 160k", settings_with([](auto& s) { s.audio_preferences.stereo.bitrate = "160k"; }), audio_refusal},
        {"bitrate of six digits", settings_with([](auto& s) { s.audio_preferences.stereo.bitrate = "123456"; }),
         audio_refusal},
        {"bitrate with a blank", settings_with([](auto& s) { s.audio_preferences.stereo.bitrate = "16 0"; }),
         audio_refusal},
        {"gain AUTO", settings_with([](auto& s) { s.audio_preferences.mono.gain = "AUTO"; }), audio_refusal},
        {"gain 3 dB", settings_with([](auto& s) { s.audio_preferences.mono.gain = "3 dB"; }), audio_refusal},
        {"gain of nine characters", settings_with([](auto& s) { s.audio_preferences.mono.gain = "123456789"; }),
         audio_refusal},
        {"drc that is no number", settings_with([](auto& s) { s.audio_preferences.surround_7_1.drc = "1e"; }),
         audio_refusal},
        {"samplerate with a filter", settings_with([](auto& s) { s.audio_preferences.stereo.samplerate = "48000,x"; }),
         audio_refusal},
        {"every accepted audio value", settings_with([](auto& s) {
             // The values are assigned by position, so they depend on the order of the fields in
             // the struct. They sit at the edges of the rules: an empty bitrate, five digits where
             // six are refused, numbers without a digit before or after the point, and infinity
             // and NaN in mixed case.
             s.audio_preferences.surround_7_1 = {"eac3", "7point1", "", "auto", "-3.5", "+2"};
             s.audio_preferences.surround_5_1 = {"flac", "5point1", "99999", "48000", "1e3", "inf"};
             s.audio_preferences.stereo = {"opus", "stereo", "160", std::nullopt, "Infinity", "-NaN"};
             s.audio_preferences.mono = {"ac3", "mono", "96", ".5", "1.E-2", std::nullopt};
         }),
         std::nullopt},
        {"unknown container and encoder pass", settings_with([](auto& s) {
             // Container and encoder names aren't compared with a list, so unknown ones pass. The
             // extra options and the crop are filled in and valid, which shows that a non-empty
             // text alone causes no refusal.
             s.container = "avi";
             s.encoder = "mpeg2";
             s.extra_options = "aq-mode=3:psy-rd=1.0";
             s.crop_rect = "1920:800:0:140";
         }),
         std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(validate_imported_encode_settings(c.settings), c.refusal) << c.what;
}

}  // namespace
}  // namespace qb::encode
