// The three command lines, entry by entry. Whether each list really writes
// what it says is shown on real files in edit_real_tools_test.cpp.

#include "core/edits/edit_command_lines.h"

#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "tests/edits/edit_tracks.h"

namespace qb::edits {
namespace {

using Args = std::vector<std::string>;
using namespace test_tracks;

// The six flags of an edited track, as each tool spells them: default set,
// forced set, the others clear.
const Args propedit_default_forced = {"--set", "flag-default=1",          "--set", "flag-forced=1",
                                      "--set", "flag-hearing-impaired=0", "--set", "flag-visual-impaired=0",
                                      "--set", "flag-commentary=0",       "--set", "flag-original=0"};
// Flags are written as a full set, so an edited track with no planned flag still gets six explicit
// zeros. Leaving one out would keep whatever value the file already holds.
const Args propedit_none = {"--set", "flag-default=0",          "--set", "flag-forced=0",
                            "--set", "flag-hearing-impaired=0", "--set", "flag-visual-impaired=0",
                            "--set", "flag-commentary=0",       "--set", "flag-original=0"};

// Builds mkvmerge's six flag options for one track, each as id, colon, bit. With id "4" and bits
// "010000" the result starts --default-track-flag 4:0 --forced-display-flag 4:1 and goes on with
// four zeros. The string must hold six characters, because the loop indexes it without checking
// its length.
Args merge_flags(const std::string& id, const std::string& bits) {
    // The position here gives each bit its meaning, so reordering these options would silently
    // change what "110000" stands for in the expectations below.
    const char* options[] = {"--default-track-flag",   "--forced-display-flag", "--hearing-impaired-flag",
                             "--visual-impaired-flag", "--commentary-flag",     "--original-flag"};
    Args args;
    for (std::size_t i = 0; i < 6; ++i) {
        args.push_back(options[i]);
        args.push_back(id + ":" + bits[i]);
    }
    return args;
}

// Joins the parts in order. An empty part adds nothing, which lets the tests below pass an
// optional group without branching.
Args concat(std::initializer_list<Args> parts) {
    Args all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The same flags appear as propedit_default_forced for mkvpropedit and as bits "110000" for
// mkvmerge, so a change here has to be made in those expectations too.
const media::TrackFlags default_forced{.is_default = true, .forced = true};

// The two numbers given to audio(), subtitle() and video() address a track differently:
// mkvpropedit uses the second, the position within the type, so subtitle(3, 2) becomes track:s2.
// mkvmerge and ffmpeg's -map use the first.
TEST(EditCommandLines, mkvpropedit_edits_each_edited_track_then_video_names_then_the_title) {
    struct Case {
        const char* what;
        std::vector<media::TrackAnalysis> tracks;
        std::vector<media::VideoTrack> cleared;
        std::optional<std::string> title;
        Args expected;
    };
    // Within an edit group the order is name, six flags, language. A name is written even when
    // empty, as "name=", while an empty language writes nothing. A pending track gets no group
    // here, not even when it is marked for removal, so the first case leaves just the program and
    // the file. Video names are removed with --delete, and the title comes last in the info
    // section.
    const Case cases[] = {
        {"nothing to change",
         {audio(1, 1, {.pending = true}), subtitle(2, 1, {.remove = true, .pending = true})},
         {},
         std::nullopt,
         {"mkvpropedit", "/f/Heat.mkv"}},
        {"flags only",
         {audio(1, 1, {.flags = default_forced})},
         {},
         std::nullopt,
         concat({{"mkvpropedit", "/f/Heat.mkv", "--edit", "track:a1", "--set", "name="}, propedit_default_forced})},
        {"names and languages",
         {audio(1, 1, {.name = "Stereo", .language = "fre"}), subtitle(3, 2, {.name = "", .language = ""})},
         {},
         std::nullopt,
         concat({{"mkvpropedit", "/f/Heat.mkv", "--edit", "track:a1", "--set", "name=Stereo"},
                 propedit_none,
                 {"--set", "language=fre", "--edit", "track:s2", "--set", "name="},
                 propedit_none})},
        {"title clears the video names",
         {},
         {video(0, 1), video(5, 2)},
         "Heat (1995)",
         {"mkvpropedit", "/f/Heat.mkv", "--edit", "track:v1", "--delete", "name", "--edit", "track:v2", "--delete",
          "name", "--edit", "info", "--set", "title=Heat (1995)"}},
        {"a title may begin with @",
         {},
         {},
         "@home",
         {"mkvpropedit", "/f/Heat.mkv", "--edit", "info", "--set", "title=@home"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mkvpropedit_args("mkvpropedit", "/f/Heat.mkv", c.tracks, c.cleared, c.title), c.expected) << c.what;
    }
}

TEST(EditCommandLines, mkvmerge_keeps_selects_renames_retimes_and_adds_subtitle_files) {
    // Track ids 1 to 5 lead to the selections "1,3" and "4": 2 and 5 are dropped, and 3 is kept
    // because pending outweighs remove. Since 3 is also unedited, its id appears in the selection
    // and nowhere else.
    const std::vector<media::TrackAnalysis> tracks = {
        audio(1, 1, {.name = "Main", .language = "eng", .flags = default_forced}),
        audio(2, 2, {.remove = true}),
        audio(3, 3, {.remove = true, .pending = true}),  // waits for the user: stays, unedited
        subtitle(4, 1, {.name = "Full", .sync_offset_ms = -250}),
        subtitle(5, 2, {.remove = true, .sync_offset_ms = 900}),  // dropped: its offset is ignored
    };
    // The three files vary name, language and offset. In the expected list "und" on the .ass file
    // writes no --language, while the empty language of the .idx file is written as 0:und.
    const std::vector<ExternalSubtitleInput> externals = {
        {.path = "/f/Heat.en.srt", .name = "English", .language = "eng", .flags = {.forced = true}},
        {.path = "/f/Heat.ass", .name = "", .language = "und", .sync_offset_ms = 1500},
        {.path = "/f/Heat.idx", .name = "Pictures", .language = ""},
    };
    // mkvmerge applies track options to the next file named, so each group must stand directly
    // before its own path. That is why every subtitle file uses id 0 without clashing with the
    // source's video track 0, whose name is emptied by the first "0:". Offsets are passed in
    // milliseconds, and the 900 of dropped track 5 appears nowhere.
    const Args expected = concat({
        {"mkvmerge", "-o", "/f/Heat.quillbarrow.mkv", "--title", "@Heat", "--audio-tracks", "1,3", "--subtitle-tracks",
         "4", "--track-name", "1:Main"},
        merge_flags("1", "110000"),
        {"--language", "1:eng", "--track-name", "4:Full"},
        merge_flags("4", "000000"),
        {"--track-name", "0:", "--sync", "4:-250", "/f/Heat.mkv", "--track-name", "0:English", "--language", "0:eng"},
        merge_flags("0", "010000"),
        {"/f/Heat.en.srt", "--track-name", "0:"},
        merge_flags("0", "000000"),
        {"--sync", "0:1500", "/f/Heat.ass", "--track-name", "0:Pictures", "--language", "0:und"},
        merge_flags("0", "000000"),
        {"/f/Heat.idx"},
    });
    // The video track is passed as one whose name is to be cleared, which produces the
    // "--track-name 0:" just before the source's --sync.
    EXPECT_EQ(mkvmerge_remux_args("mkvmerge", "/f/Heat.quillbarrow.mkv", "/f/Heat.mkv", tracks, {video(0, 1)},
                                  externals, "@Heat"),
              expected);
}

TEST(EditCommandLines, mkvmerge_writes_minus_one_when_every_track_of_a_type_goes) {
    // All three audio tracks go, so there is no id left to list and -1 selects none. The pending
    // subtitle stays, so its type gets no selection at all.
    const std::vector<media::TrackAnalysis> tracks = {audio(1, 1, {.remove = true}), audio(2, 2, {.remove = true}),
                                                      audio(3, 3, {.remove = true}), subtitle(4, 1, {.pending = true})};
    // Without a title and without videos to clear, neither --title nor an empty video name may
    // appear.
    EXPECT_EQ(mkvmerge_remux_args("mkvmerge", "/o.mkv", "/s.mkv", tracks, {}, {}, std::nullopt),
              (Args{"mkvmerge", "-o", "/o.mkv", "--audio-tracks", "-1", "/s.mkv"}));
    // No audio at all, or none dropped: no selection.
    EXPECT_EQ(
        mkvmerge_remux_args("mkvmerge", "/o.mkv", "/s.mkv", {subtitle(4, 1, {.pending = true})}, {}, {}, std::nullopt),
        (Args{"mkvmerge", "-o", "/o.mkv", "/s.mkv"}));
}

TEST(EditCommandLines, ffmpeg_maps_kept_tracks_and_subtitle_files_per_target_container) {
    // The pending audio track has a name of its own, which the copy keeps.
    media::TrackAnalysis director = audio(3, 2, {.pending = true});
    // std::get throws if the helper did not make an audio track. The name set here is the file's
    // own, apart from any planned name, and is expected back as "title=Director".
    std::get<media::AudioTrack>(director.track).name = "Director";
    // Output streams are numbered after the drop, so Director becomes a:1. The -250 ms subtitle
    // cannot share input 0, because -itsoffset shifts the whole input that follows it. The source
    // is therefore opened again as input 3 and the track mapped as 3:5.
    const std::vector<media::TrackAnalysis> tracks = {
        audio(1, 1, {.name = "Main", .language = "eng", .flags = default_forced}),
        audio(2, 2, {.remove = true}),
        director,
        subtitle(4, 1, {.name = "Full", .language = "eng"}),
        subtitle(5, 2, {.name = "Late", .sync_offset_ms = -250}),
    };
    // These become inputs 1 and 2, each mapped from its stream 0, and follow the source's two
    // subtitles as s:2 and s:3. The empty name and "und" of b.srt write no metadata, only a
    // disposition.
    const std::vector<ExternalSubtitleInput> externals = {
        {.path = "/f/a.srt", .name = "English", .language = "eng", .flags = {.is_default = true}},
        {.path = "/f/b.srt", .name = "", .language = "und", .sync_offset_ms = 1500},
    };
    const std::string all_clear = "-comment-default-forced-hearing_impaired-original-visual_impaired";
    // The upper-case M4V checks that the container is recognised whatever the case of its
    // extension.
    for (const std::string extension : {"mp4", "M4V", "mov", "mkv", "avi"}) {
        const bool mov_text = extension != "mkv" && extension != "avi";
        // Added files get an explicit codec in every container. Of the source's own subtitles, the
        // retimed s:1 is converted to mov_text in the MP4 family, while s:0 falls under the
        // general "-c copy".
        const std::string subtitle_codec = mov_text ? "mov_text" : "copy";
        const std::string output = "/f/Heat.quillbarrow." + extension;
        // clang-format off
        Args expected = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", "/f/Heat." + extension,
                         "-i", "/f/a.srt", "-itsoffset", "1.500", "-i", "/f/b.srt",
                         "-itsoffset", "-0.250", "-i", "/f/Heat." + extension,
                         "-map", "0:0", "-map", "0:1", "-map", "0:3", "-map", "0:4", "-map", "3:5",
                         "-map", "1:0", "-map", "2:0", "-c", "copy",
                         "-c:s:2", subtitle_codec, "-c:s:3", subtitle_codec};
        // clang-format on
        if (mov_text) expected.insert(expected.end(), {"-c:s:1", "mov_text"});
        // clang-format off
        expected.insert(expected.end(), {
            "-metadata", "title=Heat", "-metadata:s:v:0", "title=",
            "-metadata:s:a:0", "title=Main", "-metadata:s:a:0", "language=eng",
            "-disposition:a:0", "+default+forced-comment-hearing_impaired-original-visual_impaired",
            "-metadata:s:a:1", "title=Director",
            "-metadata:s:s:0", "title=Full", "-metadata:s:s:0", "language=eng", "-disposition:s:0", all_clear,
            "-metadata:s:s:1", "title=Late", "-disposition:s:1", all_clear,
            "-metadata:s:s:2", "title=English", "-metadata:s:s:2", "language=eng",
            "-disposition:s:2", "+default-comment-forced-hearing_impaired-original-visual_impaired",
            "-disposition:s:3", all_clear, output});
        EXPECT_EQ(ffmpeg_remux_args("ffmpeg", "/f/Heat." + extension, {video(0, 1)}, tracks, externals, output,
                                    "Heat"),
                  expected)
            << extension;
        // clang-format on
    }
}

TEST(EditCommandLines, a_track_waiting_for_a_decision_gets_only_what_the_user_set_on_it) {
    // Each track plans the name "Planned", language ger and forced set; the
    // user set only what `own` says. What the plan suggests stays unwritten
    // while the track waits; what the user set is written, flags included
    // when the user cleared them.
    struct Case {
        const char* what;
        Edit edit;
        Args propedit;  // after "--edit track:s1"; empty: no edit group at all
        Args merge;     // the track's own options
        Args ffmpeg;    // the stream's metadata and disposition
    };
    // The default flag is left clear on purpose: a case that marks it as set by the user must then
    // write an explicit 0.
    const Edit planned{.name = "Planned", .language = "ger", .flags = {.forced = true}};
    // `own` only marks which fields the user set; the values still come from `planned`. Marking
    // default and forced therefore gives flag-default=0 and flag-forced=1, and the four unmarked
    // flags are not written.
    const auto with = [&](bool remove, bool pending, media::OwnEdits own) {
        Edit edit = planned;
        edit.remove = remove;
        edit.pending = pending;
        edit.own = own;
        return edit;
    };
    // clang-format off
    const Case cases[] = {
        {"pending, nothing set",             with(false, true, {}),
         {}, {}, {"-metadata:s:s:0", "title=Own"}},
        {"pending, name set",                with(false, true, {.name = true}),
         {"--set", "name=Planned"}, {"--track-name", "2:Planned"}, {"-metadata:s:s:0", "title=Planned"}},
        {"pending removal, language set",    with(true, true, {.language = true}),
         {"--set", "language=ger"}, {"--language", "2:ger"},
         {"-metadata:s:s:0", "title=Own", "-metadata:s:s:0", "language=ger"}},
        {"pending, forced and default set",  with(false, true, {.flags = {.is_default = true, .forced = true}}),
         {"--set", "flag-default=0", "--set", "flag-forced=1"},
         {"--default-track-flag", "2:0", "--forced-display-flag", "2:1"},
         {"-metadata:s:s:0", "title=Own", "-disposition:s:0", "+forced-default"}},
        {"dropped, name set",                with(true, false, {.name = true}),
         {}, {}, {}},
        {"edited: every planned field",      with(false, false, {.name = true}),
         concat({{"--set", "name=Planned"}, {"--set", "flag-default=0", "--set", "flag-forced=1",
                  "--set", "flag-hearing-impaired=0", "--set", "flag-visual-impaired=0",
                  "--set", "flag-commentary=0", "--set", "flag-original=0"}, {"--set", "language=ger"}}),
         concat({{"--track-name", "2:Planned"}, merge_flags("2", "010000"), {"--language", "2:ger"}}),
         {"-metadata:s:s:0", "title=Planned", "-metadata:s:s:0", "language=ger",
          "-disposition:s:0", "+forced-comment-default-hearing_impaired-original-visual_impaired"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        media::TrackAnalysis track = subtitle(2, 1, c.edit);
        // The name already in the file differs from "Planned", so the ffmpeg lists show which one
        // was chosen: "title=Own" whenever a kept track's planned name may not be written.
        std::get<media::SubtitleTrack>(track.track).name = "Own";
        const std::vector<media::TrackAnalysis> tracks = {track};

        // With nothing to write, even the "--edit track:s1" selector must be absent.
        const Args propedit = c.propedit.empty()
                                  ? Args{"mkvpropedit", "/f/a.mkv"}
                                  : concat({{"mkvpropedit", "/f/a.mkv", "--edit", "track:s1"}, c.propedit});
        EXPECT_EQ(mkvpropedit_args("mkvpropedit", "/f/a.mkv", tracks, {}, std::nullopt), propedit);

        // True just for the case with remove set and pending clear. The pending removal keeps its
        // track, so it expects no selection. As this is the only subtitle, dropping it gives -1.
        const Args selection = is_dropped(track) ? Args{"--subtitle-tracks", "-1"} : Args{};
        EXPECT_EQ(mkvmerge_remux_args("mkvmerge", "/f/o.mkv", "/f/a.mkv", tracks, {}, {}, std::nullopt),
                  concat({{"mkvmerge", "-o", "/f/o.mkv"}, selection, c.merge, {"/f/a.mkv"}}));

        // A dropped track is left out by not being mapped; "-c copy" is still expected.
        const Args map = is_dropped(track) ? Args{} : Args{"-map", "0:2"};
        EXPECT_EQ(ffmpeg_remux_args("ffmpeg", "/f/a.mkv", {}, tracks, {}, "/f/o.mkv", std::nullopt),
                  concat({{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", "/f/a.mkv"},
                          map,
                          {"-c", "copy"},
                          c.ffmpeg,
                          {"/f/o.mkv"}}));
    }
}

TEST(EditCommandLines, ffmpeg_keeps_dolby_vision_readable) {
    media::VideoTrack dv = video(0, 1);
    dv.codec = "hevc";
    dv.dovi = media::DoviConfig{.dv_profile = 8};
    // Looks at the last three arguments, the output path and the option pair before it, so the
    // checks depend on the container's option being written last.
    const auto tail = [&](const std::string& output) {
        const auto args = ffmpeg_remux_args("ffmpeg", "/f/a.mkv", {dv}, {}, {}, output, std::nullopt);
        return Args(args.end() - 3, args.end());
    };
    // ffmpeg's MP4 muxer writes the Dolby Vision configuration only when strictness is lowered to
    // unofficial.
    EXPECT_EQ(tail("/o.mp4"), (Args{"-strict", "unofficial", "/o.mp4"}));
    EXPECT_EQ(tail("/o.mkv"), (Args{"-tag:v:0", "hvc1", "/o.mkv"}));
    // WebM gets neither option, so the tail shows the pair written before them: the video name is
    // cleared even though no title is given.
    EXPECT_EQ(tail("/o.webm"), (Args{"-metadata:s:v:0", "title=", "/o.webm"}));
}

TEST(EditCommandLines, disposition_and_offsets_are_written_exactly) {
    // Set flags come first with a plus, then the cleared ones with a minus, each group in
    // alphabetical order. The signs make ffmpeg alter the stream's existing disposition instead of
    // replacing it, so a flag that is not listed keeps its state.
    EXPECT_EQ(media::ffmpeg_disposition({.is_default = true}, media::DispositionWrite::Change),
              "+default-comment-forced-hearing_impaired-original-visual_impaired");
    EXPECT_EQ(
        media::ffmpeg_disposition({.hearing_impaired = true, .commentary = true}, media::DispositionWrite::Change),
        "+comment+hearing_impaired-default-forced-original-visual_impaired");
    EXPECT_EQ(offset_seconds_text(1500), "1.500");
    // Whole seconds are 0 here, and an integer zero has no sign, so the minus has to be written
    // separately.
    EXPECT_EQ(offset_seconds_text(-250), "-0.250");
    EXPECT_EQ(offset_seconds_text(0), "0.000");
    // The remainder of 1 ms must be padded to "001" and carry no second minus sign.
    EXPECT_EQ(offset_seconds_text(-61001), "-61.001");
}

}  // namespace
}  // namespace qb::edits
