// Whether a header edit in place would leave a file as its probe read it.

#include <functional>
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
    media::ProbedFile file;
    file.path = "/films/Heat.mkv";
    file.title = "Heat";
    file.video_tracks = {test_tracks::video(0, 1)};
    media::AudioTrack audio{.track_index = 1, .audio_number = 1};
    audio.language = "eng";
    audio.name = "Stereo";
    audio.is_default = true;
    media::SubtitleTrack subtitle{.track_index = 2, .subtitle_number = 1};
    subtitle.language = "fre";
    file.audio_tracks = {audio};
    file.subtitle_tracks = {subtitle};
    return file;
}

// The request that writes exactly what the file holds.
EditRequest request_for(const media::ProbedFile& file) {
    EditRequest request{.path = file.path, .video_tracks = file.video_tracks};
    request.tracks = {test_tracks::audio(1, 1, {.name = "Stereo", .flags = {.is_default = true}}),
                      test_tracks::subtitle(2, 1, {.language = "fre"})};
    request.proposal.new_filename = "Heat.mkv";
    request.proposal.apply_container_title = true;
    return request;
}

TEST(UnchangedFile, a_file_holding_every_planned_edit_needs_no_write_and_any_difference_does) {
    const media::ProbedFile file = probed_heat();
    EXPECT_TRUE(changes_nothing(request_for(file), file));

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
             r.tracks[0].pending = true;
             r.tracks[0].planned_name = "Other";
         }},
        {"no title asked for", false,
         [](EditRequest& r, media::ProbedFile& f) {
             r.proposal.apply_container_title = false;
             f.title = "Something else";
             f.video_tracks[0].name = "Video";
         }},
        {"another name", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[0].planned_name = "Stereo mix"; }},
        {"another language", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[1].planned_language = "ger"; }},
        {"a flag", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[1].flags.forced = true; }},
        {"a flag taken off", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[0].flags.is_default = false; }},
        {"another title", true,
         [](EditRequest& r, media::ProbedFile&) { r.proposal.new_filename = "Heat (1995).mkv"; }},
        {"a video track name to clear", true,
         [](EditRequest&, media::ProbedFile& f) { f.video_tracks[0].name = "Video"; }},
        {"a rename", true,
         [](EditRequest& r, media::ProbedFile&) {
             r.proposal.new_filename = "Heat (1995).mkv";
             r.proposal.apply_rename = true;
             r.proposal.apply_container_title = false;
         }},
        {"another folder", true, [](EditRequest& r, media::ProbedFile&) { r.output_folder = "/library"; }},
        {"a dropped track", true, [](EditRequest& r, media::ProbedFile&) { r.tracks[1].remove = true; }},
        {"a re-timed subtitle", true,
         [](EditRequest& r, media::ProbedFile&) {
             std::get<media::SubtitleTrack>(r.tracks[1].track).sync_offset_ms = 500;
         }},
        {"an attached subtitle", true,
         [](EditRequest& r, media::ProbedFile&) { r.external_subtitles.push_back({.path = "/films/Heat.en.srt"}); }},
        {"the original kept", true, [](EditRequest& r, media::ProbedFile&) { r.keep_original = KeepOriginal::Yes; }},
        {"a track the file numbers otherwise", true,
         [](EditRequest&, media::ProbedFile& f) { f.subtitle_tracks[0].track_index = 3; }},
        {"not Matroska", true,
         [](EditRequest& r, media::ProbedFile& f) {
             r.path = f.path = "/films/Heat.mp4";
             r.proposal.new_filename = "Heat.mp4";
         }},
    };
    for (const auto& c : cases) {
        media::ProbedFile changed = file;
        EditRequest request = request_for(changed);
        c.edit(request, changed);
        EXPECT_EQ(changes_nothing(request, changed), !c.changes) << c.what;
    }
}

}  // namespace
}  // namespace qb::edits
