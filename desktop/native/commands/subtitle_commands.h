#pragma once
// Commands about subtitle tracks: the readable OCR languages, attaching a
// subtitle file to a scanned video, converting a picture track to text, and
// editing a text track's cues.

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "core/media/subtitle_cue.h"
#include "core/session/track_choices.h"
#include "desktop/native/commands/track_replies.h"
#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/shell/call.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

// The track languages Tesseract can read here, with the data files' own
// names; built afresh at every call.
dispatch::Answered<std::vector<std::string>> readable_subtitle_languages(dispatch::CommandContext& context);

struct AddExternalSubtitleFileArgs {
    std::string path;
    std::string subtitle_path;
};

// add_external_subtitle_file(path, subtitlePath): attaches the file to the
// scanned video as a subtitle track (name: the file name; language: from the
// file name) and answers the tracks and the side files now carried. The file
// is read (OCR of a VobSub pair included) without holding the session table.
dispatch::Answered<TracksReply> add_external_subtitle_file(dispatch::CommandContext& context,
                                                           const AddExternalSubtitleFileArgs& args);

struct ConvertSubtitleToTextArgs {
    std::string path;
    std::int64_t track_index = 0;
    std::shared_ptr<shell::Channel> on_progress;
};

// A picture track read into text: how many lines it gave, the index of the
// text track that took its place, and the file's tracks.
struct ConvertedTrackReply {
    std::size_t lines = 0;
    std::int64_t track_index = 0;
    std::vector<session::SessionTrackView> tracks;
};

constexpr auto json_keys(std::type_identity<ConvertedTrackReply>) {
    using support::key;
    using R = ConvertedTrackReply;
    return support::json_record<R>("ConvertedTrackReply", key("lines", &R::lines), key("track_index", &R::track_index),
                                   key("tracks", &R::tracks));
}

// convert_subtitle_to_text(path, trackIndex, onProgress): reads every
// picture of the track into an SRT file of the session's own, attached in
// the picture track's place. Progress goes to the channel. Removing the file
// from the session stops the conversion ("Stopped."). The SRT file is
// deleted when the conversion is refused after it was written.
dispatch::Answered<ConvertedTrackReply> convert_subtitle_to_text(dispatch::CommandContext& context,
                                                                 const ConvertSubtitleToTextArgs& args);

struct GetSubtitleCuesForEditArgs {
    std::string path;
    std::int64_t track_index = 0;
};

struct SubtitleCuesReply {
    std::vector<media::SubtitleCue> cues;
};

constexpr auto json_keys(std::type_identity<SubtitleCuesReply>) {
    return support::json_record<SubtitleCuesReply>("SubtitleCuesReply", support::key("cues", &SubtitleCuesReply::cues));
}

// get_subtitle_cues_for_edit(path, trackIndex): the text track's cues as
// stored (the timing offset not applied). A picture track is refused.
dispatch::Answered<SubtitleCuesReply> get_subtitle_cues_for_edit(dispatch::CommandContext& context,
                                                                 const GetSubtitleCuesForEditArgs& args);

struct SaveEditedSubtitleArgs {
    std::string path;
    std::int64_t track_index = 0;
    nlohmann::json cues;
};

// save_edited_subtitle(path, trackIndex, cues): makes the edited cue list the
// track's contents and answers the tracks. Neither the video nor a subtitle
// file the user attached is ever written: their track is superseded by a new
// private SRT file attached as "<name> (edited)" with the old language and
// timing offset. Only a file the session made itself (an earlier edit, a
// converted picture track) is rewritten in place, keeping its track.
dispatch::Answered<TracksReply> save_edited_subtitle(dispatch::CommandContext& context,
                                                     const SaveEditedSubtitleArgs& args);

// The body of save_edited_subtitle; `cues` must be a list.
dispatch::Answered<TracksReply> write_edited_subtitle(state::AppState& state, const std::string& path,
                                                      std::int64_t track_index, const nlohmann::json& cues);

// Sends a ConvertProgress on the channel; a failed send is ignored.
void send_convert_progress(shell::Channel& channel, std::uint64_t done, std::uint64_t total);

}  // namespace qb::commands
