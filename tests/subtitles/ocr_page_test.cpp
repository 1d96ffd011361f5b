// Pages for Tesseract: stacking PGS objects, ink thresholds, enlarging, and
// the hand-written multi-page TIFF, byte for byte.

#include "core/subtitles/ocr_page.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/ocr_tiff.h"
#include "tests/fixtures/pgs_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::subtitles {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// An object of one palette index everywhere.
PgsObject solid(std::uint16_t id, std::uint16_t width, std::uint16_t height, std::uint8_t index) {
    const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height, index);
    return PgsObject{
        .id = id, .width = width, .height = height, .rle_data = bytes_of(test::pgs_rle(pixels, width, height))};
}

const PgsPaletteEntry white_opaque{.y = 235, .cr = 128, .cb = 128, .alpha = 255};

// The page before enlarging: every third pixel of every third row.
std::vector<std::uint8_t> shrunk(const OcrPage& page) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = 0; y < page.height; y += 3) {
        for (std::uint32_t x = 0; x < page.width; x += 3) out.push_back(page.pixels[y * page.width + x]);
    }
    return out;
}

TEST(PgsOcrPage, nothing_to_draw_gives_no_page) {
    PgsDisplaySet no_ids{.objects = {{1, solid(1, 4, 4, 1)}}, .palette = {{1, white_opaque}}};
    EXPECT_FALSE(prepare_ocr_page(no_ids));
    PgsDisplaySet missing{.object_ids = {5, 6}, .objects = {{1, solid(1, 4, 4, 1)}}};
    EXPECT_FALSE(prepare_ocr_page(missing));
}

TEST(PgsOcrPage, objects_stack_by_ascending_id_four_rows_apart_against_the_left_edge) {
    // Object 1 (100 × 20) is ink, object 3 (60 × 10) too; listed as 3, 1.
    PgsDisplaySet set{.object_ids = {3, 1},
                      .objects = {{1, solid(1, 100, 20, 1)}, {3, solid(3, 60, 10, 2)}},
                      .palette = {{1, white_opaque}, {2, white_opaque}}};
    const auto page = prepare_ocr_page(set);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 300u);
    EXPECT_EQ(page->height, 102u);
    const auto canvas = shrunk(*page);
    ASSERT_EQ(canvas.size(), 100u * 34u);
    for (std::uint32_t y = 0; y < 34; ++y) {
        for (std::uint32_t x = 0; x < 100; ++x) {
            const bool ink = y < 20 || (y >= 24 && x < 60);
            ASSERT_EQ(canvas[y * 100 + x], ink ? 0 : 255) << x << "," << y;
        }
    }
}

TEST(PgsOcrPage, a_repeated_id_draws_its_object_twice) {
    PgsDisplaySet set{.object_ids = {2, 2}, .objects = {{2, solid(2, 5, 3, 1)}}, .palette = {{1, white_opaque}}};
    const auto page = prepare_ocr_page(set);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->height, 3u * (3 + 4 + 3));
}

TEST(PgsOcrPage, ink_needs_luminance_121_and_opacity_40) {
    struct Case {
        std::string name;
        std::optional<PgsPaletteEntry> entry;
        std::uint8_t grey;
    };
    const std::vector<Case> cases = {
        {"y 121, alpha 40", PgsPaletteEntry{.y = 121, .alpha = 40}, 0},
        {"y 120", PgsPaletteEntry{.y = 120, .alpha = 255}, 255},
        {"alpha 39", PgsPaletteEntry{.y = 255, .alpha = 39}, 255},
        {"no palette entry", std::nullopt, 255},
    };
    for (const Case& c : cases) {
        PgsDisplaySet set{.object_ids = {0}, .objects = {{0, solid(0, 2, 2, 7)}}};
        if (c.entry) set.palette[7] = *c.entry;
        const auto page = prepare_ocr_page(set);
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(page->pixels, std::vector<std::uint8_t>(36, c.grey)) << c.name;
    }
}

TEST(PgsOcrPage, an_object_beyond_the_decoding_limit_is_left_out) {
    PgsDisplaySet set{.object_ids = {0, 1},
                      .objects = {{0, PgsObject{.id = 0, .width = 2001, .height = 2000}}, {1, solid(1, 100, 20, 1)}},
                      .palette = {{1, white_opaque}}};
    const auto page = prepare_ocr_page(set);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 300u);
    EXPECT_EQ(page->height, 60u);
}

TEST(PgsOcrPage, a_page_above_the_pixel_cap_is_refused_before_it_is_built) {
    // 255 entries of one 8192 × 8192 object would need 17 billion canvas
    // pixels (and overflow 32-bit sizes once enlarged).
    PgsObject huge{.id = 0, .width = 2000, .height = 2000};
    huge.rle_data = bytes_of(test::pgs_rle(std::vector<std::uint8_t>(4'000'000, 1), 2000, 2000));
    PgsDisplaySet set{
        .object_ids = std::vector<std::uint16_t>(255, 0), .objects = {{0, huge}}, .palette = {{1, white_opaque}}};
    EXPECT_FALSE(prepare_ocr_page(set));
    EXPECT_FALSE(upscale_ocr_page(100'000, 100'000, {}));
    EXPECT_FALSE(upscale_ocr_page(2, 2, std::vector<std::uint8_t>(3, 0)));
}

VobSubPicture one_colour_picture(VobSubColour colour, std::uint8_t alpha) {
    return VobSubPicture{
        .pixels = {1, 1}, .colours = {VobSubColour{}, colour}, .alpha = {0, alpha}, .width = 2, .height = 1};
}

TEST(VobSubOcrPage, ink_from_palette_luminance_and_opacity) {
    struct Case {
        std::string name;
        VobSubColour colour;
        std::uint8_t alpha;
        std::uint8_t grey;
    };
    const std::vector<Case> cases = {
        {"white, opaque", {255, 255, 255}, 255, 0},
        {"white, opacity 17", {255, 255, 255}, 17, 255},
        {"grey 128, opaque", {128, 128, 128}, 255, 0},
        {"grey 100, opaque", {100, 100, 100}, 255, 255},
        {"grey 100, clear", {100, 100, 100}, 0, 255},
        {"green 206 (luminance 120.9)", {0, 206, 0}, 255, 255},
        {"red 255 and green 155 (luminance 167.2)", {255, 155, 0}, 255, 0},
    };
    for (const Case& c : cases) {
        const auto page = prepare_vobsub_ocr_page(one_colour_picture(c.colour, c.alpha));
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(page->width, 2u);
        EXPECT_EQ(page->height, 1u);
        EXPECT_EQ(page->pixels, (std::vector<std::uint8_t>{c.grey, c.grey})) << c.name;
    }
    EXPECT_FALSE(prepare_vobsub_ocr_page(VobSubPicture{}));
}

TEST(OcrPageUpscale, every_pixel_becomes_a_three_by_three_block) {
    const auto page = upscale_ocr_page(2, 1, std::vector<std::uint8_t>{0, 255});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 6u);
    EXPECT_EQ(page->height, 3u);
    const std::vector<std::uint8_t> row = {0, 0, 0, 255, 255, 255};
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(page->pixels, expected);
}

// ---- Page file ----

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint8_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24);
}

// The directory expected at `at` for a page, as raw bytes.
std::string directory(std::uint32_t width, std::uint32_t height, std::uint32_t data_offset, std::uint32_t next) {
    std::string out;
    auto u16 = [&](unsigned v) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    u16(9);
    const std::uint32_t entries[9][3] = {{256, 4, width}, {257, 4, height}, {258, 3, 8},
                                         {259, 3, 1},     {262, 3, 1},      {273, 4, data_offset},
                                         {277, 3, 1},     {278, 4, height}, {279, 4, width * height}};
    for (const auto& e : entries) {
        u16(e[0]);
        u16(e[1]);
        u32(1);
        if (e[1] == 3) {
            u16(e[2]);
            u16(0);
        } else {
            u32(e[2]);
        }
    }
    u32(next);
    return out;
}

TEST(OcrTiff, one_page_of_three_by_three_is_132_bytes_laid_out_exactly) {
    const OcrPage page{.width = 3, .height = 3, .pixels = {0, 255, 0, 255, 0, 255, 0, 255, 0}};
    const auto bytes = ocr_tiff_bytes({page});
    ASSERT_TRUE(bytes);
    std::string expected("II\x2A\x00\x12\x00\x00\x00", 8);
    expected.append(page.pixels.begin(), page.pixels.end());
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
    expected += std::string("\x01\x02\x03\x04\x05\x06\x07\x00", 8);
    expected += directory(2, 2, 8, 130);
    expected += directory(3, 1, 12, 0);
    EXPECT_EQ(bytes->size(), 244u);
    EXPECT_EQ(*bytes, expected);
    EXPECT_EQ(u32_at(*bytes, 4), 16u);
}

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
        const auto bytes = ocr_tiff_bytes({good, c.page});
        ASSERT_FALSE(bytes) << c.name;
        EXPECT_EQ(bytes.error(), "an OCR page's pixels don't match its size") << c.name;
    }
}

TEST(OcrTiff, an_existing_file_is_replaced_not_appended_to) {
    test::TempDir dir;
    const auto path = dir / "page.tiff";
    test::write_file(path, std::string(1000, 'x'));
    const std::vector<OcrPage> pages = {OcrPage{.width = 1, .height = 1, .pixels = {0}}};
    ASSERT_TRUE(write_ocr_tiff(path, pages));
    EXPECT_EQ(test::read_file(path), *ocr_tiff_bytes(pages));
}

TEST(OcrTiff, writing_where_no_file_can_be_made_fails_with_the_system_text) {
    test::TempDir dir;
    const auto result =
        write_ocr_tiff(dir / "missing" / "page.tiff", {OcrPage{.width = 1, .height = 1, .pixels = {0}}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "No such file or directory (os error 2)");
}

TEST(OcrTiff, a_link_at_the_path_is_refused_and_its_target_left_alone) {
    test::TempDir dir;
    test::write_file(dir / "target", "keep me");
    std::filesystem::create_symlink(dir / "target", dir / "page.tiff");
    EXPECT_FALSE(write_ocr_tiff(dir / "page.tiff", {OcrPage{.width = 1, .height = 1, .pixels = {0}}}));
    EXPECT_EQ(test::read_file(dir / "target"), "keep me");
}

}  // namespace
}  // namespace qb::subtitles
