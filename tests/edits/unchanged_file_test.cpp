// Whether a header edit in place would leave a file as its probe read it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/edits/apply_plan.h"
#include "tests/edits/edit_tracks.h"

namespace qb::edits {
namespace {

using test_tracks::Edit;

// A Matroska file as its probe read it: one video track, an English main
// audio track "Stereo" (default) and a French subtitle, titled "Heat".
media::ProbedFile probed_heat() {
    // The baseline for the first test. Its track numbers, names, flags, languages and title are
    // matched by hand in request_for, so a change here needs the same change there, or the rows
    // that expect no write start to fail.
    media::ProbedFile file;
    file.path = "/films/Heat.mkv";
    file.title = "Heat";
    file.video_tracks = {test_tracks::video(0, 1)};
    media::AudioTrack audio{.track_index = 1, .audio_number = 1};
    audio.name = "Stereo";
    audio.language = "eng";
    audio.language_ietf = "en";
    audio.name = "Stereo";
    audio.flags.is_default = true;
    media::SubtitleTrack subtitle{.track_index = 2, .subtitle_number = 1};
    // The bibliographic code "fre" is kept beside its IETF tag "fr". The two agree, which the
    // baseline needs: rows further down set the tag to "de" or clear it, and that alone is enough
    // to call for a write.
    subtitle.language = "fre";
    subtitle.language_ietf = "fr";
    file.audio_tracks = {audio};
    file.subtitle_tracks = {subtitle};
    return file;
}

// The request that writes exactly what the file holds.
EditRequest request_for(const media::ProbedFile& file) {
    // The video tracks are taken from the file as it stands now, before a case edits it. A name
    // given to the file's video track later is therefore a difference from the request.
    EditRequest request{.path = file.path, .video_tracks = file.video_tracks};
    // The rows address these by position: tracks[0] is the audio track and tracks[1] the subtitle.
    // The video track has no entry here, so a position is one less than the file's track index.
    request.tracks = {test_tracks::audio(1, 1, {.name = "Stereo", .flags = {.is_default = true}}),
                      test_tracks::subtitle(2, 1, {.language = "fre"})};
    // With apply_container_title on, the name without its extension is the title to write:
    // "Heat.mkv" gives "Heat", which the file already holds. apply_rename isn't turned on here, so
    // the name matters for the title alone.
    request.proposal.new_filename = "Heat.mkv";
    request.proposal.apply_container_title = true;
    return request;
}

TEST(UnchangedFile, a_file_holding_every_planned_edit_needs_no_write_and_any_difference_does) {
    const media::ProbedFile file = probed_heat();
    // Checked before the table, because the rows that expect a write prove something only if the
    // unedited pair needs none.
    EXPECT_TRUE(changes_nothing(request_for(file), file));

    // One departure from the baseline. The edit gets both sides by reference, since a difference
    // can come from the request or from the file; `changes` is the opposite of what
    // changes_nothing should return.
    struct Case {
        std::string what;
        bool changes;
        std::function<void(EditRequest&, media::ProbedFile&)> edit;
    };
    const std::vector<Case> cases{
        // The codes the page offers are the ones mkvmerge reports; the
        // terminology spelling of a code is the same language.
        {"a language in its terminology spelling", false,
         [](EditRequest& r, media::ProbedFile&) { r.tracks[1].planned_language = "fra"; }},
        {"no language planned", false,
         [](EditRequest& r, media::ProbedFile&) { r.tracks[1].planned_language.reset(); }},
        {"a pending track is not written", false,
         [](EditRequest& r, media::ProbedFile&) {
             // "Other" differs from the "Stereo" in the file, but own_edits.name isn't set, so on
             // a pending track it is a suggestion and doesn't count.
             r.tracks[0].pending = true;
             r.tracks[0].planned_name = "Other";
         }},
        // What the user set on a waiting track is written, and only that.
        {"a waiting track's own name, which it holds", false,
         [](EditRequest& r, media::ProbedFile&) {
             // The name is marked as the user's and still reads "Stereo", so writing it alters
             // nothing. The forced flag differs from the file but has no own_edits mark, and so
             // mustn't tip the answer.
             r.tracks[0].pending = true;
             r.tracks[0].own_edits.name = true;
             r.tracks[0].flags.forced = true;  // suggested only
         }},
        {"a waiting track's own name, which it lacks", true,
         [](EditRequest& r, media::ProbedFile&) {
             // The same own_edits mark as in the row above, now with a name the file doesn't hold:
             // the mark and the difference together make a write.
             r.tracks[0].pending = true;
             r.tracks[0].planned_name = "Other";
             r.tracks[0].own_edits.name = true;
         }},
        {"a waiting track's own flag, which it lacks", true,
         [](EditRequest& r, media::ProbedFile&) {
             // A flag has its value in flags.forced and the mark that the user set it in
             // own_edits.flags.forced. Both are needed here; the value alone would be a
             // suggestion.
             r.tracks[1].pending = true;
             r.tracks[1].flags.forced = true;
             r.tracks[1].own_edits.flags.forced = true;
         }},
        {"tags that disagree on a track given no language", false,
         [](EditRequest&, media::ProbedFile& f) { f.audio_tracks[0].language_ietf = "de"; }},
        {"no title asked for", false,
         [](EditRequest& r, media::ProbedFile& f) {
             // The video track's name counts only together with the title. Here neither is
             // compared, though both differ; in a later row the same name "Video" calls for a
             // write because the title is asked for.
             r.proposal.apply_container_title = false;
             f.title = "Something else";
             f.video_tracks[0].name = "Video";
         }},
        {"another name", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[0].planned_name = "Stereo mix"; }},
        {"another language", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[1].planned_language = "ger"; }},
        // mkvpropedit writes the IETF tag beside the code it is given.
        {"an IETF tag that disagrees with the code", true,
         [](EditRequest&, media::ProbedFile& f) { f.subtitle_tracks[0].language_ietf = "de"; }},
        {"no IETF tag", true, [](EditRequest&, media::ProbedFile& f) { f.subtitle_tracks[0].language_ietf.clear(); }},
        {"a code without a known IETF tag", true,
         [](EditRequest& r, media::ProbedFile& f) {
             // Both sides get the same code, and the file's tag equals it, so there is no visible
             // difference. The answer must still be a write, as the tag that would go beside this
             // code isn't known.
             r.tracks[1].planned_language = f.subtitle_tracks[0].language = "tlh";
             f.subtitle_tracks[0].language_ietf = "tlh";
         }},
        {"a flag", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[1].flags.forced = true; }},
        {"a flag taken off", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[0].flags.is_default = false; }},
        {"another title", true,
         [](EditRequest& r, media::ProbedFile&) { r.proposal.new_filename = "Heat (1995).mkv"; }},
        {"a video track name to clear", true,
         [](EditRequest&, media::ProbedFile& f) { f.video_tracks[0].name = "Video"; }},
        {"a rename", true,
         [](EditRequest& r, media::ProbedFile&) {
             // The title is switched off so that the new name can't count as a title difference.
             // What remains is the rename itself.
             r.proposal.new_filename = "Heat (1995).mkv";
             r.proposal.apply_rename = true;
             r.proposal.apply_container_title = false;
         }},
        {"another folder", true, [](EditRequest& r, media::ProbedFile&) { r.output_folder = "/library"; }},
        {"a dropped track", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[1].remove = true; }},
        {"a re-timed subtitle", true,
         [](EditRequest& r, media::ProbedFile&) {
             // The offset lives in the track held by the request, not in a planned field. std::get
             // throws if the variant holds another type, so this relies on tracks[1] being the
             // subtitle.
             std::get<media::SubtitleTrack>(r.tracks[1].track).sync_offset_ms = 500;
         }},
        {"an attached subtitle", true,
         [](EditRequest& r, media::ProbedFile&) { r.external_subtitles.push_back({.path = "/films/Heat.en.srt"}); }},
        {"the original kept", true, [](EditRequest& r, media::ProbedFile&) { r.keep_original = KeepOriginal::Yes; }},
        {"a track the file numbers otherwise", true,
         [](EditRequest&, media::ProbedFile& f) { f.subtitle_tracks[0].track_index = 3; }},
        {"not Matroska", true,
         [](EditRequest& r, media::ProbedFile& f) {
             // Both paths and the new name move together, and the name still gives the title
             // "Heat". The container is then the one thing that differs from the baseline, and
             // without track boxes an MP4 isn't reported as unchanged.
             r.path = f.path = "/films/Heat.mp4";
             r.proposal.new_filename = "Heat.mp4";
         }},
    };
    for (const auto& c : cases) {
        // Each row starts from its own copy, and the request is built before the edit runs. The
        // other order would carry an edit of the file's video tracks into the request and hide the
        // difference.
        media::ProbedFile changed = file;
        EditRequest request = request_for(changed);
        c.edit(request, changed);
        // A failed EXPECT lets the loop go on, so the row's text is printed to tell which one it
        // was.
        EXPECT_EQ(changes_nothing(request, changed), !c.changes) << c.what;
    }
}

// An MP4 file as ffprobe read it: the video, an English audio track (default)
// and an English subtitle, which the MP4 writer marks default as the first
// of its type since none is planned so. The audio track's name is in its
// box, where the probe read it.
struct Mp4File {
    media::ProbedFile probed;
    // One entry per track in file order, so a position here equals the probed track index. An
    // optional without a value means the boxes couldn't be read, which must count as a change.
    std::optional<std::vector<media::Mp4Track>> boxes;
    EditRequest request;
};

Mp4File heat_mp4() {
    Mp4File file;
    file.probed.path = "/films/Heat.mp4";
    file.probed.title = "Heat";
    file.probed.video_tracks = {test_tracks::video(0, 1)};
    media::AudioTrack audio{.track_index = 1, .audio_number = 1};
    audio.name = "Stereo";
    audio.language = "eng";
    audio.flags.is_default = true;
    media::SubtitleTrack subtitle{.track_index = 2, .subtitle_number = 1};
    subtitle.language = "eng";
    subtitle.flags.is_default = true;
    file.probed.audio_tracks = {audio};
    file.probed.subtitle_tracks = {subtitle};
    // Names are compared with the boxes as well as with the probe, so "Stereo" has to stand in
    // both. The video box has no name; giving it one calls for a write.
    file.boxes =
        std::vector<media::Mp4Track>{{.handler = "vide"}, {.handler = "soun", .name = "Stereo"}, {.handler = "sbtl"}};
    // This assignment replaces the whole request, so the tracks and the proposal have to be filled
    // in after it.
    file.request = {.path = file.probed.path, .video_tracks = file.probed.video_tracks};
    file.request.tracks = {test_tracks::audio(1, 1, {.name = "Stereo", .flags = {.is_default = true}}),
                           test_tracks::subtitle(2, 1, {.language = "eng"})};
    file.request.proposal.new_filename = "Heat.mp4";
    file.request.proposal.apply_container_title = true;
    return file;
}

TEST(UnchangedFile, an_mp4_file_the_stream_copy_would_write_as_it_is_needs_no_write) {
    {
        const Mp4File file = heat_mp4();
        EXPECT_TRUE(changes_nothing(file.request, file.probed, file.boxes));
    }
    struct Case {
        std::string what;
        bool changes;
        std::function<void(Mp4File&)> edit;
    };
    const std::vector<Case> cases{
        {"an M4V file", false,
         [](Mp4File& f) {
             // The upper-case extension must be recognised as well. Request path, probed path and
             // new name change together, or the row would test a mismatch between them.
             f.request.path = f.probed.path = "/films/Heat.M4V";
             f.request.proposal.new_filename = "Heat.M4V";
         }},
        {"a pending track without a name, left as it is", false,
         [](Mp4File& f) {
             // The forced flag differs from the file, but without an own_edits mark it stays a
             // suggestion, as in the Matroska test.
             f.request.tracks[1].pending = true;
             f.request.tracks[1].flags.forced = true;
         }},
        {"a pending track with a flag of the user's", true,
         [](Mp4File& f) {
             f.request.tracks[1].pending = true;
             f.request.tracks[1].flags.forced = true;
             f.request.tracks[1].own_edits.flags.forced = true;
         }},
        // The copy writes an unedited track's name as the probe read it.
        {"a pending track with a name", false, [](Mp4File& f) { f.request.tracks[0].pending = true; }},
        {"a subtitle planned default", false, [](Mp4File& f) { f.request.tracks[1].flags.is_default = true; }},
        {"no title asked for", false,
         [](Mp4File& f) {
             f.request.proposal.apply_container_title = false;
             f.probed.title = "Something else";
         }},
        {"the first subtitle not marked default", true,
         [](Mp4File& f) { f.probed.subtitle_tracks[0].flags.is_default = false; }},
        {"another name", true, [](Mp4File& f) { f.request.tracks[0].planned_name = "Stereo mix"; }},
        {"a name planned but not in the box", true, [](Mp4File& f) { (*f.boxes)[1].name.clear(); }},
        {"a pending track whose name the probe did not read", true,
         [](Mp4File& f) {
             // The box still says "Stereo" while the probe has no name. A copy that writes the
             // name as probed would lose it, so the file wouldn't stay as it is.
             f.request.tracks[0].pending = true;
             f.probed.audio_tracks[0].name.clear();
         }},
        {"a video track name", true, [](Mp4File& f) { (*f.boxes)[0].name = "Video"; }},
        {"another language", true, [](Mp4File& f) { f.request.tracks[1].planned_language = "fre"; }},
        {"a flag", true, [](Mp4File& f) { f.request.tracks[0].flags.commentary = true; }},
        // The MP4 writer stores no original flag.
        {"the original flag", true, [](Mp4File& f) { f.request.tracks[0].flags.original = true; }},
        {"another title", true, [](Mp4File& f) { f.request.proposal.new_filename = "Heat (1995).mp4"; }},
        {"a dropped track", true, [](Mp4File& f) { f.request.tracks[1].remove = true; }},
        {"a stream the copy leaves out", true, [](Mp4File& f) { f.boxes->push_back({.handler = "tmcd"}); }},
        {"a box of another type", true, [](Mp4File& f) { (*f.boxes)[2].handler = "soun"; }},
        {"track boxes that could not be read", true, [](Mp4File& f) { f.boxes.reset(); }},
        {"a track without an entry", true, [](Mp4File& f) { f.request.tracks.pop_back(); }},
        {"a MOV file", true,
         [](Mp4File& f) {
             // Nothing but the extension differs from the MP4 baseline, and the answer still turns
             // into a write.
             f.request.path = f.probed.path = "/films/Heat.mov";
             f.request.proposal.new_filename = "Heat.mov";
         }},
        {"the original kept", true, [](Mp4File& f) { f.request.keep_original = KeepOriginal::Yes; }},
        {"another folder", true, [](Mp4File& f) { f.request.output_folder = "/library"; }},
    };
    for (const auto& c : cases) {
        // A fresh set for each row, since an edit may pop tracks, reset the boxes or change the
        // probe.
        Mp4File file = heat_mp4();
        c.edit(file);
        EXPECT_EQ(changes_nothing(file.request, file.probed, file.boxes), !c.changes) << c.what;
    }
}

}  // namespace
}  // namespace qb::edits
