/*
 * Turns a codec text into the name shown to the user through a constant table of lower-case keys.
 * The text is lowered once and compared whole with one key after another, so several spellings can
 * lead to the same name.
 */
#include "core/media/codec_names.h"

#include <array>

#include "core/support/unicode_case.h"

namespace qb::media {

namespace {

// A key holding a capital letter would never match, because it is compared with lowered text.
struct CodecName {
    std::string_view tool_text;  // lower case
    std::string_view shown;
};

// mkvmerge's texts and ffprobe's codec_name, side by side per codec.
constexpr std::array<CodecName, 48> codec_names{{
    // video
    {"avc/h.264/mpeg-4p10", "H.264"},
    {"h264", "H.264"},
    {"hevc/h.265/mpeg-h", "H.265"},
    {"hevc", "H.265"},
    {"av1", "AV1"},
    {"vp9", "VP9"},
    {"vp8", "VP8"},
    {"mpeg-1/2", "MPEG-2"},
    {"mpeg2video", "MPEG-2"},
    {"mpeg1video", "MPEG-1"},
    {"mpeg-4p2", "MPEG-4"},
    {"mpeg4", "MPEG-4"},
    {"vc-1", "VC-1"},
    {"vc1", "VC-1"},
    // audio
    {"aac", "AAC"},
    {"ac-3", "AC3"},
    {"ac3", "AC3"},
    {"e-ac-3", "E-AC3"},
    {"eac3", "E-AC3"},
    {"flac", "FLAC"},
    {"opus", "Opus"},
    {"vorbis", "Vorbis"},
    {"mp3", "MP3"},
    {"mp2", "MP2"},
    {"dts", "DTS"},
    {"dts-hd master audio", "DTS-HD MA"},
    {"dts-hd high resolution audio", "DTS-HD HRA"},
    {"truehd", "TrueHD"},
    {"truehd atmos", "TrueHD Atmos"},
    {"alac", "ALAC"},
    {"pcm", "PCM"},
    {"pcm_s16le", "PCM"},
    {"pcm_s24le", "PCM"},
    {"pcm_s32le", "PCM"},
    {"pcm_f32le", "PCM"},
    // subtitles
    {"subrip/srt", "SRT"},
    {"subrip", "SRT"},
    {"srt", "SRT"},
    {"substationalpha", "ASS"},
    {"ass", "ASS"},
    {"ssa", "SSA"},
    {"webvtt", "WebVTT"},
    {"hdmv pgs", "PGS"},
    {"hdmv_pgs_subtitle", "PGS"},
    {"vobsub", "VobSub"},
    {"dvd_subtitle", "VobSub"},
    {"mov_text", "Timed Text"},
    {"timed text", "Timed Text"},
}};

}  // namespace

std::string codec_display_name(std::string_view codec) {
    // "AVC/H.264/MPEG-4p10" becomes "avc/h.264/mpeg-4p10" here and is found as "H.264".
    const std::string key = support::to_ascii_lower(codec);
    for (const auto& entry : codec_names) {
        // Whole texts are compared, so "dts" doesn't catch "dts-hd master audio" and the row order
        // is free.
        if (entry.tool_text == key) return std::string(entry.shown);
    }
    // Returns the text as given, not the lowered key, so an unknown codec keeps its capitals.
    return std::string(codec);
}

}  // namespace qb::media
