// Bounded random input for the readers of written files' headers: damaged
// Matroska, AVI and transport stream bytes never crash, throw or read out of
// their bounds, and what comes out stays within the bytes given. Run under
// ASan/UBSan too.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/container_heads.h"
#include "core/media/matroska_layout.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::media {
namespace {

// Flips, overwrites, inserts, deletes and truncates a few bytes of `seed`,
// mostly near its start, where the headers are.
std::string mutated(const std::string& seed, std::mt19937& random) {
    std::string out = seed;
    std::uniform_int_distribution<int> kind(0, 4);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> edits(1, 8);
    // Stops early once nothing is left: the ranges below end at a size minus one, which would wrap
    // round to a huge number for an empty string.
    for (int n = edits(random); n > 0 && !out.empty(); --n) {
        // 200 of the 256 values, about 78 percent, keep the edit within the first 4096 bytes. The
        // rest may land anywhere. The reach is worked out again for each edit because the one
        // before may have changed the size.
        const std::size_t reach = std::min<std::size_t>(out.size(), byte(random) < 200 ? 4096 : out.size());
        std::uniform_int_distribution<std::size_t> at(0, reach - 1);
        switch (kind(random)) {
        case 0: out[at(random)] = static_cast<char>(byte(random)); break;
        // Flips exactly one bit, a smaller change than the overwrite above, which can replace the
        // whole byte.
        case 1: out[at(random)] ^= static_cast<char>(1 << (byte(random) % 8)); break;
        case 2: out.insert(at(random), 1, static_cast<char>(byte(random))); break;
        // Removes one to four bytes, or fewer at the very end, where erase stops by itself.
        // Everything behind them moves, so sizes stored earlier no longer fit.
        case 3: out.erase(at(random), 1 + static_cast<std::size_t>(byte(random) % 4)); break;
        // The new size lies between 0 and one less than the old, so this edit shortens every time
        // and may leave nothing. It ignores the reach and can cut at any place.
        default: out.resize(std::uniform_int_distribution<std::size_t>(0, out.size() - 1)(random)); break;
        }
    }
    return out;
}

TEST(ContainerHeadsRandomInput, damaged_matroska_files_are_read_or_refused_within_their_bytes) {
    // A fixed seed makes a failing round come back on the next run with the same standard library.
    std::mt19937 random(20261219);
    const std::vector<std::string> seeds = {test::read_file(test::ffmpeg_tagged_mkv()),
                                            test::read_file(test::text_subtitles_mkv())};
    // Counts the inputs that were accepted. Without it the test would pass even if the reader
    // refused everything and no bound was ever checked.
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string bytes = mutated(seeds[static_cast<std::size_t>(round) % seeds.size()], random);
        const auto layout = read_matroska_layout_of(bytes);
        if (!layout) {
            EXPECT_FALSE(layout.error().empty());
            continue;
        }
        ++read;
        EXPECT_LE(layout->segment_end, bytes.size());
        EXPECT_LE(layout->segment_start, layout->segment_end);
        // These are offsets where an element begins, so they must lie strictly before the
        // segment's end. The offset after the last cluster may equal it, when nothing follows the
        // clusters.
        for (const auto& at : {layout->seek_head, layout->info, layout->tracks, layout->first_cluster}) {
            if (at) {
                EXPECT_LT(*at, layout->segment_end);
            }
        }
        if (layout->after_last_cluster) {
            EXPECT_LE(*layout->after_last_cluster, layout->segment_end);
        }
        if (const auto ms = layout->duration_ms()) {
            EXPECT_GE(*ms, 0);
        }
    }
    // Changes past the headers leave a file that still reads.
    EXPECT_GT(read, 0);
}

TEST(ContainerHeadsRandomInput, damaged_matroska_files_give_parts_within_their_bytes_or_are_refused) {
    std::mt19937 random(20261227);
    const std::vector<std::string> seeds = {test::read_file(test::ffmpeg_tagged_mkv()),
                                            test::read_file(test::text_subtitles_mkv())};
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        const std::string bytes = mutated(seeds[static_cast<std::size_t>(round) % seeds.size()], random);
        const auto parts = read_matroska_parts_of(bytes);
        if (!parts) {
            EXPECT_FALSE(parts.error().empty());
            continue;
        }
        ++read;
        EXPECT_EQ(parts->size, bytes.size());
        EXPECT_LE(parts->segment_start, parts->segment_end);
        EXPECT_LE(parts->segment_end, bytes.size());
        // Strictly less: a file whose parts are given has at least some bytes of media between its
        // head and its tail.
        EXPECT_LT(parts->first_cluster, parts->media_end);
        EXPECT_LE(parts->media_end, parts->segment_end);
        // The head and the tail each tile their bytes, in order.
        std::uint64_t at = 0;
        // Each element must start where the one before ended, so a gap or an overlap fails at
        // once: with 0 to 40 and then 40 to 90, the first cluster has to be at 90.
        for (const auto& element : parts->head) {
            EXPECT_EQ(element.start, at);
            EXPECT_LE(element.start, element.end);
            at = element.end;
        }
        EXPECT_EQ(at, parts->first_cluster);
        // The walk jumps over the media and goes on behind it.
        at = parts->media_end;
        for (const auto& element : parts->tail) {
            EXPECT_EQ(element.start, at);
            EXPECT_LT(element.start, element.end);
            at = element.end;
        }
        // The tail runs to the end of the file, not of the segment, so bytes left over after the
        // segment must belong to an element too.
        EXPECT_EQ(at, bytes.size());
    }
    EXPECT_GT(read, 0);
}

TEST(ContainerHeadsRandomInput, damaged_avi_files_and_transport_streams_are_read_or_refused) {
    std::mt19937 random(1219);
    // Two seconds keep the seed small for thousands of copies. The video is copied but its H.264
    // changed to start codes, and the audio is encoded as MP3.
    const std::string avi = test::read_file(test::ffmpeg_fixture(
        "random-seed.avi", {"-i", test::ffmpeg_tagged_mkv().string(), "-map", "0:v", "-map", "0:a:1", "-c:v", "copy",
                            "-bsf:v", "h264_mp4toannexb", "-c:a", "mp3", "-t", "2"}));
    const std::string ts =
        test::read_file(test::ffmpeg_fixture("random-seed.ts", {"-i", test::ffmpeg_tagged_mkv().string(), "-map", "0:v",
                                                                "-map", "0:a", "-c", "copy", "-t", "2"}));
    int read = 0;
    for (int round = 0; round < 3000; ++round) {
        // Both mutations draw from the same generator, so a change to how the AVI is damaged also
        // changes every transport stream after it.
        const auto avi_heads = read_avi_heads_of(mutated(avi, random));
        if (avi_heads) {
            ++read;
            // A RIFF chunk needs eight bytes for its name and size alone, so a damaged count can't
            // be believed beyond one stream per eight bytes.
            EXPECT_LE(avi_heads->streams, avi.size() / 8);
            if (avi_heads->duration_ms) {
                EXPECT_GE(*avi_heads->duration_ms, 0);
            }
        } else {
            EXPECT_FALSE(avi_heads.error().empty());
        }
        const auto ts_streams = read_transport_stream_streams_of(mutated(ts, random));
        if (ts_streams) {
            ++read;
            // A stream's entry in the program map takes at least five bytes and a packet has 188,
            // which gives at most 37.
            EXPECT_LE(*ts_streams, 188u / 5);
        } else {
            EXPECT_FALSE(ts_streams.error().empty());
        }
    }
    EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace qb::media
