// The enumerated settings read into typed values: every text each option
// knows, the empty text, another case and an unknown text (which reads as
// Other and keeps the answers the planners have always given for it).

#include "core/encode/encode_options.h"

#include <gtest/gtest.h>

#include "core/encode/encode_job.h"
#include "core/encode/encode_settings_reader.h"

namespace qb::encode {
namespace {

// Row is a plain aggregate, so each case can be written as a braced pair such as {"x264",
// E::X264}.
template <typename Enum>
struct Row {
    const char* text;
    Enum value;
};

// Naming Enum at the call ties the reader's return type and the rows' values to one type. Only
// functions that take one string_view and return the bare enum fit the pointer, which is why
// deinterlacer_of and text_unless get checks of their own.
template <typename Enum>
void expect_readings(Enum (*read)(std::string_view), std::initializer_list<Row<Enum>> rows) {
    // EXPECT_EQ doesn't stop the loop, so one wrong row can't hide the next. The quotes make the
    // row with the empty text visible in a failure as "".
    for (const auto& row : rows) EXPECT_EQ(read(row.text), row.value) << '"' << row.text << '"';
}

TEST(EncodeOptions, each_text_reads_as_its_value_and_any_other_as_other) {
    using E = VideoEncoder;
    // The match is exact: "X264" differs only in case and "x266" only in its last digit, yet both
    // read as Other, the same as the empty text.
    expect_readings<E>(video_encoder_of, {{"x264", E::X264},
                                          {"x265", E::X265},
                                          {"svtav1", E::SvtAv1},
                                          {"nvenc", E::Nvenc},
                                          {"qsv", E::Qsv},
                                          {"amf", E::Amf},
                                          {"copy", E::Copy},
                                          {"X264", E::Other},
                                          {"x266", E::Other},
                                          {"", E::Other}});
    expect_readings<Container>(container_of, {{"mkv", Container::Mkv},
                                              {"mp4", Container::Mp4},
                                              {"webm", Container::Webm},
                                              {"MKV", Container::Other},
                                              {"avi", Container::Other},
                                              {"", Container::Other}});
    expect_readings<QualityMode>(quality_mode_of, {{"quality", QualityMode::Quality},
                                                   {"bitrate", QualityMode::Bitrate},
                                                   {"Quality", QualityMode::Other},
                                                   {"", QualityMode::Other}});
    // A numeric rate such as "23.976" reads as Other, so the enum can't tell one rate from
    // another. Code that needs the number has to go back to the settings text.
    expect_readings<FrameRate>(frame_rate_of,
                               {{"same", FrameRate::Same}, {"23.976", FrameRate::Other}, {"", FrameRate::Other}});
    // "vfr" and "pfr" both become Other. Only constant frame rate is singled out, and anything
    // that must tell the other two apart needs the text.
    expect_readings<FrameRateMode>(frame_rate_mode_of, {{"cfr", FrameRateMode::Cfr},
                                                        {"vfr", FrameRateMode::Other},
                                                        {"pfr", FrameRateMode::Other},
                                                        {"", FrameRateMode::Other}});
    // "off" has no value of its own here or for denoise below: it reads as Other, just like an
    // unknown text.
    expect_readings<CropMode>(
        crop_mode_of,
        {{"auto", CropMode::Auto}, {"manual", CropMode::Manual}, {"off", CropMode::Other}, {"", CropMode::Other}});
    expect_readings<Denoise>(
        denoise_of,
        {{"hqdn3d", Denoise::Hqdn3d}, {"nlmeans", Denoise::Nlmeans}, {"off", Denoise::Other}, {"", Denoise::Other}});
    // The fallback here is Medium, not Other, so a misspelt preset still gives a usable strength:
    // "Light" with a capital reads as Medium, not as Light. After reading, a fallback can't be
    // told from a real "medium".
    expect_readings<DenoisePreset>(denoise_preset_of, {{"custom", DenoisePreset::Custom},
                                                       {"ultralight", DenoisePreset::UltraLight},
                                                       {"light", DenoisePreset::Light},
                                                       {"medium", DenoisePreset::Medium},
                                                       {"strong", DenoisePreset::Strong},
                                                       {"Light", DenoisePreset::Medium},
                                                       {"", DenoisePreset::Medium}});
    // Deblock has an Off value, but only the exact text gives it. "Off" and the empty text both
    // land on Medium, so neither of them reads as switched off.
    expect_readings<Deblock>(deblock_of, {{"off", Deblock::Off},
                                          {"verystrong", Deblock::VeryStrong},
                                          {"medium", Deblock::Medium},
                                          {"Off", Deblock::Medium},
                                          {"", Deblock::Medium}});
    // "always" is no more than an unmatched text to this reader. It shares Other with the empty
    // text and doesn't become Off.
    expect_readings<InterlaceDetect>(interlace_detect_of, {{"off", InterlaceDetect::Off},
                                                           {"lesssensitive", InterlaceDetect::LessSensitive},
                                                           {"custom", InterlaceDetect::Custom},
                                                           {"always", InterlaceDetect::Other},
                                                           {"", InterlaceDetect::Other}});
    // The angle is compared as text, not worked out as a number: "-90" isn't turned into the 270
    // case but falls back to None, the same as the empty text.
    expect_readings<Rotation>(rotation_of, {{"90", Rotation::Clockwise90},
                                            {"180", Rotation::UpsideDown},
                                            {"270", Rotation::Anticlockwise90},
                                            {"-90", Rotation::None},
                                            {"", Rotation::None}});
    // The fallback for the colour range is Source. "pc" isn't taken as another word for "full".
    expect_readings<ColorRange>(
        color_range_of, {{"full", ColorRange::Full}, {"limited", ColorRange::Limited}, {"pc", ColorRange::Source}});
    // The text is split into a filter and a rate, so "bwdif_field" gives "bwdif" and "field". The
    // extra parentheses keep the macro from taking the comma inside the braces as the end of an
    // argument.
    EXPECT_EQ(deinterlacer_of("bwdif_field"), (Deinterlacer{.filter = "bwdif", .rate = "field"}));
    // A filter name with no rate part gives no deinterlacer at all, instead of one with an empty
    // rate.
    EXPECT_EQ(deinterlacer_of("yadif"), std::nullopt);
    // The second argument is the text that stands for "nothing chosen": when both are equal the
    // result is empty, and any other text, such as "film", comes back unchanged.
    EXPECT_EQ(text_unless("none", "none"), std::nullopt);
    EXPECT_EQ(text_unless("film", "none"), "film");
    expect_readings<BurnIn>(burn_in_of, {{"none", BurnIn::None},
                                         {"first", BurnIn::First},
                                         {"foreign", BurnIn::Foreign},
                                         {"forced", BurnIn::Other},
                                         {"", BurnIn::Other}});
    // "first" is only the beginning of "first-kept" and reads as Other, so a prefix isn't enough
    // to match.
    expect_readings<DefaultSubtitle>(default_subtitle_of, {{"none", DefaultSubtitle::None},
                                                           {"first-kept", DefaultSubtitle::FirstKept},
                                                           {"preferred", DefaultSubtitle::Preferred},
                                                           {"first", DefaultSubtitle::Other},
                                                           {"", DefaultSubtitle::Other}});
    // "08" would equal 8 if the text were parsed as a number. It reads as Other because the
    // spelling itself is what counts.
    expect_readings<BitDepth>(bit_depth_of, {{"8", BitDepth::Eight},
                                             {"10", BitDepth::Ten},
                                             {"12", BitDepth::Twelve},
                                             {"auto", BitDepth::Other},
                                             {"08", BitDepth::Other},
                                             {"", BitDepth::Other}});
}

// Follows one record through the three stages: JSON to settings, settings to typed options, and
// settings to a job plan. The unknown encoder passes the first two and is turned away in the
// third.
TEST(EncodeOptions, a_stored_record_reads_into_the_options_and_keeps_an_unknown_text) {
    // "x266" must get through the parser. A refusal here would leave the planner's own check
    // untested.
    auto settings = parse_encode_settings_json(
        R"({"encoder": "x266", "container": "mp4", "quality_mode": "bitrate", "fps": "same", "fps_mode": "cfr",
            "crop_mode": "manual", "denoise": "nlmeans", "denoise_preset": "custom", "sub_burn_in": "foreign",
            "sub_default_track": "preferred", "bit_depth": "10"})");
    // The settings are dereferenced below, so a failed parse has to end the test here.
    ASSERT_TRUE(settings) << settings.error().text();
    EXPECT_EQ(settings->encoder, "x266") << "the record keeps what it read";
    // The whole struct is compared, so a member left out of this list must match at its default
    // too. The added parentheses shield the commas from the macro.
    EXPECT_EQ(read_encode_options(*settings), (EncodeOptions{.encoder = VideoEncoder::Other,
                                                             .container = Container::Mp4,
                                                             .quality_mode = QualityMode::Bitrate,
                                                             .fps = FrameRate::Same,
                                                             .fps_mode = FrameRateMode::Cfr,
                                                             .crop_mode = CropMode::Manual,
                                                             .denoise = Denoise::Nlmeans,
                                                             .denoise_preset = DenoisePreset::Custom,
                                                             .sub_burn_in = BurnIn::Foreign,
                                                             .sub_default_track = DefaultSubtitle::Preferred,
                                                             .bit_depth = BitDepth::Ten}));

    // An encoder outside the table is refused with its own text, before
    // anything is planned or probed.
    media::ProbedFile file;
    file.path = "/films/film.mkv";
    const std::vector<media::TrackAnalysis> none;
    const std::vector<ExternalSubtitleFile> no_files;
    tools::ToolPaths tools;
    // No program lives at this path, so planning that got as far as running ffmpeg couldn't start
    // it and wouldn't give the exact refusal expected below.
    tools.ffmpeg = "/nonexistent/ffmpeg";
    const EncodeJobInputs inputs{file, none, no_files, *settings, "/o.mp4", "eng", std::nullopt, tools, std::nullopt};
    // The message quotes "x266", which the typed options no longer hold once it has become Other.
    // That is why the job inputs carry the settings record itself.
    EXPECT_EQ(plan_encode_job(inputs, {}).error(),
              "\"x266\" isn't a video encoder QuillBarrow knows. Choose x264, x265, SVT-AV1, NVENC, Quick Sync, AMF "
              "or Passthrough.");
}

}  // namespace
}  // namespace qb::encode
