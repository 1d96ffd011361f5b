// Pages for Tesseract: stacking PGS objects, which colours are ink, and
// the hand-written multi-page TIFF, byte for byte.

#include "core/subtitles/ocr_page.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/ocr_tiff.h"
#include "tests/fixtures/pgs_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/subtitles/picture_bytes.h"

namespace qb::subtitles {
namespace {

// An object of one palette index everywhere.
PgsObject solid(std::uint16_t id, std::uint16_t width, std::uint16_t height, std::uint8_t index) {
    // The cast makes the product a size_t; two 16-bit factors would otherwise be multiplied as
    // int, which large sizes can overflow.
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, index);
    return PgsObject{
        .id = id, .width = width, .height = height, .rle_data = bytes_of(test::pgs_rle(pixels, width, height))};
}

// 235 is white in the limited range of video luminance, and 128 in both colour channels means no
// colour.
const PgsPaletteEntry white_opaque{.y = 235, .cr = 128, .cb = 128, .alpha = 255};

// An object is drawn only if its id is listed and the object is there. The first set has the
// object but lists no id; the second lists two ids that have no object.
TEST(PgsOcrPage, nothing_to_draw_gives_no_page) {
    PgsDisplaySet no_ids{.objects = {{1, solid(1, 4, 4, 1)}}, .palette = {{1, white_opaque}}};
    EXPECT_FALSE(prepare_ocr_page(no_ids));
    PgsDisplaySet missing{.object_ids = {5, 6}, .objects = {{1, solid(1, 4, 4, 1)}}};
    EXPECT_FALSE(prepare_ocr_page(missing));
}

// An object of one palette index inside a clear border one pixel wide.
PgsObject framed(std::uint16_t id, std::uint16_t width, std::uint16_t height, std::uint8_t index) {
    // Index 0 has no entry in the palettes used with this helper, which makes it clear. The border
    // matters because a colour that touches nothing clear isn't taken as ink, so a solid object
    // would come out white.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, 0);
    // Leaves out the first and last row, as the inner loop does with the columns: a 100 × 20
    // object is filled at x 1 to 98 and y 1 to 18.
    for (std::uint16_t y = 1; y + 1 < height; ++y) {
        for (std::uint16_t x = 1; x + 1 < width; ++x) pixels[static_cast<std::size_t>(y) * width + x] = index;
    }
    return PgsObject{
        .id = id, .width = width, .height = height, .rle_data = bytes_of(test::pgs_rle(pixels, width, height))};
}

TEST(PgsOcrPage, objects_stack_by_ascending_id_four_rows_apart_against_the_left_edge_at_their_own_size) {
    // Object 1 (100 × 20) and object 3 (60 × 10), listed as 3, 1.
    PgsDisplaySet set{.object_ids = {3, 1},
                      .objects = {{1, framed(1, 100, 20, 1)}, {3, framed(3, 60, 10, 2)}},
                      .palette = {{1, white_opaque}, {2, white_opaque}}};
    const auto page = prepare_ocr_page(set);
    ASSERT_TRUE(page);
    // The widest object sets the page width; the height is 20 + 4 + 10 rows.
    EXPECT_EQ(page->width, 100u);
    EXPECT_EQ(page->height, 34u);
    ASSERT_EQ(page->pixels.size(), 100u * 34u);
    for (std::uint32_t y = 0; y < 34; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            // The second object starts at row 24, after 20 rows and a gap of 4, so inside its
            // border the ink covers rows 25 to 32 and columns 1 to 58. Everything to its right and
            // in the gap must be white.
            const bool ink = (y >= 1 && y <= 18 && x >= 1 && x <= 98) || (y >= 25 && y <= 32 && x >= 1 && x <= 58);
            ASSERT_EQ(page->pixels[y * 100 + x], ink ? 0 : 255) << x << "," << y;
        }
    }
}

// Listed ids aren't reduced to distinct ones, so the gap of four rows also falls between the two
// copies. Only the height is checked, since a solid object leaves no ink to compare.
TEST(PgsOcrPage, a_repeated_id_draws_its_object_twice) {
    PgsDisplaySet set{.object_ids = {2, 2}, .objects = {{2, solid(2, 5, 3, 1)}}, .palette = {{1, white_opaque}}};
    const auto page = prepare_ocr_page(set);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->height, 3u + 4 + 3);
}

// A letter as a disc draws it, in palette indices: 0 clear around it, 2 the
// outline, 1 the fill inside, 4 blends of fill into outline at the fill's
// corners, 5 outline blended into the clear background at the corners.
const std::vector<std::uint8_t> letter_indices = {
    0, 0, 0, 0, 0, 0, 0, 0,  //
    0, 5, 2, 2, 2, 2, 5, 0,  //
    0, 2, 4, 1, 1, 4, 2, 0,  //
    0, 2, 1, 1, 1, 1, 2, 0,  //
    0, 2, 1, 1, 1, 1, 2, 0,  //
    0, 2, 4, 1, 1, 4, 2, 0,  //
    0, 5, 2, 2, 2, 2, 5, 0,  //
    0, 0, 0, 0, 0, 0, 0, 0,  //
};
// Both the width and the height of the table above, which must keep 8 × 8 entries.
constexpr std::uint16_t letter_side = 8;

// What each index of the letter becomes on the page; blends within 3 of
// their grey.
struct LetterGreys {
    // The defaults describe black text on white paper. An outline counts as paper, so it is white,
    // and so is its blend into the clear background; only the blend between fill and outline is a
    // middle grey. A case names just the values that differ.
    std::uint8_t clear = 255;
    std::uint8_t fill = 0;
    std::uint8_t outline = 255;
    std::uint8_t fill_into_outline = 128;
    std::uint8_t outline_into_clear = 255;
};

void expect_letter_greys(const std::vector<std::uint8_t>& page, const std::vector<std::uint8_t>& indices,
                         const LetterGreys& expected, const std::string& name) {
    // Stops this helper before it reads past the shorter of the two lists. The calling test
    // carries on.
    ASSERT_EQ(page.size(), indices.size()) << name;
    for (std::size_t i = 0; i < page.size(); ++i) {
        const std::uint8_t index = indices[i];
        // Indices are read in the numbering of the letter above, and a value not named here counts
        // as outline into clear. Callers with other numbers, such as 6 and 7 for a second fill,
        // have to translate them first.
        const int want = index == 0                 ? expected.clear
                         : index == 1               ? expected.fill
                         : index == 2               ? expected.outline
                         : index == 4 || index == 3 ? expected.fill_into_outline
                                                    : expected.outline_into_clear;
        // The tolerance covers palettes whose blend isn't exactly halfway. With fill 63, outline
        // 16 and blend 40, the share of fill is 24/47, which gives a grey of about 125 instead of
        // 128.
        EXPECT_NEAR(page[i], want, 3) << name << ": index " << int(index) << " at " << i;
    }
}

// Colour channels stay neutral, so a case called yellow or magenta differs from a grey one only in
// its luminance.
PgsPaletteEntry entry(std::uint8_t y, std::uint8_t alpha = 255) {
    return {.y = y, .cr = 128, .cb = 128, .alpha = alpha};
}

// What counts is where a colour lies, not how bright it is: the same greys are expected for white
// inside black and for black inside white. Opacity counts relative to the strongest colour, so at
// 100 throughout the fill is still fully black. Without an outline, opacity gives the grey: 128 of
// 255 leaves 127.
TEST(PgsOcrPage, the_fill_is_ink_whatever_its_colour_and_the_outline_is_not) {
    struct Case {
        std::string name;
        // No case has an entry for index 0, and that makes the surroundings of the letter clear.
        std::map<std::uint8_t, PgsPaletteEntry> palette;
        LetterGreys greys;
    };
    // Blends of fill into outline lie halfway between the two luminances.
    // clang-format off
    const std::vector<Case> cases = {
        {"white on a black outline", {{1, entry(235)}, {2, entry(16)}, {4, entry(125)}, {5, entry(16, 128)}}, {}},
        {"yellow", {{1, entry(210)}, {2, entry(16)}, {4, entry(113)}, {5, entry(16, 128)}}, {}},
        {"grey 110", {{1, entry(110)}, {2, entry(16)}, {4, entry(63)}, {5, entry(16, 128)}}, {}},
        {"magenta, luminance 63", {{1, entry(63)}, {2, entry(16)}, {4, entry(40)}, {5, entry(16, 128)}}, {}},
        {"magenta on a dark grey outline", {{1, entry(78)}, {2, entry(40)}, {4, entry(59)}, {5, entry(40, 128)}}, {}},
        {"dark fill inside a light outline",
         {{1, entry(16)}, {2, entry(235)}, {4, entry(125)}, {5, entry(235, 128)}},
         {}},
        {"fading in: every colour at 100",
         {{1, entry(235, 100)}, {2, entry(16, 100)}, {4, entry(125, 100)}, {5, entry(16, 50)}},
         {}},
        {"no outline: fill smoothed into the clear background",
         {{1, entry(180)}, {4, entry(180, 128)}},
         {.outline = 255, .fill_into_outline = 127}},
        {"fill and a shade 10 darker are one fill",
         {{1, entry(60)}, {2, entry(50)}, {4, entry(55)}, {5, entry(50, 128)}},
         {.outline = 0, .fill_into_outline = 0, .outline_into_clear = 127}},
        {"a colour at opacity 39 is never ink",
         {{1, entry(235)}, {2, entry(16)}, {4, entry(235, 39)}, {5, entry(16, 128)}},
         {.fill_into_outline = 255}},
        {"indices without a palette entry are clear", {{1, entry(235)}}, {.fill_into_outline = 255}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The pixels are the same in each case; only the palette changes.
        const PgsObject letter{.id = 0,
                               .width = letter_side,
                               .height = letter_side,
                               .rle_data = bytes_of(test::pgs_rle(letter_indices, letter_side, letter_side))};
        const PgsDisplaySet set{.object_ids = {0}, .objects = {{0, letter}}, .palette = c.palette};
        const auto page = prepare_ocr_page(set);
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(page->width, letter_side) << c.name;
        expect_letter_greys(page->pixels, letter_indices, c.greys, c.name);
    }
}

TEST(PgsOcrPage, two_fills_in_one_object_are_both_ink) {
    // A white letter and a magenta one side by side in one object (a line
    // of dialogue and a sound description drawn as one picture), one
    // outline colour around both.
    std::vector<std::uint8_t> indices;
    // Keeps the letter's own numbering for both halves, so that one set of expected greys serves
    // the whole picture.
    std::vector<std::uint8_t> as_letter;  // what each pixel is, for the check
    for (std::size_t row = 0; row < letter_side; ++row) {
        // Writes one row of the left letter and then the same row of the right one, which gives
        // the row order of a picture 16 pixels wide. Appending whole letters would stack them
        // instead.
        for (int half = 0; half < 2; ++half) {
            for (std::size_t x = 0; x < letter_side; ++x) {
                const std::uint8_t index = letter_indices[row * letter_side + x];
                as_letter.push_back(index);
                // Only fill and its blend change in the right half, 1 to 6 and 4 to 7. Outline,
                // its soft corners and the clear pixels are shared by both letters.
                indices.push_back(half == 0 || (index != 1 && index != 4) ? index : index == 1 ? 6 : 7);
            }
        }
    }
    const auto width = static_cast<std::uint16_t>(2 * letter_side);
    const PgsDisplaySet set{
        .object_ids = {0},
        .objects = {{0, PgsObject{.id = 0,
                                  .width = width,
                                  .height = letter_side,
                                  .rle_data = bytes_of(test::pgs_rle(indices, width, letter_side))}}},
        .palette = {
            {1, entry(235)}, {2, entry(16)}, {4, entry(125)}, {5, entry(16, 128)}, {6, entry(63)}, {7, entry(40)}}};
    const auto page = prepare_ocr_page(set);
    ASSERT_TRUE(page);
    // Each blend must be measured against its own fill. Index 7 has luminance 40: against the
    // magenta fill of 63 it is about half ink, but against the white fill of 235 it would be
    // 24/219, a grey near 227, and the check would fail.
    expect_letter_greys(page->pixels, as_letter, {}, "white and magenta");
}

// The two halves differ in a single pixel, which shows that touching something clear is what turns
// a colour into ink.
TEST(PgsOcrPage, a_solid_box_with_nothing_clear_around_it_is_not_ink) {
    PgsDisplaySet set{.object_ids = {0}, .objects = {{0, solid(0, 6, 4, 3)}}, .palette = {{3, entry(16)}}};
    const auto box = prepare_ocr_page(set);
    ASSERT_TRUE(box);
    // All 6 × 4 pixels are white, though the page itself is still made.
    EXPECT_EQ(box->pixels, std::vector<std::uint8_t>(24, 255));
    // The same colour with a clear pixel beside it draws a letter.
    std::vector<std::uint8_t> indices(24, 3);
    indices[0] = 0;
    // The size stays 6 × 4, so only the encoded pixels have to be replaced.
    set.objects[0].rle_data = bytes_of(test::pgs_rle(indices, 6, 4));
    const auto letter = prepare_ocr_page(set);
    ASSERT_TRUE(letter);
    // Pixel 1 is the right-hand neighbour of the cleared corner.
    EXPECT_EQ(letter->pixels[1], 0);
}

// With no palette entries each index is clear. The result is a blank page, unlike a set that has
// nothing to draw, which gives no page at all.
TEST(PgsOcrPage, a_display_set_whose_palette_is_empty_gives_a_white_page) {
    const PgsObject letter{.id = 0,
                           .width = letter_side,
                           .height = letter_side,
                           .rle_data = bytes_of(test::pgs_rle(letter_indices, letter_side, letter_side))};
    const auto page = prepare_ocr_page(PgsDisplaySet{.object_ids = {0}, .objects = {{0, letter}}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->pixels, std::vector<std::uint8_t>(letter_indices.size(), 255));
}

TEST(PgsOcrPage, each_object_of_a_display_set_has_its_own_fill) {
    // A white line and a magenta one (a sound description) shown together,
    // in one palette: 1 white, 6 magenta, 2 their outline, 4 and 7 their
    // blends into it.
    std::vector<std::uint8_t> magenta_indices = letter_indices;
    // Same shape as the white letter, with its own numbers for fill and blend.
    for (std::uint8_t& index : magenta_indices) index = index == 1 ? 6 : index == 4 ? 7 : index;
    const auto object = [&](std::uint16_t id, const std::vector<std::uint8_t>& indices) {
        return PgsObject{.id = id,
                         .width = letter_side,
                         .height = letter_side,
                         .rle_data = bytes_of(test::pgs_rle(indices, letter_side, letter_side))};
    };
    const PgsDisplaySet set{
        .object_ids = {0, 1},
        .objects = {{0, object(0, letter_indices)}, {1, object(1, magenta_indices)}},
        .palette = {
            {1, entry(235)}, {2, entry(16)}, {4, entry(125)}, {5, entry(16, 128)}, {6, entry(63)}, {7, entry(40)}}};
    const auto page = prepare_ocr_page(set);
    ASSERT_TRUE(page);
    // Two letters of 8 rows with the gap of 4 between them, 20 rows in all.
    ASSERT_EQ(page->height, 2u * letter_side + 4u);
    const std::size_t per_object = letter_indices.size();
    // Both objects are as wide as the page, so each fills a run of 64 pixels without padding: the
    // first 64 belong to object 0 and the last 64 to object 1. The 32 pixels of the gap lie
    // between them and aren't compared.
    expect_letter_greys({page->pixels.begin(), page->pixels.begin() + per_object}, letter_indices, {}, "white");
    expect_letter_greys({page->pixels.end() - per_object, page->pixels.end()}, letter_indices, {}, "magenta");
}

// The large object declares 2001 × 2000 pixels. Leaving it out must not cost the other object its
// page.
TEST(PgsOcrPage, an_object_beyond_the_decoding_limit_is_left_out) {
    PgsDisplaySet set{.object_ids = {0, 1},
                      .objects = {{0, PgsObject{.id = 0, .width = 2001, .height = 2000}}, {1, solid(1, 100, 20, 1)}},
                      .palette = {{1, white_opaque}}};
    const auto page = prepare_ocr_page(set);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 100u);
    // The missing object leaves no gap either, or the height would be 24.
    EXPECT_EQ(page->height, 20u);
}

TEST(PgsOcrPage, a_page_above_the_pixel_cap_is_refused_before_it_is_built) {
    // 255 entries of one 2000 × 2000 object would need a billion pixels.
    PgsObject huge{.id = 0, .width = 2000, .height = 2000};
    // The object carries full data for its 4,000,000 pixels, so the refusal below can't come from
    // missing or short data.
    huge.rle_data = bytes_of(test::pgs_rle(std::vector<std::uint8_t>(4'000'000, 1), 2000, 2000));
    PgsDisplaySet set{
        .object_ids = std::vector<std::uint16_t>(255, 0), .objects = {{0, huge}}, .palette = {{1, white_opaque}}};
    // Here the whole page is refused, not just the objects that are too many. Each listing of an
    // id counts: 255 × 2000 rows and 254 gaps of 4 make 511,016 rows of 2000 pixels.
    EXPECT_FALSE(prepare_ocr_page(set));
}

// The letter as a VobSub picture: colour 0 background, 1 fill, 2 outline,
// 3 the smoothing between them (where the PGS letter has 4 and 5).
VobSubPicture vobsub_letter(const std::array<VobSubColour, 4>& colours, const std::array<std::uint8_t, 4>& alpha) {
    VobSubPicture picture{.colours = colours, .alpha = alpha, .width = letter_side, .height = letter_side};
    // A VobSub picture has only four colours, so both kinds of blend share colour 3.
    for (std::uint8_t index : letter_indices) picture.pixels.push_back(index == 4 || index == 5 ? 3 : index);
    return picture;
}

// Mirrors the PGS cases with RGB colours and a separate opacity for each of the four. Where there
// is no outline, smoothing at opacity 136 gives 255 - 136 = 119. In the last case all four colours
// are white, so opacity alone separates the fill at 255 from the background at 17.
TEST(VobSubOcrPage, the_fill_colour_is_ink_whatever_its_colour_and_the_outline_is_not) {
    struct Case {
        std::string name;
        std::array<VobSubColour, 4> colours;
        std::array<std::uint8_t, 4> alpha;
        LetterGreys greys;
    };
    using C = VobSubColour;
    const C black{0, 0, 0};
    const C white{255, 255, 255};
    // clang-format off
    const std::vector<Case> cases = {
        {"white, black outline, grey smoothing", {black, white, black, C{128, 128, 128}}, {0, 255, 255, 255}, {}},
        {"yellow", {black, C{255, 255, 0}, black, C{128, 128, 0}}, {0, 255, 255, 255}, {}},
        {"magenta, luminance 79", {black, C{150, 30, 150}, black, C{75, 15, 75}}, {0, 255, 255, 255}, {}},
        {"grey 100", {black, C{100, 100, 100}, black, C{50, 50, 50}}, {0, 255, 255, 255}, {}},
        {"dark fill in a white outline", {black, black, white, C{128, 128, 128}}, {0, 255, 255, 255}, {}},
        {"no outline: smoothing at opacity 136",
         {black, C{200, 200, 200}, black, C{200, 200, 200}},
         {0, 255, 0, 136},
         {.outline = 255, .fill_into_outline = 119}},
        {"a faint background is not ink",
         {white, white, white, white},
         {17, 255, 0, 0},
         {.fill = 0, .outline = 255, .fill_into_outline = 255}},
    };
    // clang-format on
    for (const Case& c : cases) {
        const auto page = prepare_vobsub_ocr_page(vobsub_letter(c.colours, c.alpha));
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(page->width, letter_side);
        EXPECT_EQ(page->height, letter_side);
        // Colour 3 stands at both kinds of corner: it is graded as a blend.
        std::vector<std::uint8_t> indices;
        // The picture no longer tells the two kinds of corner apart, so index 5 is checked with
        // the grey of index 4.
        for (std::uint8_t index : letter_indices) indices.push_back(index == 5 ? 4 : index);
        expect_letter_greys(page->pixels, indices, c.greys, c.name);
    }
    // An empty picture gives no page, and neither does one with a single pixel for a size of 2 ×
    // 2.
    EXPECT_FALSE(prepare_vobsub_ocr_page(VobSubPicture{}));
    EXPECT_FALSE(prepare_vobsub_ocr_page(VobSubPicture{.pixels = {1}, .width = 2, .height = 2}));
}

// ---- Page file ----

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    // char may be signed, so each byte first becomes unsigned; otherwise a byte of 0x80 or more
    // would set all the higher bits as well. The top byte is widened before its shift so that it
    // can't run into the sign bit of an int.
    return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint8_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24);
}

// The directory expected at `at` for a page, as raw bytes.
std::string directory(std::uint32_t width, std::uint32_t height, std::uint32_t data_offset, std::uint32_t next) {
    std::string out;
    // Low byte first, matching the "II" at the start of the file; u32 builds on it and writes its
    // low half first.
    auto u16 = [&](unsigned v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // The number of entries that follow. With 2 bytes for it, 9 entries of 12 bytes and 4 for the
    // link to the next directory, a directory takes 114 bytes.
    u16(9);
    // Each row is tag, type and value, with the tags ascending as TIFF requires. Type 3 is a
    // 16-bit value and type 4 a 32-bit one. They describe uncompressed 8-bit grey where 0 is
    // black, stored as a single strip: its rows are the full height and its byte count is width ×
    // height.
    const std::uint32_t entries[9][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                         {259, 3, 1},     {262, 3, 1},      {273, 4, data_offset},
                                         {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        // Each entry holds one value, which therefore fits into the entry itself.
        u32(1);
        // The value field is four bytes wide whatever the type, so a 16-bit value takes the first
        // two and zeros fill the rest.
        if (e[1] == 3) {
            u16(e[2]);
            u16(0);
        } else {
            u32(e[2]);
        }
    }
    // Zero here marks the last page.
    u32(next);
    return out;
}

TEST(OcrTiff, one_page_of_three_by_three_is_132_bytes_laid_out_exactly) {
    const OcrPage page{.width = 3, .height = 3, .pixels = {0, 255, 0, 255, 0, 255, 0, 255, 0}};
    const auto bytes = ocr_tiff_bytes({page});
    ASSERT_TRUE(bytes);
    // The explicit length keeps the zero bytes, at which a plain literal would end. The directory
    // offset is 0x12 = 18: 8 bytes of header, 9 pixels and 1 of padding.
    std::string expected("II\x2A\x00\x12\x00\x00\x00", 8);
    expected.append(page.pixels.begin(), page.pixels.end());
    // Nine pixels end at the odd offset 17, and TIFF wants a directory to begin at an even one.
    // The total is 18 + 114 = 132.
    expected.push_back('\0');
    expected += directory(3, 3, 8, 0);
    EXPECT_EQ(bytes->size(), 132u);
    EXPECT_EQ(*bytes, expected);
}

TEST(OcrTiff, two_pages_have_their_data_first_then_chained_directories) {
    const OcrPage first{.width = 2, .height = 2, .pixels = {1, 2, 3, 4}};
    const OcrPage second{.width = 3, .height = 1, .pixels = {5, 6, 7}};
    const auto bytes = ocr_tiff_bytes({first, second});
    ASSERT_TRUE(bytes);
    std::string expected("II\x2A\x00\x10\x00\x00\x00", 8);
    // The pages follow each other directly, 4 and 3 bytes, and one padding byte comes after all of
    // them, not after each page.
    expected += std::string("\x01\x02\x03\x04\x05\x06\x07\x00", 8);
    // The first directory starts at 16 and takes 114 bytes, so the next one is at 130 and the file
    // ends at 244. The second page's pixels begin at 8 + 4 = 12.
    expected += directory(2, 2, 8, 130);
    expected += directory(3, 1, 12, 0);
    EXPECT_EQ(bytes->size(), 244u);
    EXPECT_EQ(*bytes, expected);
    EXPECT_EQ(u32_at(*bytes, 4), 16u);
}

// The product of width and height has to be formed in more than 32 bits: in the last case it would
// otherwise be 0 and match the empty pixel list.
TEST(OcrTiff, a_page_whose_pixels_do_not_fill_its_size_is_refused) {
    struct Case {
        std::string name;
        OcrPage page;
    };
    const std::vector<Case> cases = {
        {"one pixel short", OcrPage{.width = 3, .height = 3, .pixels = std::vector<std::uint8_t>(8, 0)}},
        {"one pixel over", OcrPage{.width = 2, .height = 2, .pixels = std::vector<std::uint8_t>(5, 0)}},
        // 65536 × 65536 is 0 in the directory's 32 bits.
        {"a size that wraps 32 bits", OcrPage{.width = 65536, .height = 65536, .pixels = {}}},
    };
    const OcrPage good{.width = 1, .height = 1, .pixels = {0}};
    for (const Case& c : cases) {
        // The faulty page comes second, so one bad page must refuse the whole file even after a
        // good one.
        const auto bytes = ocr_tiff_bytes({good, c.page});
        ASSERT_FALSE(bytes) << c.name;
        EXPECT_EQ(bytes.error(), "an OCR page's pixels don't match its size") << c.name;
    }
}

TEST(OcrTiff, an_existing_file_is_replaced_not_appended_to) {
    test::TempDir dir;
    const auto path = dir / "page.tiff";
    // Far longer than the new file of 124 bytes, so old content left at the end would show in the
    // comparison.
    test::write_file(path, std::string(1000, 'x'));
    const std::vector<OcrPage> pages = {OcrPage{.width = 1, .height = 1, .pixels = {0}}};
    ASSERT_TRUE(write_ocr_tiff(path, pages));
    EXPECT_EQ(test::read_file(path), *ocr_tiff_bytes(pages));
}

TEST(OcrTiff, writing_where_no_file_can_be_made_fails_with_the_system_text) {
    test::TempDir dir;
    // The parent folder doesn't exist, and it isn't created on the way.
    const auto result =
        write_ocr_tiff(dir / "missing" / "page.tiff", {OcrPage{.width = 1, .height = 1, .pixels = {0}}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

// Checks both halves: the call reports failure, and the file behind the link keeps its content. An
// implementation that opened and emptied the target before noticing the link would fail the
// second.
TEST(OcrTiff, a_link_at_the_path_is_refused_and_its_target_left_alone) {
    test::TempDir dir;
    test::write_file(dir / "target", "keep me");
    std::filesystem::create_symlink(dir / "target", dir / "page.tiff");
    EXPECT_FALSE(write_ocr_tiff(dir / "page.tiff", {OcrPage{.width = 1, .height = 1, .pixels = {0}}}));
    EXPECT_EQ(test::read_file(dir / "target"), "keep me");
}

}  // namespace
}  // namespace qb::subtitles
