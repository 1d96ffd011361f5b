// Bounded random input for the picture decoders and the page file: damaged
// PGS streams, VobSub packets, units and index texts never crash or throw,
// and what comes out keeps its promised shape. Run under ASan/UBSan too.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/ocr_page.h"
#include "core/subtitles/ocr_tiff.h"
#include "core/subtitles/ocr_workers.h"
#include "core/subtitles/pgs_decoder.h"
#include "core/subtitles/pgs_file.h"
#include "core/subtitles/vobsub_decoder.h"
#include "tests/fixtures/pgs_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/vobsub_units.h"

namespace qb::subtitles {
namespace {

// The span only points into `text`, so the string must outlive each use of the result. The cast is
// needed because the text holds plain char while the decoders take unsigned bytes.
std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Flips, inserts, deletes and truncates a few bytes of `seed`.
std::string mutated(const std::string& seed, std::mt19937& random) {
    // A fixed generator makes a failing input repeatable from its number, though the draws behind
    // the standard distributions can differ from one standard library to another.
    std::string out = seed;
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> edits(1, 6);
    // An edit can leave nothing behind, so the loop stops on an empty string; otherwise
    // `out.size() - 1` below would wrap around to a huge upper bound.
    for (int n = edits(random); n > 0 && !out.empty(); --n) {
        // Rebuilt for each edit because the length changes. The position is always an existing
        // byte, so an insert lands before the last byte at the latest, never after it.
        std::uniform_int_distribution<std::size_t> at(0, out.size() - 1);
        switch (kind(random)) {
        case 0: out[at(random)] = static_cast<char>(byte(random)); break;
        // Flips exactly one bit, so this edit always changes the byte, while the replacement above
        // may draw the value already there.
        case 1: out[at(random)] ^= static_cast<char>(1 << (byte(random) % 8)); break;
        case 2: out.insert(at(random), 1, static_cast<char>(byte(random))); break;
        // Removes one to four bytes. Near the end `erase` stops at the last byte, so a count
        // reaching past it is harmless.
        case 3: out.erase(at(random), 1 + static_cast<std::size_t>(byte(random) % 4)); break;
        // The new length is below the old one, so this always cuts at least one byte and may cut
        // them all.
        default: out.resize(at(random)); break;
        }
    }
    // May be empty, and may even equal the seed, for instance after a single replacement by the
    // same byte. Callers must accept both.
    return out;
}

std::string pgs_seed() {
    test::PgsWriter writer(720, 480);
    test::GrayImage image{.width = 23, .height = 7};
    // 37 is odd, so the values do not repeat within 256 steps: 0, 37, 74 and so on to 222, then 3.
    // The 161 pixels all differ, which leaves no runs in the picture.
    for (int i = 0; i < image.width * image.height; ++i)
        image.pixels.push_back(static_cast<std::uint8_t>((i * 37) % 256));
    writer.add_picture(1000, 2000, image);
    // Swapping the sides keeps 23 * 7 = 161 pixels, so the same pixel list still fits the second
    // picture.
    image.width = 7;
    image.height = 23;
    writer.add_picture(2500, 4000, image, std::pair<std::uint16_t, std::uint16_t>{10, 10});
    return writer.bytes();
}

// Checks what one PGS stream decodes to and builds its pages and page file.
void check_pgs(const std::string& stream, int& with_pages) {
    // The ASSERT macros leave only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop on the first bad input.
    const auto segments = split_pgs_segments(as_bytes(stream));
    const auto sets = decode_pgs_display_sets(segments);
    const auto pictures = pgs_timed_pictures(sets);
    // A display set may give no picture, but it must never give more than one.
    ASSERT_LE(pictures.size(), sets.size());
    std::vector<OcrPage> pages;
    for (const auto& set : sets) {
        for (const auto& [id, object] : set.objects) {
            ASSERT_GE(object.width, 1);
            ASSERT_LE(object.width, pgs_max_object_side);
            ASSERT_GE(object.height, 1);
            ASSERT_LE(object.height, pgs_max_object_side);
            const auto pixels = decode_pgs_rle(object.rle_data, object.width, object.height);
            // Widened before multiplying, so the product is not computed in a narrower type.
            const std::size_t count = static_cast<std::size_t>(object.width) * object.height;
            // Both sides can be within their own limit while the area is still too large. Such an
            // object must decode to no pixels at all, and a smaller one to exactly its area,
            // however damaged its run data is.
            ASSERT_EQ(pixels.size(), count > pgs_max_object_pixels ? 0 : count);
        }
        // No page is a valid outcome for a damaged set; the shape is checked only when there is
        // one.
        if (auto page = prepare_ocr_page(set)) {
            ASSERT_EQ(page->pixels.size(), static_cast<std::size_t>(page->width) * page->height);
            ASSERT_LE(static_cast<std::uint64_t>(page->width) * page->height, ocr_max_page_pixels);
            // Larger pages have passed their checks by now and are left out of the page file,
            // which keeps thousands of inputs quick. The page is moved from, so nothing may read
            // it after this line.
            if (page->pixels.size() < 1'000'000) pages.push_back(std::move(*page));
        }
    }
    // Counts streams, not pages: the undamaged seed holds two pictures and still adds one.
    if (!pages.empty()) {
        ++with_pages;
        ASSERT_TRUE(ocr_tiff_bytes(pages));
    }
}

TEST(PictureDecodersRandomInput, damaged_pgs_streams_decode_to_well_formed_pictures) {
    std::mt19937 random(1101);
    const std::string seed = pgs_seed();
    int with_pages = 0;
    // The intact seed goes first, so a broken seed or writer shows up here and not as a low count
    // after 3000 inputs.
    ASSERT_NO_FATAL_FAILURE(check_pgs(seed, with_pages));
    ASSERT_EQ(with_pages, 1);
    for (int i = 0; i < 3000; ++i) {
        const std::string stream = mutated(seed, random);
        ASSERT_NO_FATAL_FAILURE(check_pgs(stream, with_pages)) << "input " << i;
    }
    // Most damage leaves some picture readable: the decoders were exercised.
    EXPECT_GT(with_pages, 300);
}

// Streams of whole segments in random order with random fields: out-of-order
// compositions, stray fragments, odd sizes.
TEST(PictureDecodersRandomInput, shuffled_and_invented_pgs_segments_are_survived) {
    std::mt19937 random(2202);
    // Values 4 and 5 both reach the default case below, so an end segment is drawn one time in
    // three and the others one time in six each.
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<int> small(0, 3);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> side(0, 40);
    int with_pages = 0;
    for (int i = 0; i < 2000; ++i) {
        std::string stream;
        for (int n = 0; n < 12; ++n) {
            // Times rise from 0 to 1100 within a stream; only the kinds and fields of the segments
            // are random.
            const std::int64_t pts = 100 * n;
            std::string payload;
            switch (kind(random)) {
            case 0: {
                // Zero to three objects, with ids from 0 to 3. Object segments below draw ids from
                // the same range, so references often match, and duplicates and missing objects
                // occur too.
                std::vector<test::PgsCompositionObject> objects(static_cast<std::size_t>(small(random)));
                for (auto& object : objects) {
                    object.object_id = static_cast<std::uint16_t>(small(random));
                    if (small(random) == 0) object.crop = std::array<std::uint16_t, 4>{1, 1, 1, 1};
                }
                stream += test::pgs_segment(test::PgsSegmentType::Presentation, pts,
                                            test::pgs_presentation_payload(720, 480, 0, true, objects));
                break;
            }
            case 1:
                stream +=
                    test::pgs_segment(test::PgsSegmentType::Palette, pts,
                                      test::pgs_palette_payload({{.index = static_cast<std::uint8_t>(byte(random)),
                                                                  .y = static_cast<std::uint8_t>(byte(random)),
                                                                  .alpha = static_cast<std::uint8_t>(byte(random))}}));
                break;
            case 2: {
                // Drawn in two statements so that width and height take their random numbers in a
                // fixed order. Either may be 0, which gives an empty pixel list and an object that
                // check_pgs must not see in a display set.
                const int w = side(random);
                const int h = side(random);
                std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w * h));
                // Four possible values make neighbouring pixels often equal, so the encoder has
                // runs to write.
                for (auto& p : pixels) p = static_cast<std::uint8_t>(small(random));
                stream += test::pgs_object_segments(pts, static_cast<std::uint16_t>(small(random)),
                                                    static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
                                                    test::pgs_rle(pixels, w, h));
                break;
            }
            case 3:
                // The limit is drawn again before each byte and is 1, 6, 11 or 16, so the payload
                // holds 1 to 16 bytes. They are raw noise in place of an object header and run
                // data.
                for (int b = 0; b < 1 + small(random) * 5; ++b) payload.push_back(static_cast<char>(byte(random)));
                stream += test::pgs_segment(test::PgsSegmentType::Object, pts, payload);
                break;
            default: stream += test::pgs_segment(test::PgsSegmentType::End, pts, ""); break;
            }
        }
        ASSERT_NO_FATAL_FAILURE(check_pgs(stream, with_pages)) << "input " << i;
    }
    // A low bar of one stream in twenty, since random order seldom puts a composition, its palette
    // and its object together.
    EXPECT_GT(with_pages, 100);
}

std::string vobsub_seed() {
    const std::string top =
        test::vobsub_nibbles({0x0, 0x4, 0x1, 0x1, 0x5, 0x7, 0x0, 0x0, 0x0, 0x0, 0x6, 0x0, 0x1, 0x0, 0x2});
    // Both fields get the same run codes, so the two sets of interleaved lines are drawn from
    // equal data.
    const std::string unit =
        test::vobsub_unit({.top_field = top, .bottom_field = top, .x1 = 3, .x2 = 30, .y1 = 2, .y2 = 9});
    return test::vobsub_packets(unit, 16);
}

void check_vobsub(const std::string& stream, std::uint64_t filepos, const VobSubPalette& palette, int& pictures) {
    const auto unit = decode_vobsub_packet(as_bytes(stream), filepos);
    // Finding no unit, or no picture in it below, is a correct answer to damaged input and not a
    // failure.
    if (!unit) return;
    // The unit is gathered from bytes of the stream, so a longer one would mean bytes were
    // invented or read twice.
    ASSERT_LE(unit->size(), stream.size());
    const auto picture = decode_vobsub_rle(*unit, palette);
    if (!picture) return;
    ASSERT_EQ(picture->pixels.size(), static_cast<std::size_t>(picture->width) * picture->height);
    ASSERT_LE(picture->pixels.size(), vobsub_max_picture_pixels);
    // A pixel is a two-bit colour number, so 3 is the highest value.
    for (std::uint8_t pixel : picture->pixels) ASSERT_LE(pixel, 3);
    ++pictures;
    const auto page = prepare_vobsub_ocr_page(*picture);
    // Unlike a PGS display set, a picture that decoded must always give a page, and one of the
    // same size.
    ASSERT_TRUE(page);
    ASSERT_EQ(page->width, picture->width);
    ASSERT_EQ(page->height, picture->height);
    ASSERT_EQ(page->pixels.size(), picture->pixels.size());
    if (page->pixels.size() < 1'000'000) {
        ASSERT_TRUE(ocr_tiff_bytes({*page}));
    }
}

TEST(PictureDecodersRandomInput, damaged_vobsub_packets_and_units_decode_to_well_formed_pictures) {
    std::mt19937 random(3303);
    const std::string seed = vobsub_seed();
    const VobSubPalette palette = parse_vobsub_idx("palette: 000000, ffffff, 808080, 202020").palette;
    // Also guards the loop below, which decodes this same seed again and uses the unit without
    // checking it.
    ASSERT_TRUE(decode_vobsub_packet(as_bytes(seed), 0));
    int pictures = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string stream = mutated(seed, random);
        // Reaches two past the length, so positions at and beyond the end are tried. An empty
        // stream still gives the valid range 0 to 2.
        std::uniform_int_distribution<std::uint64_t> position(0, stream.size() + 2);
        ASSERT_NO_FATAL_FAILURE(check_vobsub(stream, 0, palette, pictures)) << "input " << i;
        ASSERT_NO_FATAL_FAILURE(check_vobsub(stream, position(random), palette, pictures)) << "input " << i;
        // The unit alone, damaged, straight into the bitmap decoder.
        const auto unit = decode_vobsub_packet(as_bytes(seed), 0);
        // Copied into a string because `mutated` works on strings. Damaging the unit directly
        // reaches the bitmap decoder even where packet damage would have been rejected earlier.
        const std::string unit_text(unit->begin(), unit->end());
        const std::string damaged = mutated(unit_text, random);
        const auto picture = decode_vobsub_rle(as_bytes(damaged), palette);
        if (picture) {
            ++pictures;
            ASSERT_EQ(picture->pixels.size(), static_cast<std::size_t>(picture->width) * picture->height);
        }
    }
    // Enough damage leaves a picture that the bitmap code was exercised.
    EXPECT_GT(pictures, 500);
}

// A conversion reads a .sup in pieces: the places it notes and the display
// sets it reads back must be what the whole file gives, however damaged.
TEST(PictureDecodersRandomInput, a_sup_read_in_pieces_gives_the_pictures_of_the_whole_file) {
    std::mt19937 random(5505);
    test::TempDir dir;
    // Besides two ordinary pictures: a palette before its composition, a
    // composition dropped by the next one, a picture that nothing ends,
    // and bytes that are no segment.
    const std::string shown_later =
        test::pgs_segment(test::PgsSegmentType::Palette, 4100, test::pgs_palette_payload({{.index = 1, .y = 235}})) +
        test::pgs_segment(test::PgsSegmentType::Presentation, 4200,
                          test::pgs_presentation_payload(720, 480, 9, true, {{.object_id = 0}}));
    // The two copies of the seed carry the same times, so time jumps back in mid-file and the
    // reader cannot rely on rising times.
    const std::string seed = pgs_seed() + shown_later + pgs_seed() + "PG\x01";
    int pictures = 0;
    for (int i = 0; i < 400; ++i) {
        const std::string stream = i == 0 ? seed : mutated(seed, random);
        const auto path = dir / ("track-" + std::to_string(i) + ".sup");
        test::write_file(path, stream);
        const auto whole = pgs_timed_pictures(decode_pgs_display_sets(split_pgs_segments(as_bytes(stream))));
        const auto track = PgsTrackFile::open(path);
        // Opening must succeed for damaged and even empty files; they simply hold fewer pictures.
        ASSERT_TRUE(track) << "input " << i;
        // Must be fatal, because the loop below indexes both lists with the same `k`.
        ASSERT_EQ(track->pictures().size(), whole.size()) << "input " << i;
        for (std::size_t k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(track->pictures()[k].start_ms, whole[k].start_ms) << "input " << i;
            EXPECT_EQ(track->pictures()[k].end_ms, whole[k].end_ms) << "input " << i;
            EXPECT_EQ(track->display_set(k), whole[k].display_set) << "input " << i;
        }
        if (i == 0) {
            // Two pictures from each copy of the seed. The composition between them has no end
            // segment and must add none.
            EXPECT_EQ(whole.size(), 4u);
        }
        pictures += static_cast<int>(whole.size());
        std::filesystem::remove(path);
    }
    EXPECT_GT(pictures, 400);
}

// A conversion reads each VobSub unit from a piece of the .sub: the same
// unit as the whole file gives, or nothing where the whole file gives none.
TEST(PictureDecodersRandomInput, a_vobsub_unit_read_from_a_piece_of_the_file_is_the_one_of_the_whole_file) {
    std::mt19937 random(6606);
    test::TempDir dir;
    const std::string seed = vobsub_seed() + vobsub_seed();
    int units = 0;
    for (int i = 0; i < 400; ++i) {
        const std::string stream = i == 0 ? seed : mutated(seed, random);
        const auto path = dir / "track.sub";
        test::write_file(path, stream);
        const auto file = support::FilePieces::open(path);
        ASSERT_TRUE(file);
        std::uniform_int_distribution<std::uint64_t> position(0, stream.size() + 2);
        // The start, the place where the second copy begins in the undamaged seed, and a random
        // place that may lie past the end. Inserted or erased bytes can shift the second copy away
        // from the middle.
        for (const std::uint64_t filepos : {std::uint64_t{0}, seed.size() / 2, position(random)}) {
            const auto expected = decode_vobsub_packet(as_bytes(stream), filepos);
            // Compares two optional results, so they also agree when both are empty.
            EXPECT_EQ(read_vobsub_unit(*file, filepos), expected) << "input " << i << " at " << filepos;
            units += expected ? 1 : 0;
        }
    }
    // Enough inputs still hold a unit for the comparison to mean something.
    EXPECT_GT(units, 100);
}

TEST(PictureDecodersRandomInput, damaged_index_texts_give_only_whole_entries) {
    std::mt19937 random(4404);
    const std::string seed =
        "# VobSub index file, v7\r\nsize: 720x480\npalette: 000000, ffffff, 808080\nid: en, index: 0\n"
        "timestamp: 00:00:01:000, filepos: 000000000\ntimestamp: 00:00:02:500, filepos: 00000a800\n";
    for (int i = 0; i < 3000; ++i) {
        const std::string text = mutated(seed, random);
        const VobSubIndex index = parse_vobsub_idx(text);
        // One more than the number of line breaks, as the last line may have none. An entry needs
        // a line of its own, so more entries than lines would mean some were made up.
        std::size_t lines = 1;
        for (char c : text) lines += c == '\n' ? 1 : 0;
        ASSERT_LE(index.entries.size(), lines);
        // The language is either absent or has text; an empty one must not be reported.
        if (index.language) {
            ASSERT_FALSE(index.language->empty());
        }
    }
}

// A small reader for the page file: follows the directory chain and checks
// each page's tags and pixels.
void check_tiff(const std::string& file, const std::vector<OcrPage>& pages) {
    // Reads the low byte first. `at` throws on an offset outside the file, so a wrong offset fails
    // the test instead of reading stray memory.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<std::uint8_t>(file.at(at)) |
                                     (static_cast<std::uint8_t>(file.at(at + 1)) << 8));
    };
    auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
    // The explicit length 4 keeps the closing zero byte, which a plain literal would lose.
    ASSERT_EQ(file.substr(0, 4), std::string("II\x2A\x00", 4));
    // The header's second four bytes hold the offset of the first directory.
    std::size_t directory = u32(4);
    for (const OcrPage& page : pages) {
        ASSERT_NE(directory, 0u);
        // TIFF wants directories on even offsets, so a page with an odd number of pixels needs a
        // filler byte somewhere before the next one.
        ASSERT_EQ(directory % 2, 0u);
        ASSERT_EQ(u16(directory), 9u);
        std::uint32_t values[9];
        // A directory is a two-byte count, nine entries of 12 bytes and a four-byte link. The
        // value sits 8 bytes into its entry, so entry 1 is read at 2 + 12 + 8 = 22.
        for (std::size_t e = 0; e < 9; ++e) values[e] = u32(directory + 2 + e * 12 + 8);
        ASSERT_EQ(values[0], page.width);
        ASSERT_EQ(values[1], page.height);
        // One byte per pixel, so the byte count of the page equals its area.
        ASSERT_EQ(values[8], page.width * page.height);
        // Entry 5 is the offset of the pixels. For an empty page both sides are empty strings,
        // though the offset must still lie within the file.
        ASSERT_EQ(file.substr(values[5], page.pixels.size()), std::string(page.pixels.begin(), page.pixels.end()));
        // The link follows the entries, at 2 + 108 = 110 bytes into the directory.
        directory = u32(directory + 2 + 9 * 12);
    }
    // A zero link ends the chain, so the file holds no page beyond those given.
    ASSERT_EQ(directory, 0u);
}

TEST(PictureDecodersRandomInput, page_files_of_random_pages_read_back_page_for_page) {
    std::mt19937 random(5505);
    std::uniform_int_distribution<int> count(1, 6);
    // Sides may be 0: a page without pixels must still get its own directory. Odd areas such as 33
    // * 33 = 1089 test the even offsets.
    std::uniform_int_distribution<std::uint32_t> side(0, 33);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 2000; ++i) {
        std::vector<OcrPage> pages(static_cast<std::size_t>(count(random)));
        for (auto& page : pages) {
            page.width = side(random);
            page.height = side(random);
            page.pixels.resize(static_cast<std::size_t>(page.width) * page.height);
            for (auto& p : page.pixels) p = static_cast<std::uint8_t>(byte(random));
        }
        const auto file = ocr_tiff_bytes(pages);
        ASSERT_TRUE(file);
        ASSERT_NO_FATAL_FAILURE(check_tiff(*file, pages)) << "input " << i;
    }
}

}  // namespace
}  // namespace qb::subtitles
