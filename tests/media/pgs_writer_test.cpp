// The test-side PGS writer: its byte forms, and that ffmpeg reads what it
// writes (the only check of PGS data we have besides our own decoder).

#include "tests/fixtures/pgs_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::test {
namespace {

// Takes ints so that values above 127, such as 0x83, can be listed without a cast at every call.
// Appending byte by byte also keeps zeros, where a string built from a plain literal would end at
// the first one.
std::string bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out.push_back(static_cast<char>(value));
    return out;
}

// One or two pixels of a colour other than 0 are written as they are. Other runs start with 0 and
// a length byte, in which 0x80 announces a colour byte and 0x40 a length of 14 bits instead of 6.
// So 63 zeros fit in 0, 0x3F, 64 need 0, 0x40, 0x40, and 100 pixels of colour 7 become 0, 0xC0,
// 0x64, 7. The 20000 zeros split into 16383 (0x7F 0xFF) and 3617 (0x4E 0x21).
TEST(PgsWriter, rows_are_run_length_coded_as_pgs_requires) {
    const struct {
        std::vector<std::uint8_t> row;
        std::string coded;
    } cases[] = {
        {{1}, bytes({0x01, 0, 0})},
        {{0}, bytes({0, 0x01, 0, 0})},
        {{5, 5}, bytes({0x05, 0x05, 0, 0})},
        {{5, 5, 5}, bytes({0, 0x83, 0x05, 0, 0})},
        {{0, 0, 3, 0}, bytes({0, 0x02, 0x03, 0, 0x01, 0, 0})},
        {std::vector<std::uint8_t>(64, 0), bytes({0, 0x40, 0x40, 0, 0})},
        {std::vector<std::uint8_t>(63, 0), bytes({0, 0x3F, 0, 0})},
        {std::vector<std::uint8_t>(100, 7), bytes({0, 0xC0, 0x64, 0x07, 0, 0})},
        // A run longer than 16383 pixels is split.
        {std::vector<std::uint8_t>(20000, 0), bytes({0, 0x7F, 0xFF, 0, 0x4E, 0x21, 0, 0})},
    };
    // Each row is coded as a picture one pixel high, so every expected string ends in the 0, 0
    // that closes a row.
    for (const auto& c : cases) {
        EXPECT_EQ(pgs_rle(c.row, static_cast<int>(c.row.size()), 1), c.coded) << c.row.size();
    }
    // With two rows the closing 0, 0 comes after each of them, and a pixel count other than width
    // times height is refused.
    EXPECT_EQ(pgs_rle({1, 2, 3, 4}, 2, 2), bytes({1, 2, 0, 0, 3, 4, 0, 0}));
    EXPECT_THROW(pgs_rle({1, 2, 3}, 2, 2), std::invalid_argument);
}

// The time is stored in 90 kHz ticks, most significant byte first: 1000 ms is 90000, or
// 0x00015F90. Four zero bytes, the type and a two-byte size complete the 13-byte header, so
// substr(10) starts at the type. A payload of 65536 bytes is one more than that size field can
// hold.
TEST(PgsWriter, a_segment_carries_magic_time_type_and_size) {
    EXPECT_EQ(pgs_segment(PgsSegmentType::End, 1000, ""),
              bytes({'P', 'G', 0x00, 0x01, 0x5F, 0x90, 0, 0, 0, 0, 0x80, 0, 0}));
    EXPECT_EQ(pgs_segment(PgsSegmentType::Window, 0, "ab").substr(10), bytes({0x17, 0, 2, 'a', 'b'}));
    EXPECT_THROW(pgs_segment(PgsSegmentType::Object, 0, std::string(65536, 'x')), std::invalid_argument);
}

// The first fragment spends 11 payload bytes on its header and the later ones 4, so three full
// segments carry at most 65524 + 65531 + 65531 = 196586 bytes of the 200000. That is why four are
// expected, with 0x80 marking the first and 0x40 the last.
TEST(PgsWriter, large_objects_are_split_into_flagged_fragments) {
    std::string rle(200'000, '\x01');
    const std::string segments = pgs_object_segments(0, 7, 1000, 200, rle);
    std::string joined;
    std::vector<int> flags;
    for (std::size_t at = 0; at < segments.size();) {
        // The casts matter where char is signed: a size byte of 0x80 or more would otherwise turn
        // negative and send the walk to a wrong offset.
        const std::size_t size =
            (static_cast<unsigned char>(segments[at + 11]) << 8) | static_cast<unsigned char>(segments[at + 12]);
        const std::string payload = segments.substr(at + 13, size);
        EXPECT_EQ(segments[at + 10], '\x15');
        EXPECT_EQ(payload.substr(0, 2), bytes({0, 7}));
        const int flag = static_cast<unsigned char>(payload[3]);
        flags.push_back(flag);
        joined += payload.substr(flag & 0x80 ? 11 : 4);
        // Only the first fragment holds the total length and the picture size. The length counts
        // the four size bytes too, hence 200000 + 4.
        if (flag & 0x80) {
            EXPECT_EQ(payload.substr(4, 7), bytes({0x03, 0x0D, 0x44, 0x03, 0xE8, 0x00, 0xC8}));  // 200004, 1000, 200
        }
        at += 13 + size;
    }
    EXPECT_EQ(flags, (std::vector<int>{0x80, 0x00, 0x00, 0x40}));
    EXPECT_EQ(joined, rle);
}

TEST(PgsWriter, a_picture_is_one_display_set_to_show_and_one_to_clear) {
    PgsWriter writer(720, 480);
    writer.add_picture(1000, 2000, GrayImage{2, 1, {0, 255}}, std::pair<std::uint16_t, std::uint16_t>{10, 20});
    std::vector<int> types;
    const std::string& stream = writer.bytes();
    // Hops from header to header by the stored size and collects only the type bytes. The clearing
    // set has no 0x14 or 0x15 segment, since it shows no object.
    for (std::size_t at = 0; at + 13 <= stream.size();) {
        types.push_back(static_cast<unsigned char>(stream[at + 10]));
        at += 13 + ((static_cast<unsigned char>(stream[at + 11]) << 8) | static_cast<unsigned char>(stream[at + 12]));
    }
    EXPECT_EQ(types, (std::vector<int>{0x16, 0x17, 0x14, 0x15, 0x80, 0x16, 0x17, 0x80}));
    // The first presentation: 720x480, composition 0, epoch start, one
    // object at (10, 20).
    EXPECT_EQ(stream.substr(13, 19),
              bytes({0x02, 0xD0, 0x01, 0xE0, 0x10, 0, 0, 0x80, 0, 0, 1, 0, 0, 0, 0, 0, 10, 0, 20}));
}

// What ffmpeg decodes from a .sup: each subtitle frame's time and rectangle
// count.
std::vector<std::pair<std::string, int>> ffmpeg_frames(const std::filesystem::path& sup) {
    tools::ToolCommand command;
    command.program = *tools::tool_paths().ffprobe;
    command.args = {"-v", "error", "-show_frames", "-of", "json", sup.string()};
    std::expected<tools::ToolOutput, std::string> output = tools::run_tool_output(command);
    // This check does not stop the helper. If the tool could not be run at all, the empty list
    // returned below makes the caller's comparison fail as well.
    EXPECT_TRUE(output && output->exit_code == 0);
    std::vector<std::pair<std::string, int>> frames;
    if (!output) return frames;
    const nlohmann::json root = nlohmann::json::parse(output->stdout_bytes);
    for (const auto& frame : root["frames"]) {
        frames.emplace_back(frame["pts_time"].get<std::string>(), frame["num_rects"].get<int>());
    }
    return frames;
}

// Showing a picture yields a frame with one rectangle and clearing it a frame with none, so two
// cues give four frames.
TEST(PgsWriter, ffmpeg_decodes_rendered_text_at_the_cue_times) {
    const std::vector<std::pair<std::string, int>> expected = {
        {"1.000000", 1}, {"2.500000", 0}, {"3.000000", 1}, {"4.800000", 0}};
    EXPECT_EQ(ffmpeg_frames(pgs_sup("sample.sup", sample_cues())), expected);
}

TEST(PgsWriter, ffmpeg_decodes_an_object_split_over_several_segments) {
    // Noise has hardly any runs, so run-length coding can't shrink it. The fixed seed and the
    // wrapping 32-bit arithmetic give the same pixels on every run; the first state is 1015568748,
    // whose top byte is 60.
    GrayImage noise{1000, 200, {}};
    std::uint32_t state = 1;
    for (int i = 0; i < noise.width * noise.height; ++i) {
        state = state * 1664525u + 1013904223u;
        noise.pixels.push_back(static_cast<std::uint8_t>(state >> 24));
    }
    PgsWriter writer;
    writer.add_picture(500, 1500, noise);
    // Guards the premise: a stream that fitted in fewer bytes might hold the object in one
    // segment, and the test would pass without trying the split.
    ASSERT_GT(writer.bytes().size(), 2u * 65535u);
    TempDir dir;
    write_file(dir / "noise.sup", writer.bytes());
    const std::vector<std::pair<std::string, int>> expected = {{"0.500000", 1}, {"1.500000", 0}};
    EXPECT_EQ(ffmpeg_frames(dir / "noise.sup"), expected);
}

TEST(PgsWriter, rendered_text_is_white_on_black_and_cropped_to_the_letters) {
    const GrayImage one_line = render_text("Hello", 48);
    const GrayImage two_lines = render_text("Hello\nHello", 48);
    // Has to hold before the loop at the end indexes the first row of pixels.
    ASSERT_EQ(one_line.pixels.size(), static_cast<std::size_t>(one_line.width * one_line.height));
    EXPECT_GT(one_line.width, one_line.height);
    EXPECT_LT(one_line.height, 60);
    EXPECT_GT(two_lines.height, one_line.height * 3 / 2);
    EXPECT_EQ(*std::max_element(one_line.pixels.begin(), one_line.pixels.end()), 255);
    // The margin of 4 around the letters is black.
    for (int x = 0; x < one_line.width; ++x) EXPECT_EQ(one_line.pixels[static_cast<std::size_t>(x)], 0);
}

}  // namespace
}  // namespace qb::test
