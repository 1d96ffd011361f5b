/*
 * Checks the text shown for a planned encode: a short list of labelled rows for the whole job, and
 * one detailed row per audio track. Settings usually start from the defaults with a small change
 * applied, and are combined with hand-made track analyses, so no media file or tool is needed. The
 * summary tests look a row up by its label, while the track tests read the fields directly. Both
 * kinds of row follow the same audio decisions: removed tracks drop out, pending ones still count,
 * and a plan that can't work turns into words instead of failing the call. The JSON forms are
 * compared as parsed values.
 */
#include "core/encode/compress_summary.h"

#include <functional>

#include <gtest/gtest.h>

#include "tests/encode/settings_change.h"

namespace qb::encode {
namespace {

using Rows = std::vector<CompressSummaryRow>;

// Channels or a rate of 0 mean that the probe found none. The name is derived from the index
// ("Track 2"), which the JSON comparison below depends on.
media::TrackAnalysis planned_audio(std::int64_t index, std::string codec, std::int64_t channels, std::int64_t kbps,
                                   bool remove = false, bool pending = false) {
    media::AudioTrack track;
    track.track_index = index;
    track.audio_number = static_cast<std::uint32_t>(index);
    track.codec = std::move(codec);
    track.channels = channels;
    track.bit_rate_kbps = kbps;
    track.language = "eng";
    track.name = "Track " + std::to_string(index);
    track.kind = media::AudioKind::Main;
    return {.track = track, .remove = remove, .pending = pending};
}

// Gives the analyses an entry that isn't audio, to show that the audio row passes over it.
media::TrackAnalysis subtitle(std::int64_t index) {
    media::SubtitleTrack track;
    track.track_index = index;
    return {.track = track};
}

// The first matching label wins. An absent row gives a visible marker rather than an empty string,
// so a mismatch says at once that the row is missing.
std::string value_of(const Rows& rows, std::string_view label) {
    for (const auto& row : rows) {
        if (row.label == label) return row.value;
    }
    return "<missing>";
}

// Compares the complete list, so the order of the rows is fixed here as well as their text. "Lossy
// audio" is absent because the default preferences only copy.
TEST(CompressSummary, the_default_summary) {
    const std::vector<media::TrackAnalysis> analyses = {planned_audio(1, "aac", 2, 128), subtitle(2)};
    EXPECT_EQ(compress_summary_rows(default_encode_settings(), "Standard", analyses),
              (Rows{{"Preset", "Standard"},
                    {"Container", "MKV"},
                    {"Video", "H.264 (x264), medium"},
                    {"Quality", "RF 22"},
                    {"Cropping", "Automatic"},
                    {"Framerate", "Same as source (CFR)"},
                    {"Audio", "Passthrough"}}));
}

// Each case changes the default settings, builds the summary with no tracks and looks at one row.
// The rest of the rows are left unchecked, so a case can't show side effects on them.
TEST(CompressSummary, video_quality_cropping_and_frame_rate_rows) {
    struct Case {
        std::function<void(EncodeSettings&)> change;
        const char* label;
        const char* value;
    };
    const Case cases[] = {
        {[](auto& s) { s.encoder = "copy"; }, "Video", "Passthrough"},
        {[](auto& s) {
             s.encoder = "copy";
             // A copied video has no quality of its own, so the row shows a dash even though a
             // bitrate mode is set.
             s.quality_mode = "bitrate";
         },
         "Quality", "\u2014"},
        {[](auto& s) {
             s.encoder = "copy";
             // The frame rate row simply repeats the settings, also for a copied video.
             s.fps = "24";
         },
         "Framerate", "24 fps (CFR)"},
        {[](auto& s) {
             s.quality_mode = "bitrate";
             s.bitrate = 6000;
             s.two_pass = true;
         },
         "Quality", "6000 kbps, 2-pass"},
        {[](auto& s) {
             s.quality_mode = "bitrate";
             s.bitrate = 6000;
         },
         "Quality", "6000 kbps"},
        {[](auto& s) {
             s.encoder = "qsv";
             s.quality = 22;
         },
         "Quality", "Quality 22"},
        {[](auto& s) {
             s.encoder = "amf";
             // AMF shows a whole number, so 22.4 reads 22, while x264 keeps its fraction in the
             // 20.5 case below.
             s.quality = 22.4;
         },
         "Quality", "QP 22"},
        {[](auto& s) {
             s.encoder = "svtav1";
             // Beyond the top of this encoder's scale: 70 is shown as the limit, 63.
             s.quality = 70;
         },
         "Quality", "RF 63"},
        {[](auto& s) {
             s.encoder = "nvenc";
             s.quality = 22;
         },
         "Quality", "CQ 22"},
        {[](auto& s) { s.quality = 20.5; }, "Quality", "RF 20.5"},
        {[](auto& s) {
             s.encoder = "x265";
             s.vpreset = "slow";
         },
         "Video", "H.265 (x265), slow"},
        {[](auto& s) { s.crop_mode = "off"; }, "Cropping", "None"},
        {[](auto& s) { s.crop_mode = "manual"; }, "Cropping", "Custom"},
        {[](auto& s) {
             s.fps = "same";
             s.fps_mode = "vfr";
         },
         "Framerate", "Same as source (VFR)"},
        {[](auto& s) {
             s.fps = "23.976";
             s.fps_mode = "cfr";
         },
         "Framerate", "23.976 fps (CFR)"},
        {[](auto& s) { s.container = "webm"; }, "Container", "WEBM"},
        {[](auto& s) { s.container = "mp4"; }, "Container", "MP4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(value_of(compress_summary_rows(settings_with(c.change), "P", {}), c.label), c.value);
    }
}

TEST(CompressSummary, audio_row_and_lossy_audio_row) {
    // All preferences copy: seven rows even when an override encodes.
    auto settings = settings_with([](auto& s) { s.audio_track_overrides[1] = new_audio_choice("aac", "keep", "160"); });
    std::vector<media::TrackAnalysis> analyses = {planned_audio(1, "truehd", 2, 0), planned_audio(2, "ac3", 6, 448)};
    auto rows = compress_summary_rows(settings, "P", analyses);
    EXPECT_EQ(rows.size(), 7u);
    EXPECT_EQ(value_of(rows, "Audio"), "AAC \u00b7 Stereo \u00b7 160 kbps, Passthrough");

    // Identical summaries are shown once.
    settings.audio_preferences.stereo = new_audio_choice("aac", "keep", "160");
    // With the override gone, the stereo preference now decides for tracks 1 and 2. Both give "AAC
    // · Stereo · 160 kbps", which is listed once, and the 5.1 track adds "Passthrough". An
    // encoding preference also brings in the "Lossy audio" row.
    settings.audio_track_overrides.clear();
    analyses = {planned_audio(1, "truehd", 2, 0), planned_audio(2, "truehd", 2, 0), planned_audio(3, "ac3", 6, 448)};
    rows = compress_summary_rows(settings, "P", analyses);
    EXPECT_EQ(value_of(rows, "Audio"), "AAC \u00b7 Stereo \u00b7 160 kbps, Passthrough");
    EXPECT_EQ(value_of(rows, "Lossy audio"), "Encoded");
    // Stays on for the checks that follow up to the refused plan, where the settings are built
    // afresh. The 128 kbps AAC track below is copied for that reason: it is already AAC and under
    // the 160 kbps asked for.
    settings.keep_lossy_audio = true;
    EXPECT_EQ(value_of(compress_summary_rows(settings, "P", analyses), "Lossy audio"), "Copied if small enough");

    // Removed tracks don't count; a pending one does even when marked.
    analyses = {planned_audio(1, "aac", 2, 128, true), subtitle(2)};
    EXPECT_EQ(value_of(compress_summary_rows(settings, "P", analyses), "Audio"), "No audio");
    analyses = {planned_audio(1, "aac", 2, 128, true, true)};
    EXPECT_EQ(value_of(compress_summary_rows(settings, "P", analyses), "Audio"),
              "Passthrough (already AAC at 128 kbps)");

    // A refused plan.
    settings = settings_with([](auto& s) {
        s.container = "mp4";
        s.audio_fallback = "none";
    });
    analyses = {planned_audio(1, "truehd", 8, 0)};
    EXPECT_EQ(value_of(compress_summary_rows(settings, "P", analyses), "Audio"), "Can't be encoded \u2014 see below");
}

TEST(CompressSummary, audio_track_rows_show_status_choice_plan_and_refusal) {
    std::vector<media::AudioTrack> tracks;
    std::vector<media::TrackAnalysis> analyses = {planned_audio(1, "truehd", 8, 0),
                                                  planned_audio(2, "aac", 2, 128, true),
                                                  planned_audio(3, "ac3", 0, 0, false, true)};
    // The track list is copied before the analyses are edited. Language "fre" and the commentary
    // role can therefore only reach the rows through the analyses.
    for (const auto& analysis : analyses) tracks.push_back(std::get<media::AudioTrack>(analysis.track));
    // A track known to the file but not to the analyses. It has to come out as removed, with its
    // details taken from the track itself.
    tracks.push_back(std::get<media::AudioTrack>(planned_audio(4, "aac", 1, 64).track));  // no analysis
    // The user's changes live in the analyses.
    analyses[0].planned_language = "fre";
    std::get<media::AudioTrack>(analyses[0].track).kind = media::AudioKind::Commentary;

    auto settings = settings_with([](auto& s) {
        s.container = "mp4";
        s.audio_fallback = "none";
        s.audio_track_overrides[2] = new_audio_choice("aac", "keep", "160");
    });
    // One row per entry of `tracks`, in that order; the false says that no analysis is running.
    const auto rows = audio_track_rows(tracks, analyses, false, settings);
    ASSERT_EQ(rows.size(), 4u);

    // Eight channels select the 7.1 preference. The refused plan leaves `output` empty and fills
    // `error`, while the status stays Keep because the user's decision hasn't changed.
    EXPECT_EQ(rows[0].status, AudioTrackStatus::Keep);
    EXPECT_EQ(rows[0].language, "fre");
    EXPECT_EQ(rows[0].role, "commentary");
    EXPECT_EQ(rows[0].preference, "7.1");
    EXPECT_FALSE(rows[0].has_override);
    EXPECT_EQ(rows[0].output, std::nullopt);
    EXPECT_EQ(rows[0].error,
              "Audio track 1 (truehd) can't be passed through into MP4, and Passthrough fallback is "
              "None. Choose a fallback encoder, or a different container.");

    // Removed in Organise, keeps its override.
    EXPECT_EQ(rows[1].status, AudioTrackStatus::Remove);
    // A removed track isn't planned, so it has neither output, error nor warnings. Its override is
    // still reported, ready for when the track is kept again.
    EXPECT_TRUE(rows[1].has_override);
    EXPECT_EQ(rows[1].choice, new_audio_choice("aac", "keep", "160"));
    EXPECT_EQ(rows[1].output, std::nullopt);
    EXPECT_EQ(rows[1].error, std::nullopt);
    EXPECT_TRUE(rows[1].warnings.empty());

    EXPECT_EQ(rows[2].status, AudioTrackStatus::Pending);
    // Zero channels can't choose a layout, so 5.1 is assumed and a warning says so. A pending
    // track is planned like a kept one.
    EXPECT_EQ(rows[2].preference, "5.1");
    EXPECT_EQ(rows[2].output, "Passthrough");
    EXPECT_EQ(rows[2].warnings,
              (std::vector<std::string>{"Its channel count couldn't be read, so the 5.1 preference is used."}));

    EXPECT_EQ(rows[3].status, AudioTrackStatus::Remove);
    EXPECT_EQ(rows[3].language, "eng");

    // Empty optionals have to be written as null rather than left out. Parsing the expected text
    // makes the order of the keys irrelevant.
    EXPECT_EQ(
        support::json_value(rows[1]),
        nlohmann::json::parse(
            R"({"track_index":2,"number":2,"language":"eng","title":"Track 2","role":"main","codec":"aac","codec_name":"AAC",)"
            R"("channels":2,"bitrate_kbps":128,"status":"remove","preference":"stereo",)"
            R"("choice":{"encoder":"aac","channels":"keep","bitrate":"160"},"has_override":true,"output":null,)"
            R"("warnings":[],"error":null})"));
}

TEST(CompressSummary, while_analysing_every_row_is_scanning_with_a_plan) {
    // The track is marked for removal, so the Scanning status below shows that a running analysis
    // takes precedence over that mark. The role stays blank, but the plan is worked out already.
    const std::vector<media::TrackAnalysis> analyses = {planned_audio(1, "aac", 2, 128, true)};
    const std::vector<media::AudioTrack> tracks = {std::get<media::AudioTrack>(analyses[0].track)};
    const auto rows = audio_track_rows(tracks, analyses, true, default_encode_settings());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, AudioTrackStatus::Scanning);
    EXPECT_EQ(rows[0].role, "");
    EXPECT_EQ(rows[0].output, "Passthrough");

    // Summary rows are written as pairs in a list and not as an object, which keeps their order.
    EXPECT_EQ(support::json_value(Rows{{"Preset", "A \"b\""}, {"Audio", "No audio"}}),
              nlohmann::json::parse(R"([["Preset","A \"b\""],["Audio","No audio"]])"));
}

}  // namespace
}  // namespace qb::encode
