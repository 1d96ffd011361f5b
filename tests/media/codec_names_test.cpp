/*
 * Checks that codec_display_name turns the codec names given by mkvmerge and by ffprobe into one
 * short name for display, and hands back a text it doesn't know unchanged.
 */
#include "core/media/codec_names.h"

#include <gtest/gtest.h>

namespace qb::media {
namespace {

// Each codec has one name, whichever tool read the file.
TEST(CodecNames, both_tools_names_of_a_codec_show_as_one) {
    // Some names lose detail on the way: "pcm_s16le" is shown without its sample format, and
    // mkvmerge's "MPEG-1/2" is shown as MPEG-2.
    struct Case {
        const char* mkvmerge;
        const char* ffprobe;
        const char* shown;
    };
    // clang-format off
    const Case cases[] = {
        // mkvmerge              ffprobe              shown
        {"AVC/H.264/MPEG-4p10", "h264",              "H.264"},
        {"HEVC/H.265/MPEG-H",   "hevc",              "H.265"},
        {"AV1",                 "av1",               "AV1"},
        {"MPEG-1/2",            "mpeg2video",        "MPEG-2"},
        {"AAC",                 "aac",               "AAC"},
        {"AC-3",                "ac3",               "AC3"},
        {"E-AC-3",              "eac3",              "E-AC3"},
        {"FLAC",                "flac",              "FLAC"},
        {"Opus",                "opus",              "Opus"},
        {"TrueHD",              "truehd",            "TrueHD"},
        {"PCM",                 "pcm_s16le",         "PCM"},
        {"SubRip/SRT",          "subrip",            "SRT"},
        {"SubStationAlpha",     "ass",               "ASS"},
        {"HDMV PGS",            "hdmv_pgs_subtitle", "PGS"},
        {"VobSub",              "dvd_subtitle",      "VobSub"},
        {"WebVTT",              "webvtt",            "WebVTT"},
    };
    // clang-format on
    for (const auto& c : cases) {
        EXPECT_EQ(codec_display_name(c.mkvmerge), c.shown) << c.mkvmerge;
        EXPECT_EQ(codec_display_name(c.ffprobe), c.shown) << c.ffprobe;
    }
}

// A name has to match as a whole. "h264 " with its trailing space and "MPEG-4p10", which is only
// the end of a known name, both come back as they are. Upper and lower case don't matter, as the
// last check shows.
TEST(CodecNames, an_unknown_or_empty_text_is_shown_as_it_is) {
    for (const char* text : {"", "ProRes", "cinepak", "h264 ", "MPEG-4p10"}) EXPECT_EQ(codec_display_name(text), text);
    EXPECT_EQ(codec_display_name("AVC/h.264/mpeg-4P10"), "H.264");
}

}  // namespace
}  // namespace qb::media
