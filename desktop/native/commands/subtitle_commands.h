#pragma once
// Commands about subtitle tracks: the readable OCR languages, attaching a
// subtitle file to a scanned video, and converting a picture track to text.

#include <cstdint>
#include <memory>

#include "desktop/native/dispatch/dispatcher.h"
#include "desktop/native/shell/call.h"

namespace qb::commands {

// The track languages Tesseract can read here, with the data files' own
// names; built afresh at every call.
dispatch::CommandResult readable_subtitle_languages(dispatch::CommandContext& context);

// add_external_subtitle_file(path, subtitlePath): attaches the file to the
// scanned video as a subtitle track (name: the file name; language: from the
// file name) and answers {"tracks"}. The file is read (OCR of a VobSub pair
// included) without holding the session table.
dispatch::CommandResult add_external_subtitle_file(dispatch::CommandContext& context);

// convert_subtitle_to_text(path, trackIndex, onProgress): reads every
// picture of the track into an SRT file of the session's own, attached in
// the picture track's place, and answers {"lines", "track_index", "tracks"}.
// Progress goes to the channel as {"done", "total"}. Removing the file from
// the session stops the conversion ("Stopped."). The SRT file is deleted
// when the conversion is refused after it was written.
dispatch::CommandResult convert_subtitle_to_text(dispatch::CommandContext& context);

// Sends {"done", "total"} on the channel; a failed send is ignored.
void send_convert_progress(shell::Channel& channel, std::uint64_t done, std::uint64_t total);

}  // namespace qb::commands
