// PGS decoding at the byte level: segment tables, display sets, timing and
// the run-length coded bitmaps, on streams built by hand.

#include "core/subtitles/pgs_decoder.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/pgs_writer.h"
#include "tests/subtitles/picture_bytes.h"

namespace qb::subtitles {
namespace {

using test::pgs_segment;

// Feeds hand-built byte streams through the decoder's stages and checks what comes out of each.
// Bytes are split into segments, segments are gathered into display sets that open with a
// composition and close with an end segment, and display sets become timed pictures whose end is
// the start of the next set. Run-length data is decoded separately, straight from bytes. The small
// builders at the top make well-formed segments, and tests of damaged input cut or overwrite their
// bytes. Strings that contain zero bytes are given an explicit length, since a plain literal would
// end at the first zero.
std::vector<PgsDisplaySet> display_sets_of(const std::string& stream) {
    return decode_pgs_display_sets(split_pgs_segments(bytes_of(stream)));
}

// A composition showing `ids` (cropped ones take 16 bytes).
std::string composition(std::int64_t pts_ms, const std::vector<std::uint16_t>& ids, bool cropped = false) {
    std::vector<test::PgsCompositionObject> objects;
    for (std::uint16_t id : ids) {
        test::PgsCompositionObject object{.object_id = id};
        // The four crop values add 8 bytes to the plain 8-byte entry.
        if (cropped) object.crop = std::array<std::uint16_t, 4>{0, 0, 1, 1};
        objects.push_back(object);
    }
    return pgs_segment(test::PgsSegmentType::Presentation, pts_ms,
                       test::pgs_presentation_payload(1920, 1080, 0, true, objects));
}

// An end segment has no payload, so its 13 bytes are just the header.
std::string end_segment(std::int64_t pts_ms) { return pgs_segment(test::PgsSegmentType::End, pts_ms, ""); }

// An object definition payload: id, version, flags, then (first fragment)
// data length, width and height, then data.
std::string object_payload(std::uint16_t id, std::uint8_t flags, std::uint16_t width, std::uint16_t height,
                           std::string_view data) {
    // Two-byte values go high byte first: id 7 becomes 00 07.
    std::string out;
    out.push_back(static_cast<char>(id >> 8));
    out.push_back(static_cast<char>(id & 0xFF));
    out.push_back(0);
    out.push_back(static_cast<char>(flags));
    // 0x80 marks the first fragment and 0x40 the last, so 0xC0 is an object in one piece. Later
    // fragments have just the 4 bytes above before their data.
    if ((flags & 0x80) != 0) {
        // The announced data length stays 0 here. Tests that use this builder still expect the
        // whole data back, so the decoder must take it from the payload's size.
        out.append({0, 0, 0});
        out.push_back(static_cast<char>(width >> 8));
        out.push_back(static_cast<char>(width & 0xFF));
        out.push_back(static_cast<char>(height >> 8));
        out.push_back(static_cast<char>(height & 0xFF));
    }
    out.append(data);
    return out;
}

std::string object_segment(std::int64_t pts_ms, std::uint16_t id, std::uint8_t flags, std::uint16_t width,
                           std::uint16_t height, std::string_view data) {
    return pgs_segment(test::PgsSegmentType::Object, pts_ms, object_payload(id, flags, width, height, data));
}

// A shown display set with one object of the given size.
std::string shown(std::int64_t pts_ms, std::uint16_t width = 4, std::uint16_t height = 2) {
    // One data byte does not fill the 4 × 2 picture, which is fine where just the object's
    // presence and size matter.
    return composition(pts_ms, {0}) + object_segment(pts_ms, 0, 0xC0, width, height, "\x01") + end_segment(pts_ms);
}

// A composition without objects takes the picture off the screen, and so ends the one before it.
std::string cleared(std::int64_t pts_ms) { return composition(pts_ms, {}) + end_segment(pts_ms); }

// ---- Segments ----

TEST(PgsSegments, files_of_twelve_bytes_or_fewer_give_no_segments) {
    EXPECT_TRUE(split_pgs_segments({}).empty());
    const std::string header = pgs_segment(test::PgsSegmentType::End, 0, "");
    // The header is 2 bytes of magic, 4 of time stamp, 4 of decoding time, 1 of type and 2 of
    // payload size. Thirteen bytes are thus the shortest possible segment.
    ASSERT_EQ(header.size(), 13u);
    EXPECT_TRUE(split_pgs_segments(bytes_of(header.substr(0, 12))).empty());
    EXPECT_EQ(split_pgs_segments(bytes_of(header)).size(), 1u);
}

TEST(PgsSegments, parsing_stops_at_the_first_segment_without_the_magic) {
    // The third segment has its two magic bytes replaced at equal length. The fourth is intact but
    // must not be found, as the splitter does not search for the next magic.
    const std::string stream = end_segment(0) + end_segment(10) + "XG" + end_segment(20).substr(2) + end_segment(30);
    const auto segments = split_pgs_segments(bytes_of(stream));
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[1].pts_ms, 10u);
}

TEST(PgsSegments, a_payload_running_past_the_end_drops_that_segment_and_the_rest) {
    std::string stream = end_segment(0) + pgs_segment(test::PgsSegmentType::Palette, 0, std::string(20, 'x'));
    // The header still announces 20 bytes but 19 are left. A shortened palette must not be handed
    // on as if it were complete.
    stream.pop_back();
    const auto segments = split_pgs_segments(bytes_of(stream));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].segment_type, PgsSegmentType::End);
}

TEST(PgsSegments, time_stamps_are_ninety_kilohertz_ticks_rounded_down_to_milliseconds) {
    struct Case {
        std::uint32_t ticks;
        std::uint64_t ms;
    };
    // Ticks are divided by 90 and the rest is dropped: 89 gives 0, and 4294967295 gives 47721858.
    // The largest value also shows that the stamp is read as unsigned.
    for (const Case c : {Case{4294967295u, 47721858}, Case{90000, 1000}, Case{89, 0}, Case{0, 0}}) {
        std::string segment = end_segment(0);
        // The time stamp sits in bytes 2 to 5, high byte first, so the shifts are 24, 16, 8 and 0.
        for (int i = 0; i < 4; ++i) segment[2 + i] = static_cast<char>((c.ticks >> (24 - 8 * i)) & 0xFF);
        const auto segments = split_pgs_segments(bytes_of(segment));
        ASSERT_EQ(segments.size(), 1u);
        EXPECT_EQ(segments[0].pts_ms, c.ms) << c.ticks;
    }
}

TEST(PgsSegments, a_segment_keeps_its_type_and_a_copy_of_its_payload) {
    const auto segments = split_pgs_segments(bytes_of(pgs_segment(test::PgsSegmentType::Window, 5, "abc")));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0],
              (PgsSegment{.pts_ms = 5, .segment_type = PgsSegmentType::Window, .payload = bytes_of("abc")}));
}

// ---- Display sets ----

TEST(PgsDisplaySets, composition_palette_object_and_end_make_one_display_set) {
    // All four segments carry the same time, and the object's id is the one the composition names.
    // The set takes its time from the composition.
    const std::string stream =
        composition(1000, {7}) +
        pgs_segment(test::PgsSegmentType::Palette, 1000,
                    test::pgs_palette_payload({{.index = 3, .y = 200, .cr = 1, .cb = 2, .alpha = 255}})) +
        object_segment(1000, 7, 0xC0, 2, 1, "\x03\x03") + end_segment(1000);
    const auto sets = display_sets_of(stream);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].object_ids, std::vector<std::uint16_t>{7});
    EXPECT_EQ(sets[0].pts_ms, 1000u);
    EXPECT_EQ(sets[0].object_count, 1);
    // Checked before at() is called, which would throw on a missing key and hide the real failure.
    ASSERT_EQ(sets[0].palette.count(3), 1u);
    EXPECT_EQ(sets[0].palette.at(3), (PgsPaletteEntry{.y = 200, .cr = 1, .cb = 2, .alpha = 255}));
    ASSERT_EQ(sets[0].objects.count(7), 1u);
    EXPECT_EQ(sets[0].objects.at(7), (PgsObject{.id = 7, .width = 2, .height = 1, .rle_data = bytes_of("\x03\x03")}));
    // Nothing ends it, so it is never shown as a timed picture.
    EXPECT_TRUE(pgs_timed_pictures(sets).empty());
}

TEST(PgsDisplaySets, an_object_in_three_fragments_joins_their_data_in_order) {
    // Flags 0x80, 0x00 and 0x40 mark first, middle and last. Only the first carries a size, so the
    // zeros passed for the others are not written at all.
    const std::string stream = composition(0, {1}) + object_segment(0, 1, 0x80, 3, 1, "\x01") +
                               object_segment(0, 1, 0x00, 0, 0, "\x02") + object_segment(0, 1, 0x40, 0, 0, "\x03") +
                               end_segment(0);
    const auto sets = display_sets_of(stream);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].objects.at(1).rle_data, bytes_of("\x01\x02\x03"));
}

TEST(PgsDisplaySets, objects_with_a_side_of_zero_or_above_8192_are_ignored_with_their_last_flag) {
    struct Case {
        std::uint16_t width;
        std::uint16_t height;
        bool kept;
    };
    // 8192 is the largest side still accepted. One bad side is enough to drop the object, whatever
    // the other is.
    for (const Case c : {Case{8193, 1, false}, Case{1, 0, false}, Case{0, 5, false}, Case{8192, 1, true}}) {
        const auto sets =
            display_sets_of(composition(0, {1}) + object_segment(0, 1, 0xC0, c.width, c.height, "") + end_segment(0));
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0].objects.count(1), c.kept ? 1u : 0u) << c.width << "x" << c.height;
        // The ids come from the composition, so they still name an object that was dropped. Code
        // that looks up an id must expect to find nothing.
        EXPECT_EQ(sets[0].object_ids, std::vector<std::uint16_t>{1});
    }
}

TEST(PgsDisplaySets, short_object_payloads_and_stray_fragments_count_for_nothing) {
    const std::string stream =
        composition(0, {1}) + pgs_segment(test::PgsSegmentType::Object, 0, "\x00\x01\x00") +
        // A first fragment cut before its size fields.
        pgs_segment(test::PgsSegmentType::Object, 0, std::string("\x00\x01\x00\xC0\x00\x00\x00\x00", 8)) +
        // A last fragment without a first one.
        object_segment(0, 1, 0x40, 0, 0, "\x05") + end_segment(0);
    const auto sets = display_sets_of(stream);
    ASSERT_EQ(sets.size(), 1u);
    // A last fragment has no size of its own, so without a first one there is nothing to attach
    // its data to and no object appears.
    EXPECT_TRUE(sets[0].objects.empty());
}

TEST(PgsDisplaySets, a_ten_byte_composition_announces_no_objects) {
    // The object count is byte 10, so cutting the payload to 10 bytes removes it. The set is still
    // made, with a count of 0.
    const std::string payload = test::pgs_presentation_payload(1920, 1080, 0, true, {}).substr(0, 10);
    const auto sets = display_sets_of(pgs_segment(test::PgsSegmentType::Presentation, 0, payload) + end_segment(0));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].object_count, 0);
    EXPECT_TRUE(sets[0].object_ids.empty());
}

TEST(PgsDisplaySets, a_cropped_composition_entry_takes_sixteen_bytes) {
    // Stepping 8 bytes instead of 16 would read the second id from the first entry's crop values,
    // giving 0 instead of 9.
    const auto sets = display_sets_of(composition(0, {4, 9}, true) + end_segment(0));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].object_ids, (std::vector<std::uint16_t>{4, 9}));
}

TEST(PgsDisplaySets, composition_entries_stop_at_the_announced_count_or_the_payload_end) {
    std::string payload =
        test::pgs_presentation_payload(1920, 1080, 0, true, {{.object_id = 1}, {.object_id = 2}, {.object_id = 3}});
    // Byte 10 is the announced count, and the entries start right after it.
    payload[10] = 2;  // three written, two announced
    auto sets = display_sets_of(pgs_segment(test::PgsSegmentType::Presentation, 0, payload) + end_segment(0));
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].object_ids, (std::vector<std::uint16_t>{1, 2}));

    payload[10] = static_cast<char>(200);  // more announced than written
    sets = display_sets_of(pgs_segment(test::PgsSegmentType::Presentation, 0, payload) + end_segment(0));
    ASSERT_EQ(sets.size(), 1u);
    // The count is kept as announced even though three entries were present. Loops should go by
    // the id list, not by this number.
    EXPECT_EQ(sets[0].object_count, 200);
    EXPECT_EQ(sets[0].object_ids, (std::vector<std::uint16_t>{1, 2, 3}));
}

TEST(PgsDisplaySets, a_second_composition_before_the_end_replaces_the_first) {
    // The object belongs to the first composition, so it goes when the second one starts. The set
    // that closes has the second's time and id but no object.
    const std::string stream = composition(1000, {1}) + object_segment(1000, 1, 0xC0, 1, 1, "\x01") +
                               composition(2000, {2}) + end_segment(2000);
    const auto sets = display_sets_of(stream);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].pts_ms, 2000u);
    EXPECT_EQ(sets[0].object_ids, std::vector<std::uint16_t>{2});
    EXPECT_TRUE(sets[0].objects.empty());
}

TEST(PgsDisplaySets, segments_out_of_order_are_lost_or_ignored_rather_than_misread) {
    // Palette and object before the composition are emptied by it; an end
    // without a composition does nothing; a composition left open at the end
    // of the stream is dropped.
    const std::string stream =
        end_segment(0) +
        pgs_segment(test::PgsSegmentType::Palette, 0, test::pgs_palette_payload({{.index = 1, .alpha = 9}})) +
        object_segment(0, 1, 0xC0, 1, 1, "\x01") + composition(500, {1}) + end_segment(500) + end_segment(600) +
        composition(700, {1});
    // The one set left is the composition at 500. The end segments at 0 and 600 find nothing open,
    // and the composition at 700 has no end.
    const auto sets = display_sets_of(stream);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_TRUE(sets[0].palette.empty());
    EXPECT_TRUE(sets[0].objects.empty());
    // The object with id 1 came before the composition and was cleared, so the id is listed
    // although its object is gone.
    EXPECT_EQ(sets[0].object_ids, std::vector<std::uint16_t>{1});
}

TEST(PgsDisplaySets, later_palette_entries_and_objects_replace_earlier_ones_with_the_same_key) {
    const std::string stream =
        composition(0, {1}) +
        pgs_segment(test::PgsSegmentType::Palette, 0, test::pgs_palette_payload({{.index = 2, .y = 10}})) +
        pgs_segment(test::PgsSegmentType::Palette, 0, test::pgs_palette_payload({{.index = 2, .y = 99}})) +
        object_segment(0, 1, 0xC0, 1, 1, "\x01") + object_segment(0, 1, 0xC0, 2, 2, "\x02") + end_segment(0);
    const auto sets = display_sets_of(stream);
    ASSERT_EQ(sets.size(), 1u);
    // Palette segments inside one set are merged by index, and the later 99 overwrites the 10.
    EXPECT_EQ(sets[0].palette.at(2).y, 99);
    // A new first fragment starts the object over with its own size; it is not joined to the
    // earlier data.
    EXPECT_EQ(sets[0].objects.at(1).width, 2);
}

// ---- Timing ----

TEST(PgsTiming, a_shown_set_runs_until_the_next_display_set) {
    struct Case {
        std::string name;
        std::string stream;
        std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    };
    // A set's end is the start of the next set, whether that one shows something or clears the
    // screen. In the third case 2500 is both the end of the first picture and the start of the
    // second. A last shown set has no end and is left out.
    const std::vector<Case> cases = {
        {"shown then cleared", shown(1000) + cleared(3000), {{1000, 3000}}},
        {"a last shown set nothing ends", shown(1000) + cleared(3000) + shown(5000), {{1000, 3000}}},
        {"two shown sets in a row", shown(1000) + shown(2500) + cleared(4000), {{1000, 2500}, {2500, 4000}}},
        {"only clears", cleared(0) + cleared(10), {}},
        {"end before start is kept as it comes", shown(5000) + cleared(1000), {{5000, 1000}}},
    };
    for (const Case& c : cases) {
        const auto pictures = pgs_timed_pictures(display_sets_of(c.stream));
        std::vector<std::pair<std::int64_t, std::int64_t>> times;
        for (const auto& picture : pictures) times.emplace_back(picture.start_ms, picture.end_ms);
        // Times are not put in order or checked, so a picture can end before it starts, as in the
        // last case.
        EXPECT_EQ(times, c.expected) << c.name;
        for (const auto& picture : pictures) EXPECT_TRUE(picture.text.empty());
    }
}

TEST(PgsTiming, picture_measures_cover_every_object_referenced_or_not) {
    // The composition names object 0 alone, while object 1 is just defined in the same set. The
    // clear at 100 is needed, because a set that nothing ends gives no picture.
    const std::string stream = composition(0, {0}) + object_segment(0, 0, 0xC0, 100, 20, "") +
                               object_segment(0, 1, 0xC0, 50, 30, "") + end_segment(0) + cleared(100);
    const auto pictures = pgs_timed_pictures(display_sets_of(stream));
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].max_object_height, 30u);
    // 100 × 20 is 2000 and 50 × 30 is 1500, together 3500. The height of 30 comes from the object
    // the composition does not name.
    EXPECT_EQ(pictures[0].object_area, 3500u);
    EXPECT_EQ(pictures[0].display_set.objects.size(), 2u);
}

// ---- Run-length decoding ----

TEST(PgsRle, codes_decode_to_exact_rows) {
    struct Case {
        std::string name;
        std::string data;
        std::uint16_t width;
        std::uint16_t height;
        std::vector<std::uint8_t> expected;
    };
    // A non-zero byte is one pixel of that colour. After a 0 the next byte decides: 0 ends the
    // line, and otherwise its low 6 bits are a length, 0x40 adds a second length byte and 0x80
    // adds a colour. So 00 82 07 is two pixels of 7, 00 40 05 is five of 0, and 00 C0 04 02 is
    // four of 2. In the first case the end of line pads 5 to 5 0 0 0, and the two 7s are followed
    // by zeros.
    const std::vector<Case> cases = {
        {"end of line pads, last row filled with 0",
         std::string("\x05\x00\x00\x00\x82\x07", 6),
         4,
         2,
         {5, 0, 0, 0, 7, 7, 0, 0}},
        {"short run of 0", std::string("\x00\x03\x09", 3), 4, 1, {0, 0, 0, 9}},
        {"long run of 0 (14 bits)", std::string("\x00\x40\x05\x01", 4), 3, 2, {0, 0, 0, 0, 0, 1}},
        {"long run of a colour", std::string("\x00\xC0\x04\x02", 4), 2, 2, {2, 2, 2, 2}},
        {"run of colour with length 0 writes nothing", std::string("\x00\x80\x03\x04", 4), 2, 1, {4, 0}},
        {"an over-long line spills into the next row", std::string("\x00\x83\x01\x00\x00\x02", 6), 2, 2, {1, 1, 1, 2}},
        {"a code cut short ends decoding", std::string("\x06\x00\xC0\x01", 4), 3, 1, {6, 0, 0}},
        {"empty data", "", 2, 2, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The result is width × height pixels in all of these cases, however little data there
        // was; what the codes do not reach stays 0.
        EXPECT_EQ(decode_pgs_rle(bytes_of(c.data), c.width, c.height), c.expected) << c.name;
    }
}

TEST(PgsRle, a_run_longer_than_the_object_fills_it_and_stops) {
    // C0 64 announces 100 pixels of colour 3 for an object of 20. The run is cut at the object's
    // end, and the 9 after it has no place left.
    const auto pixels = decode_pgs_rle(bytes_of(std::string("\x00\xC0\x64\x03\x09", 5)), 10, 2);
    EXPECT_EQ(pixels, std::vector<std::uint8_t>(20, 3));
}

TEST(PgsRle, objects_above_four_million_pixels_or_of_zero_size_decode_to_nothing) {
    // 2001 × 2000 is 4,002,000, just over the limit. It is refused before any data is looked at,
    // so a few bytes of header cannot ask for a huge buffer.
    EXPECT_TRUE(decode_pgs_rle({}, 2001, 2000).empty());
    EXPECT_TRUE(decode_pgs_rle({}, 0, 5).empty());
    // Exactly four million is still allowed, and without data it gives a full-sized picture, not
    // an empty one.
    EXPECT_EQ(decode_pgs_rle({}, 2000, 2000).size(), 4'000'000u);
}

// Crafted data whose counts point past what is there, each in a buffer of
// exactly its own length, so a read beyond it is a fault the sanitizers see.
TEST(PgsCrafted, counts_that_point_past_the_data_read_nothing_beyond_it) {
    // A segment header announcing 65535 bytes over a payload of 2.
    std::string huge_size = pgs_segment(test::PgsSegmentType::Palette, 0, "ab");
    // Bytes 11 and 12 hold the payload size, so the two together now announce 65535.
    huge_size[11] = '\xFF';
    huge_size[12] = '\xFF';
    EXPECT_TRUE(split_pgs_segments(bytes_of(huge_size)).empty());

    const std::vector<std::uint8_t> no_bytes;
    // A composition announcing 255 objects over room for one and a half.
    std::string many = test::pgs_presentation_payload(1920, 1080, 0, true, {{.object_id = 1}});
    many[10] = '\xFF';
    // Three bytes of a second entry that needs eight. Reading it whole would run past the buffer.
    many += std::string("\x00\x02\x00", 3);
    // A first fragment whose header stops before its height, a continuation
    // of the bare header, and a palette entry cut after its index.
    const std::vector<PgsSegment> segments = {
        {.pts_ms = 0, .segment_type = PgsSegmentType::Composition, .payload = bytes_of(many)},
        {.pts_ms = 0,
         .segment_type = PgsSegmentType::Object,
         .payload = bytes_of(std::string("\x00\x01\x00\xC0\x00\x00\x09\x00\x04\x00", 10))},
        {.pts_ms = 0, .segment_type = PgsSegmentType::Object, .payload = bytes_of(std::string("\x00\x01\x00\x40", 4))},
        {.pts_ms = 0, .segment_type = PgsSegmentType::Object, .payload = bytes_of(std::string("\x00\x01\x00", 3))},
        {.pts_ms = 0, .segment_type = PgsSegmentType::Palette, .payload = bytes_of(std::string("\x00\x00\x07\x10", 4))},
        {.pts_ms = 0, .segment_type = PgsSegmentType::Composition, .payload = no_bytes},
        {.pts_ms = 0, .segment_type = PgsSegmentType::End, .payload = no_bytes},
    };
    const auto sets = decode_pgs_display_sets(segments);
    ASSERT_EQ(sets.size(), 1u);
    // The first fragment has 10 bytes where 11 are needed to reach the end of the height, so it
    // starts no object and the continuation after it has nothing to join.
    EXPECT_TRUE(sets[0].objects.empty());
    // An entry takes 5 bytes after the 2-byte palette header. With only an index and one value
    // present, it is skipped rather than filled up with zeros.
    EXPECT_TRUE(sets[0].palette.empty());

    // Run codes cut inside their escape: after the 0, after a long-run
    // flag, after a colour flag.
    for (const std::string& rle : {std::string("\x05\x00", 2), std::string("\x00\x41", 2), std::string("\x00\x81", 2),
                                   std::string("\x00\xC1\x02", 3)}) {
        const std::vector<std::uint8_t> exact = bytes_of(rle);
        // A code cut short ends decoding without changing the size of the result: 4 × 2 is 8
        // pixels each time.
        EXPECT_EQ(decode_pgs_rle(exact, 4, 2).size(), 8u);
    }
}

TEST(PgsRle, the_test_writer_round_trips_through_the_decoder) {
    // Four rows of 12: single pixels and short runs mixed with 0, then a whole row of 0, then two
    // whole rows of colour 3.
    const std::vector<std::uint8_t> indices = {0, 0, 0, 5, 5, 5, 5, 1, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                               3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    const std::string rle = test::pgs_rle(indices, 12, 4);
    // The other tests lean on this writer for their pictures, so its codes must mean the same to
    // the decoder, row ends included.
    EXPECT_EQ(decode_pgs_rle(bytes_of(rle), 12, 4), indices);
}

}  // namespace
}  // namespace qb::subtitles
