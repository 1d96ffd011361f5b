// The six flags' spellings against the real tools: each flag written with
// the table's mkvmerge option, mkvpropedit property and ffmpeg disposition
// must come back, alone, through both probes, which read it with the
// table's mkvmerge -J key and ffprobe disposition.

#include "core/media/track_flags.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/ffprobe_probe.h"
#include "core/media/media_probe.h"
#include "core/media/mkvmerge_probe.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::media {
namespace {

namespace fs = std::filesystem;

// The table entry holds a pointer to a member of TrackFlags. The plain dot binds tighter than .*,
// so flag.member is read first and then applied to flags; the other five stay false.
TrackFlags flags_only(const TrackFlagSpelling& flag) {
    TrackFlags flags;
    flags.*flag.member = true;
    return flags;
}

// The flags of the file's one subtitle track, as mkvmerge and as ffprobe
// report them.
std::pair<TrackFlags, TrackFlags> probed_subtitle_flags(const fs::path& file, const tools::ToolPaths& tools) {
    // Both tool paths are dereferenced unchecked, so a caller must first have made sure the tools
    // were found, as the test below does.
    const auto by_mkvmerge = probe_with_mkvmerge(file.string(), *tools.mkvmerge, tools.ffprobe);
    const auto by_ffprobe = probe_with_ffprobe(file.string(), *tools.ffprobe);
    // ASSERT macros return without a value and cannot be used in a function that returns one. The
    // failure is recorded here, and the same conditions are tested again below before element 0 is
    // read.
    EXPECT_TRUE(by_mkvmerge && by_mkvmerge->subtitle_tracks.size() == 1) << file;
    EXPECT_TRUE(by_ffprobe && by_ffprobe->subtitle_tracks.size() == 1) << file;
    if (!by_mkvmerge || !by_ffprobe || by_mkvmerge->subtitle_tracks.size() != 1 ||
        by_ffprobe->subtitle_tracks.size() != 1) {
        // Two clear sets may equal what the caller expects, but the test has already failed by the
        // checks above.
        return {};
    }
    return {by_mkvmerge->subtitle_tracks[0].flags, by_ffprobe->subtitle_tracks[0].flags};
}

void run_flag_tool(const fs::path& program, std::vector<std::string> args) {
    const auto output = tools::run_tool_output(tools::ToolCommand{.program = program, .args = std::move(args)});
    // A fatal failure leaves only this helper; the calling test goes on with its next step.
    ASSERT_TRUE(output) << output.error();
    // The MKVToolNix programs exit with 1 when they finished with warnings, so 1 is accepted from
    // them, while ffmpeg has to exit with 0.
    EXPECT_LE(output->exit_code, program.filename() == "ffmpeg" ? 0 : 1)
        << program << ": " << output->stderr_bytes << output->stdout_bytes;
}

// A video with one SRT track whose six flags the mkvmerge options of the
// table set: `flags` on, the rest explicitly off.
fs::path flagged_subtitle_video(const std::string& name, const TrackFlags& flags) {
    // mkvmerge applies track options to the input file that comes after them. The video therefore
    // goes first, then the flag options, then the subtitle file they are meant for.
    std::vector<std::string> args = {test::video_clip().string()};
    for (const TrackFlagSpelling& flag : track_flag_spellings) {
        // The value is track ID and state: "0:1" turns the flag on for track 0 of the next input,
        // "0:0" turns it off. Every flag is written either way, so none is left to mkvmerge's own
        // default.
        args.insert(args.end(), {std::string(flag.mkvmerge_option), flags.*flag.member ? "0:1" : "0:0"});
    }
    args.push_back(test::text_fixture("flag-cues.srt", test::srt_text(test::sample_cues())).string());
    return test::mkvmerge_fixture(name, args);
}

TEST(TrackFlagSpellings, every_flag_goes_through_each_tool_alone_by_its_own_spellings) {
    const tools::ToolPaths tools = tools::tool_paths();
    // The dereferences of all four tool paths further down rely on this check.
    QB_REQUIRE(tools.mkvmerge && tools.mkvpropedit && tools.ffmpeg && tools.ffprobe, "MKVToolNix and ffmpeg needed");
    test::TempDir dir;
    // Every flag written clear, as the app's own edits write them: ffmpeg
    // reads the original flag written clear as "dub".
    const fs::path none = flagged_subtitle_video("flags-none.mkv", {});
    {
        // This is the baseline: with all six written clear, neither probe may report a flag. The
        // same file is the source of the ffmpeg copies below.
        const auto [mkvmerge, ffprobe] = probed_subtitle_flags(none, tools);
        EXPECT_EQ(mkvmerge, TrackFlags{});
        EXPECT_EQ(ffprobe, TrackFlags{});
    }
    for (const TrackFlagSpelling& flag : track_flag_spellings) {
        SCOPED_TRACE(std::string(flag.page_name));
        // mkvmerge's option sets it.
        const fs::path set = flagged_subtitle_video("flag-" + std::string(flag.page_name) + ".mkv", flags_only(flag));
        // Whole sets are compared, so a spelling that sets the right flag together with a second
        // one fails as well.
        const auto [by_mkvmerge, by_ffprobe] = probed_subtitle_flags(set, tools);
        EXPECT_EQ(by_mkvmerge, flags_only(flag));
        EXPECT_EQ(by_ffprobe, flags_only(flag));

        // mkvpropedit's property clears it again, and sets it on a clear track.
        const fs::path cleared = dir / ("cleared-" + std::string(flag.page_name) + ".mkv");
        // mkvpropedit edits a file in place, so it gets a copy and the mkvmerge fixture stays as
        // it was made.
        fs::copy_file(set, cleared);
        // In mkvpropedit's selector s1 is the first subtitle track, counted from 1.
        run_flag_tool(*tools.mkvpropedit,
                      {cleared.string(), "--edit", "track:s1", "--set", std::string(flag.mkvpropedit_property) + "=0"});
        // Only mkvmerge's reading, the first of the pair, is compared after these edits. The
        // ffprobe reading still has to succeed and find one subtitle track.
        EXPECT_EQ(probed_subtitle_flags(cleared, tools).first, TrackFlags{});
        // The same copy is used again, now clear, so the flag seen next can only come from this
        // edit.
        run_flag_tool(*tools.mkvpropedit,
                      {cleared.string(), "--edit", "track:s1", "--set", std::string(flag.mkvpropedit_property) + "=1"});
        EXPECT_EQ(probed_subtitle_flags(cleared, tools).first, flags_only(flag));

        // ffmpeg's disposition, in both forms, on a copy of a clear track.
        for (const DispositionWrite how : {DispositionWrite::Replace, DispositionWrite::Change}) {
            // Each form gets its own output name, because ffmpeg does not overwrite an existing
            // file unless told to.
            const fs::path copied = dir / ("copied-" + std::string(flag.page_name) +
                                           (how == DispositionWrite::Replace ? "-whole" : "-changed") + ".mkv");
            // "-map 0" takes every stream along and "-c copy" leaves the data unencoded, so only
            // the disposition differs from the source. Here s:0 is the first subtitle stream,
            // counted from 0, unlike s1 above.
            run_flag_tool(*tools.ffmpeg,
                          {"-v", "error", "-i", none.string(), "-map", "0", "-c", "copy", "-disposition:s:0",
                           ffmpeg_disposition(flags_only(flag), how), copied.string()});
            // The source has no flag set, so replacing the whole disposition and changing single
            // flags must end in the same state.
            const auto [copy_by_mkvmerge, copy_by_ffprobe] = probed_subtitle_flags(copied, tools);
            EXPECT_EQ(copy_by_mkvmerge, flags_only(flag));
            EXPECT_EQ(copy_by_ffprobe, flags_only(flag));
        }
    }
}

TEST(TrackFlagSpellings, each_spelling_names_one_flag_and_the_page_names_are_sorted) {
    // A set drops repeats, so a size equal to the table's means that no spelling occurs twice. It
    // also sorts, which the comparison with track_flag_names makes use of.
    std::set<std::string_view> page_names;
    std::set<std::string_view> keys;
    for (const TrackFlagSpelling& flag : track_flag_spellings) {
        page_names.insert(flag.page_name);
        keys.insert(flag.mkvmerge_key);
    }
    // Pointers to members have no ordering and cannot go into a std::set, so each pair of entries
    // is compared once instead.
    for (std::size_t i = 0; i < track_flag_spellings.size(); ++i) {
        for (std::size_t j = i + 1; j < track_flag_spellings.size(); ++j) {
            EXPECT_NE(track_flag_spellings[i].member, track_flag_spellings[j].member) << i << " " << j;
        }
    }
    EXPECT_EQ(page_names.size(), track_flag_spellings.size());
    EXPECT_EQ(keys.size(), track_flag_spellings.size());
    // is_sorted accepts equal neighbours; the comparison with the set below is what rules out a
    // name listed twice or left out.
    EXPECT_TRUE(std::ranges::is_sorted(track_flag_names));
    EXPECT_TRUE(std::ranges::equal(track_flag_names, page_names));
    for (const TrackFlagSpelling& flag : track_flag_spellings) {
        // A flag left out of this mask would not be written when it is passed as the set of flags
        // to change.
        EXPECT_TRUE(all_track_flags.*flag.member) << flag.page_name;
    }
}

TEST(FfmpegDisposition, a_whole_disposition_lists_the_set_flags_and_changes_name_each_written_one) {
    struct Case {
        const char* name;
        TrackFlags flags;
        DispositionWrite how;
        TrackFlags changed;
        std::string_view expected;
    };
    // Used as the flags in one row and as the mask of changed flags in another.
    const TrackFlags default_forced{.is_default = true, .forced = true};
    // clang-format off
    const std::vector<Case> cases = {
        {"whole, none set",     {},                               DispositionWrite::Replace, all_track_flags, "0"},
        {"whole, two set",      default_forced,                   DispositionWrite::Replace, all_track_flags, "default+forced"},
        {"whole, mask unused",  {.commentary = true},             DispositionWrite::Replace, {},              "comment"},
        {"whole, all set",      all_track_flags,                  DispositionWrite::Replace, all_track_flags,
         "default+forced+hearing_impaired+visual_impaired+comment+original"},
        {"changes, all six",    {.original = true},               DispositionWrite::Change,  all_track_flags,
         "+original-comment-default-dub-forced-hearing_impaired-visual_impaired"},
        {"changes, original off", {},                             DispositionWrite::Change,  {.original = true}, "-original"},
        {"changes, two",        {.forced = true},                 DispositionWrite::Change,  default_forced,  "+forced-default"},
        {"changes, none",       all_track_flags,                  DispositionWrite::Change,  {},              ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Replace lists the set flags and ignores the mask; with none set it gives "0". Change
        // looks only at the flags in the mask, the set ones first: forced on with default and
        // forced in the mask gives "+forced-default", and an empty mask gives an empty string.
        // Turning original on also clears dub, which is none of the six flags; turning it off
        // writes just "-original".
        EXPECT_EQ(ffmpeg_disposition(c.flags, c.how, c.changed), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace qb::media
