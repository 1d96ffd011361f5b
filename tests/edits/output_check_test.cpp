// The check of a written file against what its write planned, on files the
// real tools write and on what misbehaving tools leave.

#include "core/edits/output_check.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;

// The tagged fixture (video, three audio, one subtitle, six seconds) in
// another container, as ffmpeg's stream copy writes it.
fs::path copied_as(const std::string& extension) {
    // Maps one video and three audio tracks, which all four containers in use here can hold.
    std::vector<std::string> args{"-i", test::ffmpeg_tagged_mkv().string(), "-map", "0:v", "-map", "0:a"};
    // The subtitle goes only into Matroska and MP4, so those copies have five tracks and the AVI
    // and TS copies four.
    if (extension == ".mkv" || extension == ".mp4") args.insert(args.end(), {"-map", "0:s"});
    args.insert(args.end(), {"-c", "copy"});
    // MP4 carries text subtitles as mov_text, so this track is converted. The option for subtitles
    // has to come after the general "-c copy" in order to override it.
    if (extension == ".mp4") args.insert(args.end(), {"-c:s", "mov_text"});
    // Matroska stores H.264 with a length before each unit, while AVI and TS expect start codes;
    // the filter rewrites them without encoding the picture again.
    if (extension == ".avi" || extension == ".ts") args.insert(args.end(), {"-bsf:v", "h264_mp4toannexb"});
    return test::ffmpeg_fixture("check-copy" + extension, args);
}

// Guards against false alarms: a good file must give no text at all, whichever container it is in
// and whichever tool made it. The same plan of six seconds holds for all of them, as a stream copy
// keeps the length.
TEST(OutputCheck, what_the_real_tools_write_passes_in_every_container) {
    struct Case {
        std::string extension;
        std::size_t tracks;
    };
    const std::vector<Case> cases = {{".mkv", 5}, {".mp4", 5}, {".avi", 4}, {".ts", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const fs::path written = copied_as(c.extension);
        EXPECT_EQ(check_written_output(written, written, {.tracks = c.tracks, .duration_ms = 6000}, "ffmpeg"),
                  std::nullopt);
    }
    // mkvmerge's own remux of the same file, read back at its six seconds.
    const fs::path remuxed = test::mkvmerge_fixture("check-remux.mkv", {test::ffmpeg_tagged_mkv().string()});
    EXPECT_EQ(check_written_output(remuxed, remuxed, {.tracks = 5, .duration_ms = 6000}, "mkvmerge"), std::nullopt);
}

TEST(OutputCheck, an_empty_unreadable_short_or_thin_file_is_refused_in_words) {
    test::TempDir dir;
    const fs::path mkv = copied_as(".mkv");
    const fs::path mp4 = copied_as(".mp4");
    // Cuts a copy, never the fixture itself, because the same whole file is used by several cases
    // and has to stay intact for them.
    const auto cut = [&](const fs::path& whole, const std::string& name, std::uintmax_t size) {
        const fs::path part = dir.path() / name;
        fs::copy_file(whole, part, fs::copy_options::overwrite_existing);
        fs::resize_file(part, size);
        return part;
    };
    const PlannedOutput five{.tracks = 5, .duration_ms = 6000};
    struct Case {
        const char* name;
        fs::path written;
        PlannedOutput planned;
        std::string text;
    };
    // Each text is the full sentence a user would read, with the reason in the middle. An empty
    // file gets the same words in both containers, a file that can't be read names its format, and
    // only a readable one is compared with the plan, by tracks and by length. The copies have 5
    // tracks and last 6000 ms, so a plan of 6 tracks or of 60000 ms (00:01:00) is what makes those
    // cases fail.
    const std::vector<Case> cases = {
        {"empty Matroska", cut(mkv, "empty.mkv", 0), five,
         "mkvmerge reported success, but the file it wrote is empty, so the original was kept."},
        {"empty MP4", cut(mp4, "empty.mp4", 0), five,
         "mkvmerge reported success, but the file it wrote is empty, so the original was kept."},
        {"text under a Matroska name", test::garbage_mkv(), five,
         "mkvmerge reported success, but the file it wrote can't be read as Matroska (it is not a Matroska file), so "
         "the original was kept."},
        {"Matroska cut in half", cut(mkv, "half.mkv", fs::file_size(mkv) / 2), five,
         "mkvmerge reported success, but the file it wrote can't be read as Matroska (it is cut short inside the "
         "Segment), so the original was kept."},
        {"MP4 cut short", cut(mp4, "half.mp4", fs::file_size(mp4) - 100), five,
         "mkvmerge reported success, but the file it wrote can't be read as MP4, so the original was kept."},
        {"a track fewer than planned",
         mkv,
         {.tracks = 6, .duration_ms = 6000},
         "mkvmerge reported success, but the file it wrote holds 5 of the 6 planned tracks, so the original was "
         "kept."},
        {"shorter than planned",
         mkv,
         {.tracks = 5, .duration_ms = 60000},
         "mkvmerge reported success, but the file it wrote lasts 00:00:06 of the planned 00:01:00, so the original "
         "was kept."},
        {"AVI shorter than planned",
         copied_as(".avi"),
         {.tracks = 4, .duration_ms = 60000},
         "mkvmerge reported success, but the file it wrote lasts 00:00:06 of the planned 00:01:00, so the original "
         "was kept."},
        {"gone", dir.path() / "gone.mkv", five,
         "mkvmerge reported success, but the file it wrote can't be read as Matroska (it is gone), so the original "
         "was kept."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tool's name is only used for the wording: these files were not written by mkvmerge,
        // yet the text begins with it because it is what is passed here.
        EXPECT_EQ(check_written_output(c.written, c.written, c.planned, "mkvmerge"), c.text);
    }
    // The tools' rounding is allowed; more than it is not.
    EXPECT_EQ(check_written_output(mkv, mkv, {.tracks = 5, .duration_ms = 6000 + length_rounding_ms / 2}, "mkvmerge"),
              std::nullopt);
}

// The planned length is the longest kept video or audio track, but no more than the source lasts:
// 6000 and 8000 ms in a source of 9000 give 8000, and 6000 in a source of 5000 gives 5000. Without
// track lengths the source's own length stands in, but only if no edit could have made the file
// shorter. Otherwise there is no planned length.
TEST(OutputCheck, the_planned_length_is_that_of_the_kept_picture_and_sound) {
    const media::VideoTrack video{.duration_ms = 6000};
    // A length of 0 stands for one that isn't known.
    const auto audio = [](std::int64_t ms, bool removed) {
        return media::TrackAnalysis{.track = media::AudioTrack{.duration_ms = ms}, .remove = removed};
    };
    const auto subtitle = media::TrackAnalysis{.track = media::SubtitleTrack{}};
    // A removed subtitle may have been what made the source last as long as it did, so the
    // source's length can't be promised for the output when nothing else is known.
    const auto dropped_subtitle = media::TrackAnalysis{.track = media::SubtitleTrack{}, .remove = true};
    // Moving a subtitle 500 ms earlier may bring the end of the file forward, so this rules out
    // the source's length too. The later one can't shorten the file, so there the 7000 ms still
    // hold.
    const auto earlier_subtitle = media::TrackAnalysis{.track = media::SubtitleTrack{.sync_offset_ms = -500}};
    const auto later_subtitle = media::TrackAnalysis{.track = media::SubtitleTrack{.sync_offset_ms = 500}};
    struct Case {
        const char* name;
        std::int64_t source_ms;
        std::vector<media::VideoTrack> video;
        std::vector<media::TrackAnalysis> tracks;
        // Empty when no length can be promised.
        std::optional<std::int64_t> planned;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"the longest kept track",                9000, {video}, {audio(8000, false), subtitle}, 8000},
        {"a dropped longer audio track",          9000, {video}, {audio(8000, true)},            6000},
        {"no track lengths known",                7000, {{}},    {audio(0, false)},              7000},
        {"no lengths known, an audio track gone", 7000, {{}},    {audio(0, true)},               std::nullopt},
        {"no lengths known, a subtitle gone",     7000, {{}},    {dropped_subtitle},             std::nullopt},
        {"no lengths known, a subtitle earlier",  7000, {{}},    {earlier_subtitle},             std::nullopt},
        {"no lengths known, a subtitle later",    7000, {{}},    {later_subtitle},               7000},
        {"a track longer than its file",          5000, {video}, {},                             5000},
        {"nothing known at all",                  0,    {{}},    {},                             std::nullopt},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(planned_length_ms(c.source_ms, c.video, c.tracks), c.planned);
    }
}

// The count is a lower bound, so that a good file isn't refused for a stream that was not there to
// copy. Of the five maps, "0:v:0", "0:1" and "1:0" count. "0:t?" may match nothing because of its
// question mark, and "-0:d" takes streams away, which leaves 3.
TEST(OutputCheck, only_the_streams_an_ffmpeg_command_surely_maps_are_counted) {
    EXPECT_EQ(mapped_stream_count({"ffmpeg", "-i", "a.mkv", "-map", "0:v:0", "-map", "0:1", "-map", "1:0", "-map",
                                   "0:t?", "-map", "-0:d", "-c", "copy", "out.mkv"}),
              3u);
    // Without a map ffmpeg picks the streams by itself, so the command promises none.
    EXPECT_EQ(mapped_stream_count({"ffmpeg", "-i", "a.mkv", "out.mkv"}), 0u);
    // A "-map" at the very end has no value after it; it counts for nothing and must not be read
    // past.
    EXPECT_EQ(mapped_stream_count({"ffmpeg", "-map"}), 0u);
}

}  // namespace
}  // namespace qb::edits
