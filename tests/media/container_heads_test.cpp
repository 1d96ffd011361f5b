// The streams of AVI files and transport streams written by the real
// ffmpeg, whole and cut short.

#include "core/media/container_heads.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::media {
namespace {

namespace fs = std::filesystem;

// The tagged fixture's video and `audio` of its audio tracks in `extension`.
fs::path written(const std::string& extension, int audio) {
    std::vector<std::string> args{"-i", test::ffmpeg_tagged_mkv().string(), "-map", "0:v"};
    // Takes the first `audio` tracks by index. With 0 nothing is added, and the file has video
    // alone.
    for (int a = 0; a < audio; ++a) args.insert(args.end(), {"-map", "0:a:" + std::to_string(a)});
    args.insert(args.end(), {"-c:v", "copy", "-bsf:v", "h264_mp4toannexb", "-c:a", "mp3"});
    // The extension makes ffmpeg choose the container, and together with the count it gives each
    // combination a file name of its own.
    return test::ffmpeg_fixture("heads-" + std::to_string(audio) + extension, args);
}

TEST(ContainerHeads, avi_files_and_transport_streams_give_their_streams) {
    // Without audio the video must still be counted, and three tracks show that the readers go on
    // past the first audio stream.
    for (int audio : {0, 1, 3}) {
        SCOPED_TRACE(audio);
        const auto avi = read_avi_heads(written(".avi", audio));
        ASSERT_TRUE(avi) << avi.error();
        EXPECT_EQ(avi->streams, static_cast<std::size_t>(1 + audio));
        // Six seconds of five frames a second.
        ASSERT_TRUE(avi->duration_ms);
        // At five frames a second a frame lasts 200 ms, so the margin allows the length to be off
        // by one frame but not by two.
        EXPECT_NEAR(static_cast<double>(*avi->duration_ms), 6000.0, 250.0);
        const auto ts = read_transport_stream_streams(written(".ts", audio));
        ASSERT_TRUE(ts) << ts.error();
        EXPECT_EQ(*ts, static_cast<std::size_t>(1 + audio));
    }
}

TEST(ContainerHeads, a_file_cut_short_or_of_another_kind_is_refused_with_its_reason) {
    const std::string avi = test::read_file(written(".avi", 1));
    const std::string ts = test::read_file(written(".ts", 1));
    std::string ts_out_of_step = ts;
    // Overwrites the first byte of the third packet, where its sync byte belongs. The length stays
    // a multiple of 188, so the refusal comes from the packet and not from a cut.
    ts_out_of_step[188 * 2] = 'x';
    // Each input gets past the checks before the one it is meant for. Twelve bytes of an AVI still
    // name the format, but the size they state is missing its data. Taking 100 bytes off a stream
    // leaves 88 of its last packet. The AVI given as a stream is cut to 20 × 188 bytes, so its
    // length alone can't give it away.
    struct Case {
        const char* name;
        std::string bytes;
        bool is_avi;
        std::string reason;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"empty AVI",                 "",                              true,  "it is not an AVI file"},
        {"text as AVI",               "this is not a video file",      true,  "it is not an AVI file"},
        {"AVI cut by one byte",       avi.substr(0, avi.size() - 1),   true,  "it is cut short inside its RIFF chunk"},
        {"AVI header alone",          avi.substr(0, 12),               true,  "it is cut short inside its RIFF chunk"},
        {"a transport stream as AVI", ts,                              true,  "it is not an AVI file"},
        {"empty stream",              "",                              false, "it is not a transport stream"},
        {"stream cut mid-packet",     ts.substr(0, ts.size() - 100),   false, "it is cut short inside a packet"},
        {"a packet out of step",      ts_out_of_step,                  false, "a packet is out of step"},
        {"an AVI file as a stream",   avi.substr(0, 188 * 20),         false, "its last packet is out of step"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readers work on the bytes in memory here, so the damaged inputs need no files of
        // their own.
        if (c.is_avi) {
            const auto read = read_avi_heads_of(c.bytes);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.reason);
        } else {
            const auto read = read_transport_stream_streams_of(c.bytes);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.reason);
        }
    }
}

}  // namespace
}  // namespace qb::media
