// The sync view's preview stream (its ffmpeg arguments and failures) and the
// decoding of the pictures it draws (PGS display sets, ffprobe's VobSub
// report), on data made here and fake tools.

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/subtitles/sync_preview_images.h"
#include "core/subtitles/sync_preview_stream.h"
#include "core/tools/tool_lookup.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/pgs_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/vobsub_units.h"
#include "tests/subtitles/picture_bytes.h"

namespace qb::subtitles {
namespace {

using nlohmann::json;

// Gives the value after the first occurrence of a name, so for "-map", which may appear twice, it
// is the picture's. The bound i + 1 keeps a name at the very end from reading past the list.
std::string arg_after(const std::vector<std::string>& args, const std::string& name) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) return args[i + 1];
    }
    return "(absent)";
}

// Start and length are held separately: a start of -500 becomes 0 without shortening the length,
// and a length of 999 is raised to 1000 while 300001 is cut to 300000. Both are written in seconds
// with three decimals, so 3723456 ms is "3723.456".
TEST(SyncPreviewArgs, the_window_is_held_to_one_second_to_five_minutes_from_no_earlier_than_zero) {
    const struct {
        std::int64_t start_ms, len_ms;
        const char* ss;
        const char* t;
    } cases[] = {
        {0, 0, "0.000", "1.000"},         {-500, -20, "0.000", "1.000"},
        {1, 999, "0.001", "1.000"},       {61'500, 60'000, "61.500", "60.000"},
        {0, 300'001, "0.000", "300.000"}, {3'723'456, 600'000, "3723.456", "300.000"},
    };
    for (const auto& c : cases) {
        const auto args = sync_preview_args("/films/a.mkv", c.start_ms, c.len_ms, 1, {});
        EXPECT_EQ(arg_after(args, "-ss"), c.ss) << c.start_ms;
        EXPECT_EQ(arg_after(args, "-t"), c.t) << c.len_ms;
    }
}

TEST(SyncPreviewArgs, sound_is_mapped_by_stream_index_or_left_out_and_tone_mapping_sits_inside_the_chain) {
    // The whole list is compared because the order carries meaning to ffmpeg: "-ss" before "-i"
    // seeks in the input, and what follows "-i" applies to the output. The path with a space stays
    // one argument. The movflags make a fragmented MP4, which can be written to a pipe that can't
    // seek back, and a key frame is forced every two seconds.
    const auto with_sound = sync_preview_args("/films/a b.mkv", 0, 60'000, 2, {});
    // clang-format off
    EXPECT_EQ(with_sound, (std::vector<std::string>{
                              "-v", "error", "-nostdin", "-ss", "0.000", "-i", "/films/a b.mkv", "-t", "60.000",
                              "-map", "0:v:0", "-map", "0:2", "-vf", "scale=-2:480:flags=fast_bilinear,format=yuv420p",
                              "-sn", "-dn", "-map_metadata", "-1", "-map_chapters", "-1", "-c:v", "libx264",
                              "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "baseline", "-level:v", "3.1",
                              "-crf", "28", "-force_key_frames", "expr:gte(t,n_forced*2)", "-c:a", "aac", "-ac", "2",
                              "-ar", "48000", "-b:a", "128k", "-movflags", "frag_keyframe+empty_moov+default_base_moof",
                              "-f", "mp4", "pipe:1"}));
    // clang-format on

    const auto silent =
        sync_preview_args("/films/a.mkv", 0, 60'000, std::nullopt, {"zscale=t=linear", "tonemap=hable"});
    // Index 11 is the place right after the picture's map, where the list with sound has its
    // second "-map". The audio codec options further on remain in both lists.
    EXPECT_EQ(silent[11], "-an");
    EXPECT_EQ(arg_after(silent, "-map"), "0:v:0");
    EXPECT_EQ(arg_after(silent, "-c:a"), "aac");
    // The extra filters go between scaling and the pixel format. Scaling first leaves them fewer
    // pixels to work on, and yuv420p has to come last because the baseline profile takes nothing
    // else.
    EXPECT_EQ(arg_after(silent, "-vf"),
              "scale=-2:480:flags=fast_bilinear,zscale=t=linear,tonemap=hable,format=yuv420p");
}

// "avc1.PPCCLL" of an MP4 stream: the profile, compatibility and level bytes
// of its avcC box, as a browser's media source reads them.
std::string avc1_codec_of(const std::string& stream) {
    // The search finds the box's four-letter type, so the contents begin at box + 4 with a version
    // byte, and the three bytes wanted are at + 5, + 6 and + 7. The size test covers the last of
    // them. Bytes 42 C0 1F would give "avc1.42C01F".
    const auto box = stream.find("avcC");
    if (box == std::string::npos || box + 8 > stream.size()) return "(no avcC box)";
    char text[16];
    // Without the casts a byte of 80 or more could be sign-extended where char is signed and print
    // as eight digits.
    std::snprintf(text, sizeof text, "avc1.%02X%02X%02X", static_cast<unsigned char>(stream[box + 5]),
                  static_cast<unsigned char>(stream[box + 6]), static_cast<unsigned char>(stream[box + 7]));
    return text;
}

TEST(SyncPreviewStream, the_announced_codecs_are_the_ones_streamed) {
    // This test runs the real ffmpeg, since only an actual encode shows which profile and level
    // bytes end up in the stream.
    const auto ffmpeg = tools::tool_paths().ffmpeg;
    ASSERT_TRUE(ffmpeg);
    struct Case {
        std::optional<std::int64_t> audio_stream;
        std::string_view mime;
    };
    // The announced type and the arguments are chosen independently, so each must be tried with
    // its own kind of stream.
    for (const Case& c : {Case{1, sync_preview_mime_with_sound}, Case{std::nullopt, sync_preview_mime_silent}}) {
        SCOPED_TRACE(std::string(c.mime));
        const auto args = sync_preview_args(test::ffmpeg_tagged_mkv().string(), 0, 2'000, c.audio_stream, {});
        std::string stream;
        // Returning true asks for the next piece. The pieces are joined before searching because a
        // box name could be split between two of them.
        auto streamed = stream_sync_preview(*ffmpeg, args, {}, [&](std::span<const std::uint8_t> piece) {
            stream.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        });
        ASSERT_TRUE(streamed) << streamed.error();
        // The opening quote is part of the search, so the video codec must come first in the
        // codecs list. A stream without an avcC box yields a text that no type contains, and fails
        // here too.
        EXPECT_NE(c.mime.find("\"" + avc1_codec_of(stream)), std::string_view::npos) << avc1_codec_of(stream);
        // "mp4a" is the name of the AAC sample entry in an MP4, so it must be present with sound
        // and absent without.
        EXPECT_EQ(stream.find("mp4a") != std::string::npos, c.audio_stream.has_value());
    }
}

// Error lines are joined with single spaces and lose their carriage returns. The exit status is
// used only when there is no error text, and a large one is written in hexadecimal.
TEST(SyncPreviewStream, a_failed_ffmpeg_names_its_last_three_error_lines_or_its_exit_status) {
    EXPECT_EQ(sync_preview_exit_error(1, "one\ntwo\r\nthree\nfour\n"),
              "ffmpeg could not make the preview: two three four");
    EXPECT_EQ(sync_preview_exit_error(1, "only"), "ffmpeg could not make the preview: only");
    EXPECT_EQ(sync_preview_exit_error(1, ""), "ffmpeg stopped with exit code: 1");
    EXPECT_EQ(sync_preview_exit_error(0xC0000005U, ""), "ffmpeg stopped with exit code: 0xc0000005");
}

TEST(SyncPreviewStream, fake_encoders_give_pieces_in_order_and_their_failures_as_text) {
    test::TempDir dir;
    const auto fake = dir / "ffmpeg";
    // The script writes to both outputs and then fails, which shows that the error text doesn't
    // mix with the stream and that pieces already written still arrive.
    test::write_script(fake, "printf 'first'; printf 'second' >&1; printf 'e1\\ne2\\ne3\\ne4\\n' >&2; exit 1");
    std::string received;
    auto failed = stream_sync_preview(fake, {}, {}, [&](std::span<const std::uint8_t> piece) {
        received.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "ffmpeg could not make the preview: e2 e3 e4");
    // Only the joined text is compared, because a pipe may deliver the two writes as one piece or
    // as two.
    EXPECT_EQ(received, "firstsecond");

    // A program that can't be started gives an error with its own opening, distinct from that of
    // an encoder that ran and failed.
    auto missing = stream_sync_preview(dir / "nothing-here", {}, {}, [](auto) { return true; });
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("could not start ffmpeg for the preview: ")) << missing.error();

    // A refused piece ends a stream that would never end by itself.
    test::write_script(fake, "while :; do printf 'x'; sleep 0.02; done");
    int pieces = 0;
    // The first two pieces return true and the third false. The count must stop at exactly 3, so
    // nothing is delivered after a refusal, and the call must return although the script loops for
    // good. A refusal is the receiver's choice and therefore counts as success.
    auto refused = stream_sync_preview(fake, {}, {}, [&](auto) { return ++pieces < 3; });
    EXPECT_TRUE(refused);
    EXPECT_EQ(pieces, 3);
}

// The bytes are taken from after the colon and space up to the text column. A line without that
// separator is skipped even if it ends in digits, and a last digit without a partner is dropped,
// so "abc" gives only AB.
TEST(SyncPreviewImages, hex_dumps_read_as_ffprobe_writes_them) {
    EXPECT_EQ(decode_hex_dump("00000000: 1f8b 0a0d  ....\n"), (std::vector<std::uint8_t>{0x1f, 0x8b, 0x0a, 0x0d}));
    EXPECT_EQ(decode_hex_dump("no separator here 1234\n00000010: ab\r\n"), (std::vector<std::uint8_t>{0xab}));
    EXPECT_EQ(decode_hex_dump("00000000: abc"), (std::vector<std::uint8_t>{0xab}));
    EXPECT_TRUE(decode_hex_dump("").empty());
}

TEST(SyncPreviewImages, pgs_display_sets_become_placed_pictures_with_an_rgba_palette) {
    using test::PgsSegmentType;
    // Palette indexes of a picture three wide and two high, row by row. The same values must come
    // back after being run-length coded and decoded.
    const std::vector<std::uint8_t> pixels = {1, 1, 0, 2, 2, 0};
    const std::string rle = test::pgs_rle(pixels, 3, 2);
    std::string stream;
    // Shown at 1000 with a cropped entry (16 bytes) before the object's own.
    stream += test::pgs_segment(
        PgsSegmentType::Presentation, 1000,
        test::pgs_presentation_payload(
            1920, 1080, 0, true,
            {{.object_id = 9, .x = 5, .y = 6, .crop = {{0, 0, 1, 1}}}, {.object_id = 1, .x = 100, .y = 900}}));
    stream += test::pgs_segment(PgsSegmentType::Palette, 1000,
                                test::pgs_palette_payload({{.index = 1, .y = 235, .cr = 128, .cb = 128, .alpha = 255},
                                                           {.index = 2, .y = 16, .cr = 240, .cb = 128, .alpha = 128}}));
    stream += test::pgs_object_segments(1000, 1, 3, 2, rle);
    stream += test::pgs_segment(PgsSegmentType::End, 1000, "");
    // Cleared at 2500; a set announcing no objects shows nothing even with
    // an object beside it.
    stream +=
        test::pgs_segment(PgsSegmentType::Presentation, 2500, test::pgs_presentation_payload(1920, 1080, 1, false, {}));
    stream += test::pgs_object_segments(2500, 1, 3, 2, rle);
    stream += test::pgs_segment(PgsSegmentType::End, 2500, "");
    // The last set shows something but nothing ends it.
    stream +=
        test::pgs_segment(PgsSegmentType::Presentation, 4000,
                          test::pgs_presentation_payload(1920, 1080, 2, true, {{.object_id = 1, .x = 1, .y = 1}}));
    stream += test::pgs_object_segments(4000, 1, 3, 2, rle);
    stream += test::pgs_segment(PgsSegmentType::End, 4000, "");

    // Of the three sets only the first gives a picture: the second shows nothing and serves as its
    // end, and the third has no later set to take an end from. Object 9 is announced but has no
    // data, so the picture holds object 1 alone.
    const auto images = pgs_sync_images(bytes_of(stream), 0, 10'000);
    ASSERT_EQ(images.size(), 1u);
    const SyncImage& image = images[0];
    EXPECT_EQ(image.start_ms, 1000);
    EXPECT_EQ(image.end_ms, 2500);
    EXPECT_EQ(image.frame_width, 1920u);
    EXPECT_EQ(image.frame_height, 1080u);
    // 256 entries of four bytes each, whatever number of them the stream defines.
    ASSERT_EQ(image.palette.size(), 1024u);
    // Entry n starts at byte 4n, so these eight bytes are entries 1 and 2. Neutral chroma of 128
    // leaves the brightness 235 in all three colours. For entry 2 red is 16 + 1.5748 × (240 -
    // 128), about 192, green comes out below zero and is held to 0, and blue stays 16.
    EXPECT_EQ(std::vector<std::uint8_t>(image.palette.begin() + 4, image.palette.begin() + 12),
              (std::vector<std::uint8_t>{235, 235, 235, 255, 192, 0, 16, 128}));
    EXPECT_EQ(image.palette[0 + 3], 0);  // entries not given are transparent black
    ASSERT_EQ(image.objects.size(), 1u);
    EXPECT_EQ(image.objects[0].x, 100u);
    EXPECT_EQ(image.objects[0].y, 900u);
    EXPECT_EQ(image.objects[0].pixels, pixels);

    // A stretch that ends before the picture starts leaves it out; too
    // little data holds no segment.
    EXPECT_TRUE(pgs_sync_images(bytes_of(stream), 0, 1000).empty());
    // Twelve bytes are one short of a PGS segment header.
    EXPECT_TRUE(pgs_sync_images(bytes_of(stream.substr(0, 12)), 0, 10'000).empty());
}

// Writes bytes as ffprobe's dumps do: an offset of eight hex digits, sixteen bytes in pairs and a
// text column, here only dots because the decoder has to ignore it. Each line starts at a multiple
// of 16, so an odd i marks the end of a pair.
std::string hex_dump(const std::string& bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        char head[32];
        std::snprintf(head, sizeof head, "%08zx: ", at);
        out += head;
        for (std::size_t i = at; i < std::min(bytes.size(), at + 16); ++i) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(bytes[i]));
            out += pair;
            if (i % 2 == 1) out += ' ';
        }
        out += " ................\n";
    }
    return out;
}

TEST(SyncPreviewImages, vobsub_packets_are_sorted_timed_by_their_successor_and_kept_when_they_meet_the_stretch) {
    test::VobSubUnitLayout layout;
    // Every pixel colour 1, which is opaque.
    layout.top_field = std::string(4, '\x55');
    layout.bottom_field = std::string(4, '\x55');
    layout.x1 = 32;
    layout.x2 = 32;
    layout.y1 = 48;
    layout.y2 = 49;
    const std::string unit = test::vobsub_unit(layout);
    // Copied from the visible layout so that the two units differ only in their alpha values.
    test::VobSubUnitLayout clear = layout;
    clear.alpha[0] = 0;
    clear.alpha[1] = 0;
    const std::string invisible = test::vobsub_unit(clear);

    const std::string header = "# VobSub index file, v7\nsize: 1920 x 1080\npalette: ff0000, 00ff00, 0000ff, ffffff\n";
    // The packets are out of order on purpose, and two of them are unusable: one has a time that
    // isn't a number and one isn't an object. Neither may spoil the rest of the report.
    const json report = {
        {"streams", {{{"extradata", hex_dump(header)}}}},
        {"packets",
         {{{"pts_time", "9.000000"}, {"data", hex_dump(unit)}},
          {{"pts_time", "2.500000"}, {"data", hex_dump(unit)}},
          {{"pts_time", "5.000000"}, {"data", hex_dump(invisible)}},
          {{"pts_time", "not a time"}, {"data", hex_dump(unit)}},
          "not a packet"}},
    };
    // Sorted, the usable times are 2500, 5000 and 9000. Each packet ends where the next begins,
    // and only then is the invisible one left out. Dropping it earlier would stretch the first
    // picture to 9000.
    const auto images = vobsub_sync_images(report.dump(), 0, 60'000);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].start_ms, 2500);
    EXPECT_EQ(images[0].end_ms, 5000);  // the invisible packet still ends it
    EXPECT_EQ(images[1].start_ms, 9000);
    EXPECT_EQ(images[1].end_ms, 13'000);  // the last lasts four seconds
    EXPECT_EQ(images[0].frame_width, 1920u);
    EXPECT_EQ(images[0].frame_height, 1080u);
    EXPECT_EQ(images[0].palette.size(), 16u);
    ASSERT_EQ(images[0].objects.size(), 1u);
    EXPECT_EQ(images[0].objects[0].x, 32u);
    EXPECT_EQ(images[0].objects[0].y, 48u);
    EXPECT_EQ(images[0].objects[0].width, 1u);
    EXPECT_EQ(images[0].objects[0].height, 2u);

    // Ending exactly at the stretch's start, or starting at its end, is out.
    EXPECT_EQ(vobsub_sync_images(report.dump(), 5000, 4000).size(), 0u);
    EXPECT_EQ(vobsub_sync_images(report.dump(), 4999, 4001).size(), 1u);
    EXPECT_TRUE(vobsub_sync_images("not json", 0, 60'000).empty());
}

// Found by random input: a time this far out once overflowed when the last
// picture's four seconds were added to it (and the stretch's end to a start
// as far out).
TEST(VobSubSyncImages, a_presentation_time_of_1e300_is_held_to_the_end_of_the_time_line) {
    test::VobSubUnitLayout layout;
    layout.top_field = std::string(4, '\x55');
    layout.bottom_field = std::string(4, '\x55');
    layout.x2 = 1;
    layout.y2 = 1;
    const std::string unit = test::vobsub_unit(layout);
    // The report has no streams, so the pictures must also be read without a header to give them a
    // size or palette.
    const json report = {
        {"packets",
         {{{"pts_time", "2.500000"}, {"data", hex_dump(unit)}}, {{"pts_time", "1e300"}, {"data", hex_dump(unit)}}}},
    };
    constexpr std::int64_t end_of_time = std::numeric_limits<std::int64_t>::max();
    // The late start makes the sum of start and length overflow unless it is held. The first
    // picture is still found there, because it lasts until the end of time.
    for (const std::int64_t start_ms : {std::int64_t{0}, end_of_time - 10}) {
        const auto images = vobsub_sync_images(report.dump(), start_ms, 60'000);
        // The far picture has no time left to be shown in; the one before
        // it lasts until then.
        ASSERT_EQ(images.size(), 1u) << start_ms;
        EXPECT_EQ(images[0].start_ms, 2500);
        EXPECT_EQ(images[0].end_ms, end_of_time);
    }
}

// A header with no size line falls back to 720 x 576. Spaces, a carriage return and a plus sign
// are accepted, and a size line that holds no numbers is passed over in favour of the next.
TEST(SyncPreviewImages, a_vobsub_header_gives_the_frame_size_of_its_first_readable_size_line) {
    EXPECT_EQ(vobsub_frame_size("# nothing\n"), (std::pair<std::uint32_t, std::uint32_t>{720, 576}));
    EXPECT_EQ(vobsub_frame_size("  size:  1920 x 1080 \r\n"), (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
    EXPECT_EQ(vobsub_frame_size("size: wide x high\nsize: +640x480\n"),
              (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
}

TEST(SyncPreviewImages, missing_tools_and_failing_tools_give_their_texts) {
    // The last field picks the tool: false reads the pictures through ffmpeg and true through
    // ffprobe, as the two messages below show.
    const SubtitlePictureSource pgs{"/films/a.mkv", 3, false};
    const SubtitlePictureSource vobsub{"/films/a.idx", 0, true};
    EXPECT_EQ(read_sync_preview_images(pgs, {}, 0, 1000).error(), "ffmpeg not found");
    EXPECT_EQ(read_sync_preview_images(vobsub, {}, 0, 1000).error(), "ffprobe not found");

    test::TempDir dir;
    test::write_script(dir / "ffmpeg", "printf 'Invalid data found\\nsecond line\\n' >&2; exit 1");
    tools::ToolPaths tools;
    tools.ffmpeg = dir / "ffmpeg";
    // Only the first error line is quoted here, unlike the preview stream, which joins the last
    // three.
    EXPECT_EQ(read_sync_preview_images(pgs, tools, 0, 1000).error(),
              "could not read the subtitle pictures: Invalid data found");
    // The interval is written as start%end in seconds. A length of 0 is raised to one second, so
    // 1500 ms gives 1.500 to 2.500.
    EXPECT_EQ(vobsub_sync_images_args(vobsub, 1500, 0)[5], "1.500%2.500");
    EXPECT_EQ(pgs_sync_images_args(pgs, 0, 2000)[11], "0:3");
}

}  // namespace
}  // namespace qb::subtitles
