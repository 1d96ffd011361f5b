// VobSub decoding: the .idx text, units gathered from program stream
// packets, control sequences and the interlaced two-bit fields.

#include "core/subtitles/vobsub_decoder.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/vobsub_units.h"
#include "tests/subtitles/picture_bytes.h"

namespace qb::subtitles {
namespace {

using test::vobsub_nibbles;
using test::VobSubUnitLayout;

VobSubColour rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {.red = r, .green = g, .blue = b}; }

// ---- Index ----

TEST(VobSubIndex, palette_items_set_their_own_entry_and_bad_items_still_count) {
    struct Case {
        std::string name;
        std::string line;
        std::vector<std::pair<std::size_t, VobSubColour>> set;
    };
    // An item's position picks its entry even when earlier items are bad: 12345 and 00000g use up
    // entries 0 and 1, so 0a0b0c lands in 2. In +F+F+F each pair is read as a signed number, +F
    // being 15. Fifteen one-digit items are bad, 010203 then fills entry 15 and the next item has
    // no entry left. The last item is six bytes long but not six digits; its literal is split
    // because the \xA9 escape would otherwise swallow the f's as hex digits.
    const std::vector<Case> cases = {
        {"three items", "palette: 000000, ffffff, 808080", {{1, rgb(255, 255, 255)}, {2, rgb(128, 128, 128)}}},
        {"five digits and a letter beyond f keep their entry",
         "palette: 12345, 00000g, 0a0b0c",
         {{2, rgb(10, 11, 12)}}},
        {"upper case and a plus sign inside a pair",
         "palette: +F+F+F, ABCDEF",
         {{0, rgb(15, 15, 15)}, {1, rgb(0xAB, 0xCD, 0xEF)}}},
        {"a seventeenth item is ignored", "palette: 0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,010203,ffffff", {{15, rgb(1, 2, 3)}}},
        {"non-ASCII item",
         "palette: \xC3\xA9"
         "ffff",
         {}},
    };
    for (const Case& c : cases) {
        const VobSubIndex index = parse_vobsub_idx(c.line);
        // The palette starts as all zeros, so the comparison also catches a bad item that wrote
        // something into its entry.
        VobSubPalette expected{};
        for (const auto& [n, colour] : c.set) expected[n] = colour;
        EXPECT_EQ(index.palette, expected) << c.name;
    }
}

TEST(VobSubIndex, a_later_palette_line_overwrites_only_what_it_sets) {
    // The bad first item of the second line leaves entry 0 at 010101, while 030303 replaces the
    // 020202 in entry 1.
    const VobSubIndex index = parse_vobsub_idx("palette: 010101, 020202\npalette: bad, 030303\n");
    EXPECT_EQ(index.palette[0], rgb(1, 1, 1));
    EXPECT_EQ(index.palette[1], rgb(3, 3, 3));
}

TEST(VobSubIndex, timestamp_lines_give_entries_only_when_whole) {
    struct Case {
        std::string name;
        std::string line;
        std::vector<VobSubIndexEntry> expected;
    };
    // Times become milliseconds and positions are hexadecimal: 1 × 60000 + 2 × 1000 + 345 = 62345,
    // and 1a00 is 6656. Each part may carry its own sign, so +01 and -100 give 1000 - 100 = 900.
    // Blanks are trimmed around the whole time and the position, but not inside a time part. The
    // overflow case uses the largest signed 64-bit number as hours, which can't be turned into
    // milliseconds; the line is dropped, not wrapped.
    const std::vector<Case> cases = {
        {"time and file position", "timestamp: 00:01:02:345, filepos: 000001a00", {{62345, 6656}}},
        {"three time parts", "timestamp: 00:01:02, filepos: 0", {}},
        {"no comma before the position", "timestamp: 00:01:02:345 filepos: 10", {}},
        {"two commas", "timestamp: 00:00:00:001,, filepos: 10", {{1, 16}}},
        {"signed parts", "timestamp: +00:00:01:-100, filepos: +FF", {{900, 255}}},
        {"white space inside a part", "timestamp: 00:00: 01:000, filepos: 0", {}},
        {"white space around the time", "timestamp:  00:00:01:000 , filepos:  a ", {{1000, 10}}},
        {"letters in the time", "timestamp: 00:0a:01:000, filepos: 0", {}},
        {"position not hexadecimal", "timestamp: 00:00:01:000, filepos: 0x10", {}},
        {"position over 64 bits", "timestamp: 00:00:01:000, filepos: 1ffffffffffffffff", {}},
        {"hours that overflow", "timestamp: 9223372036854775807:00:00:000, filepos: 0", {}},
        {"keyword in another case", "Timestamp: 00:00:01:000, filepos: 0", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_vobsub_idx(c.line).entries, c.expected) << c.name;
}

TEST(VobSubIndex, the_first_non_empty_id_names_the_language) {
    EXPECT_EQ(parse_vobsub_idx("id: en, index: 0\nid: de, index: 1\n").language, "en");
    // An empty id doesn't settle the language, so a later line can still supply it.
    EXPECT_EQ(parse_vobsub_idx("id: , index: 0\nid: fr, index: 1\n").language, "fr");
    EXPECT_EQ(parse_vobsub_idx("# id: xx\n").language, std::nullopt);
}

TEST(VobSubIndex, crlf_lines_read_like_lf_lines) {
    const std::string lf = "id: en\npalette: 112233\ntimestamp: 00:00:01:000, filepos: 20\n";
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(parse_vobsub_idx(crlf), parse_vobsub_idx(lf));
    // Two empty indexes would also be equal, so this shows that the CRLF text really gave an
    // entry.
    EXPECT_EQ(parse_vobsub_idx(crlf).entries.size(), 1u);
}

// ---- Packets ----

const std::string sample_unit = test::vobsub_unit({.top_field = vobsub_nibbles({4, 4}), .x2 = 1});

TEST(VobSubPacket, a_unit_over_three_packets_with_pack_headers_between_is_joined_and_cut_to_size) {
    std::string unit = test::vobsub_unit(
        {.top_field = std::string(50, '\x44'), .bottom_field = std::string(50, '\x55'), .x2 = 9, .y2 = 1});
    // Padding after the unit in the last packet is cut off.
    const std::string stream = "junk" + test::vobsub_packets(unit + std::string(5, '\xEE'), 50);
    // Position 4 steps over "junk" to the first pack header. The end of the unit comes from the
    // size in its first two bytes, not from the end of the last packet, which is why the five 0xEE
    // bytes are dropped.
    const auto decoded = decode_vobsub_packet(bytes_of(stream), 4);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes_of(unit));
}

TEST(VobSubPacket, other_packets_and_header_only_packets_are_skipped) {
    // The lengths are passed along because these literals hold zero bytes, where a plain C string
    // would end. Bytes 4 and 5 of each packet give the count of bytes after them: 2 here and 3 for
    // the padding.
    std::string system_header("\x00\x00\x01\xBB\x00\x02\xAA\xBB", 8);
    std::string padding("\x00\x00\x01\xBE\x00\x03\xFF\xFF\xFF", 9);
    // A private-stream packet whose header data fills it: no payload.
    std::string empty_pes("\x00\x00\x01\xBD\x00\x04\x81\x80\x01\x00", 10);
    const std::string stream =
        test::vobsub_pack_header(3) + system_header + padding + empty_pes + test::vobsub_pes(sample_unit);
    const auto decoded = decode_vobsub_packet(bytes_of(stream), 0);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, bytes_of(sample_unit));
}

TEST(VobSubPacket, broken_streams_give_nothing) {
    const std::string whole = test::vobsub_packets(sample_unit);
    std::string short_pes = test::vobsub_pes("");
    short_pes[5] = 2;  // length below 3
    struct Case {
        std::string name;
        std::string stream;
        std::uint64_t filepos;
    };
    // Position 1 shows that the decoder doesn't search ahead for a start code, though a whole
    // packet follows later in the stream. The last stream ends after 14 + 9 + 5 + 1 + 4 = 33
    // bytes, so the first packet brings its four bytes of the unit and the rest never comes.
    const std::vector<Case> cases = {
        {"one byte past a start code", whole, 1},
        {"position beyond the data", whole, whole.size() + 10},
        {"position at the very end", whole, whole.size()},
        {"unit cut short by the end of the data", whole.substr(0, whole.size() - 3), 0},
        {"packet length past the end", whole.substr(0, 30), 0},
        {"private-stream packet of length 2", short_pes, 0},
        {"pack header cut short", whole.substr(0, 10), 0},
        {"unit spread over two packets, second missing",
         test::vobsub_packets(sample_unit, 4).substr(0, 14 + 9 + 5 + 1 + 4), 0},
    };
    for (const Case& c : cases) EXPECT_FALSE(decode_vobsub_packet(bytes_of(c.stream), c.filepos)) << c.name;
}

// Crafted streams whose counts point past the data. Each buffer is exactly
// as long as the stream, so a read beyond it is a fault the sanitizers see.
TEST(VobSubPacket, lengths_that_run_past_the_data_give_nothing_and_read_nothing_beyond_it) {
    std::string header = test::vobsub_pack_header(0);
    // The helper below writes to byte 13, the last of the pack header, so the size has to be
    // settled first.
    ASSERT_EQ(header.size(), 14u);
    const auto with_stuffing = [&](std::uint8_t count) {
        std::string crafted = header;
        // The low three bits of this byte count the stuffing bytes that follow the header, 0 to 7;
        // the other five bits are kept.
        crafted[13] = static_cast<char>((crafted[13] & ~0x07) | count);
        return crafted;
    };
    struct Case {
        std::string name;
        std::string stream;
    };
    // The header is 14 bytes long. A count of 7 with no bytes behind it points to 21, and with the
    // five bytes of a cut packet the data still ends at 19. A count of 3 with three bytes ends
    // exactly at 17, where no packet follows. In the private-stream case the header data claims
    // 255 bytes in a packet that has none left.
    const std::vector<Case> cases = {
        {"pack header whose stuffing runs 7 bytes past the end", with_stuffing(7)},
        {"pack header whose stuffing runs 1 byte past the end", with_stuffing(1)},
        {"stuffing that ends exactly at the end", with_stuffing(3) + "\xFF\xFF\xFF"},
        {"stuffing past a cut packet", with_stuffing(7) + std::string("\xFF\xFF\x00\x00\x01", 5)},
        {"private-stream packet whose header data runs past it",
         std::string("\x00\x00\x01\xBD\x00\x03\x81\x80\xFF", 9)},
        {"other packet whose length runs past the end", std::string("\x00\x00\x01\xBE\xFF\xFF\x00", 7)},
        {"start code alone", std::string("\x00\x00\x01", 3)},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> exact = bytes_of(c.stream);
        EXPECT_FALSE(decode_vobsub_packet(exact, 0)) << c.name;
    }
}

// ---- Units ----

TEST(VobSubUnit, the_display_area_gives_the_size_and_an_inverted_one_nothing) {
    // Both ends of the area belong to the picture: 19 - 10 + 1 = 10 columns and 21 - 20 + 1 = 2
    // rows.
    auto picture = decode_vobsub_rle(bytes_of(test::vobsub_unit({.x1 = 10, .x2 = 19, .y1 = 20, .y2 = 21})), {});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 10);
    EXPECT_EQ(picture->height, 2);
    EXPECT_EQ(picture->pixels.size(), 20u);

    // An end one below its start is the smallest inversion and gives a size of 0, as 9 - 10 + 1
    // does.
    EXPECT_FALSE(decode_vobsub_rle(bytes_of(test::vobsub_unit({.x1 = 10, .x2 = 9})), {}));
    EXPECT_FALSE(decode_vobsub_rle(bytes_of(test::vobsub_unit({.y1 = 5, .y2 = 4})), {}));
}

TEST(VobSubUnit, a_unit_without_field_offsets_gives_nothing) {
    EXPECT_FALSE(decode_vobsub_rle(bytes_of(test::vobsub_unit({.x2 = 3, .with_field_offsets = false})), {}));
}

TEST(VobSubUnit, pictures_above_four_million_pixels_give_nothing) {
    // 4096 × 977 = 4,001,792 pixels; 4000 × 1000 is exactly the limit.
    EXPECT_FALSE(decode_vobsub_rle(bytes_of(test::vobsub_unit({.x2 = 4095, .y2 = 976})), {}));
    EXPECT_TRUE(decode_vobsub_rle(bytes_of(test::vobsub_unit({.x2 = 3999, .y2 = 999})), {}));
}

TEST(VobSubUnit, short_units_and_control_offsets_beyond_the_unit_give_nothing) {
    // Three bytes can't hold the size and the control offset, two bytes each. The next unit has
    // room for both, but its control offset of 16 lies beyond its 8 bytes.
    EXPECT_FALSE(decode_vobsub_rle(bytes_of(std::string("\x00\x03\x00", 3)), {}));
    EXPECT_FALSE(decode_vobsub_rle(bytes_of(std::string("\x00\x08\x00\x10\x00\x00\x00\x00", 8)), {}));
}

TEST(VobSubUnit, colours_come_from_the_index_palette_and_opacities_from_nibbles) {
    VobSubPalette palette{};
    palette[1] = rgb(1, 1, 1);
    palette[2] = rgb(2, 2, 2);
    palette[0xA] = rgb(10, 10, 10);
    palette[0xF] = rgb(15, 15, 15);
    // The nibbles run from colour 3 down to colour 0: F, 2, 1, A makes entry 0xA colour 0 and
    // entry 0xF colour 3. An opacity nibble is stretched to a byte, F becoming 255.
    const auto picture = decode_vobsub_rle(
        bytes_of(test::vobsub_unit({.x2 = 0, .colours = {0xF2, 0x1A}, .alpha = {0xF0, 0x0F}})), palette);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->colours,
              (std::array<VobSubColour, 4>{rgb(10, 10, 10), rgb(1, 1, 1), rgb(2, 2, 2), rgb(15, 15, 15)}));
    EXPECT_EQ(picture->alpha, (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
}

TEST(VobSubUnit, without_colour_and_opacity_commands_the_picture_is_black_and_clear) {
    // Control sequence: delay, next, field offsets, area, end.
    std::string unit("\x00\x00\x00\x05\x44\x00\x00\x00\x05\x06\x00\x04\x00\x04\x05\x00\x00\x00\x00\x00\x00\xFF", 22);
    // The first two bytes hold the unit's size; 22 fits in the low one. The control sequence at
    // offset 5 names itself as the next, which marks it as the last, and its area of zeros is a
    // single pixel.
    unit[1] = static_cast<char>(unit.size());
    VobSubPalette palette{};
    // Palette entry 0 is deliberately not black, so a black result can't have been looked up
    // there.
    palette[0] = rgb(9, 9, 9);
    const auto picture = decode_vobsub_rle(bytes_of(unit), palette);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->colours[0], rgb(0, 0, 0));
    EXPECT_EQ(picture->alpha, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(VobSubUnit, a_command_cut_off_by_the_unit_end_stops_reading) {
    std::string unit = test::vobsub_unit({.x2 = 1});
    // Drop the end code and the last field-offset byte: the 0x06 command is
    // cut off, so no offsets were read.
    unit.resize(unit.size() - 2);
    // The stated size follows the shortened unit, so the cut command is what is tested and not a
    // size that disagrees with the data.
    unit[1] = static_cast<char>(unit.size());
    EXPECT_FALSE(decode_vobsub_rle(bytes_of(unit), {}));
}

// ---- Fields ----

std::vector<std::uint8_t> one_row(const std::vector<std::uint8_t>& nibbles, std::uint16_t width) {
    const std::string data = vobsub_nibbles(nibbles);
    // No two-bit colour can be 9, so a pixel the decoder never wrote stays visible in the result.
    std::vector<std::uint8_t> pixels(width, 9);
    decode_vobsub_field(bytes_of(data), 0, width, 1, 0, pixels);
    return pixels;
}

TEST(VobSubField, codes_of_one_to_four_nibbles) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> nibbles;
        std::uint16_t width;
        std::vector<std::uint8_t> expected;
    };
    // A code is the run length times four plus the colour. 0x15 is 21: five pixels of colour 1.
    // 0x041 is 65: sixteen of colour 1. 0x0102 is 258: 64 of colour 2. Leading zeros tell how many
    // nibbles a code has, and a run length of 0 in a four-nibble code fills the rest of the row.
    const std::vector<Case> cases = {
        {"0x4: one pixel of colour 0", {0x4, 0x7}, 2, {0, 3}},
        {"0x7: one pixel of colour 3", {0x7, 0x7}, 2, {3, 3}},
        {"0x1 0x5: five pixels of colour 1", {0x1, 0x5}, 5, {1, 1, 1, 1, 1}},
        {"0x0 0x4 0x1: sixteen pixels of colour 1", {0x0, 0x4, 0x1}, 16, std::vector<std::uint8_t>(16, 1)},
        {"0x0 0x0 0x0 0x0: rest of the row in colour 0", {0x6, 0x0, 0x0, 0x0, 0x0}, 4, {2, 0, 0, 0}},
        {"0x0 0x1 0x0 0x2: 64 pixels of colour 2, cut to the row", {0x0, 0x1, 0x0, 0x2}, 3, {2, 2, 2}},
        {"a run longer than the row is cut", {0x1, 0x7}, 3, {3, 3, 3}},
        {"exhausted data reads as colour 0", {0x7}, 3, {3, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(one_row(c.nibbles, c.width), c.expected) << c.name;
}

TEST(VobSubField, a_row_ending_mid_byte_moves_on_to_the_next_byte) {
    // Row 0: one nibble (0x7 = 1 pixel of colour 3), then the padding nibble
    // 0xF which must be skipped; row 2 (the top field's second row): 0x5.
    const std::string data = vobsub_nibbles({0x7, 0xF, 0x5});
    std::vector<std::uint8_t> pixels(3, 9);
    decode_vobsub_field(bytes_of(data), 0, 1, 3, 0, pixels);
    // Row 1 belongs to the other field, so it keeps its 9.
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{3, 9, 1}));
}

TEST(VobSubField, the_two_fields_interleave_into_alternate_rows) {
    // The code 0x0001 has run length 0 and colour 1, so it fills a row whatever its width. Each
    // field has two such codes: the top one fills rows 0 and 2, the bottom one rows 1 and 3.
    const VobSubUnitLayout layout{.top_field = vobsub_nibbles({0x0, 0x0, 0x0, 0x1, 0x0, 0x0, 0x0, 0x1}),
                                  .bottom_field = vobsub_nibbles({0x0, 0x0, 0x0, 0x2, 0x0, 0x0, 0x0, 0x2}),
                                  .x2 = 2,
                                  .y2 = 3};
    const auto picture = decode_vobsub_rle(bytes_of(test::vobsub_unit(layout)), {});
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->pixels, (std::vector<std::uint8_t>{1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 2, 2}));
}

TEST(VobSubField, a_field_offset_outside_the_unit_reads_as_colour_0) {
    std::vector<std::uint8_t> pixels(4, 9);
    // The arguments after the data are offset, width, height and first row. Starting at row 1
    // leaves row 0 untouched, and row 1 is still written, with colour 0, though no data can be
    // read at 5000.
    decode_vobsub_field(bytes_of("\x77"), 5000, 2, 2, 1, pixels);
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{9, 9, 0, 0}));
}

}  // namespace
}  // namespace qb::subtitles
