// The track boxes of MP4 files written by the real ffmpeg.

#include "core/media/mp4_tracks.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::media {
namespace {

namespace fs = std::filesystem;

// The mov_text-first fixture with a named audio track, in one piece or in
// fragments.
fs::path named_copy(const std::string& name, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args{
        "-i", test::mov_text_first_mp4().string(), "-map", "0", "-c", "copy", "-metadata:s:a:0", "title=Stéréo"};
    args.insert(args.end(), more.begin(), more.end());
    return test::ffmpeg_fixture(name, args);
}

TEST(Mp4Tracks, each_track_box_gives_its_handler_and_name_in_stream_order) {
    const auto tracks = read_mp4_tracks(named_copy("named.mp4"));
    ASSERT_TRUE(tracks);
    EXPECT_EQ(*tracks,
              (std::vector<Mp4Track>{{.handler = "sbtl"}, {.handler = "vide"}, {.handler = "soun", .name = "Stéréo"}}));
    // The movie box ahead of the media reads the same.
    EXPECT_EQ(read_mp4_tracks(named_copy("named-faststart.mp4", {"-movflags", "+faststart"})), tracks);
}

TEST(Mp4Tracks, a_file_whose_boxes_do_not_describe_it_whole_gives_none) {
    EXPECT_FALSE(read_mp4_tracks(named_copy("named-fragments.mp4", {"-movflags", "frag_keyframe+empty_moov"})));
    EXPECT_FALSE(read_mp4_tracks(test::garbage_mp4()));
    EXPECT_FALSE(read_mp4_tracks("/nonexistent/Heat.mp4"));

    // Cut short inside its movie box (written last).
    test::TempDir dir;
    const fs::path whole = named_copy("named.mp4");
    const fs::path cut = dir.path() / "cut.mp4";
    fs::copy_file(whole, cut);
    fs::resize_file(cut, fs::file_size(whole) - 64);
    EXPECT_FALSE(read_mp4_tracks(cut));
}

}  // namespace
}  // namespace qb::media
