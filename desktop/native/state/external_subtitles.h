#pragma once
// Subtitle files attached to a scanned video: a file the user picks, or the
// text of a converted picture track. An attached track is appended to the
// file's subtitle tracks with a negative track_index, and an
// ExternalSubtitle record beside it says where its file lies.
//
// Reading a file (OCR of a VobSub pair included) needs no lock and is kept
// apart from the change, which works on an entry of the locked `files`
// table.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/media/track_plan.h"
#include "core/session/session_file.h"
#include "desktop/native/state/app_state.h"

namespace qb::state {

// After a write that replaced the source (an apply or a queued write): the
// attached files are in the video now, and its subtitles carry their offsets
// in their timing, so the entry drops both. An absent entry is left alone.
// The session's own files it dropped go as release_owned_subtitles says.
// Takes the files lock; call it with no lock held.
void reset_written_entry(AppState& state, const std::string& path);

// Deletes those of `candidates` that are the session's own files (owned) and
// that no session entry and no queued job attaches any more; a file the user
// attached is never deleted, and one a job still needs stays until its job
// has ended. Failures are ignored. Takes the queue lock, then `files`; call
// it with no lock held.
void release_owned_subtitles(AppState& state, const std::vector<session::ExternalSubtitle>& candidates);

// An attached file read as a track, ready to be appended.
struct AttachedSubtitle {
    media::SubtitleTrack track{};
    session::ExternalSubtitle record{};
};

// -1 minus the number of the file's subtitle tracks with a negative index.
std::int64_t next_external_track_index(const session::SessionFile& file);

// Reads the file as the attached track `track_index` (read_external_subtitle
// with the tools found now). The record keeps the .idx of a VobSub pair, the
// name, and the given language, or the track's own when "und" was given. A
// file of the user's (not `owned`) that can't be read, or that holds no cue
// and is no picture file (a .sup, a VobSub pair), is refused with the reason
// for the page ("could not read {name}: …", "{name} holds no subtitle in a
// format QuillBarrow reads (SRT, WebVTT or ASS)"), which the caller ends
// with what it did instead; a text file gets a clean copy of what was read
// (a private temporary file, the record's clean_copy), which the writers
// and the editor read in its place. The session's own files are never
// refused. Needs no lock.
std::expected<AttachedSubtitle, std::string> read_attached_subtitle(const std::string& path, std::int64_t track_index,
                                                                    const std::string& name,
                                                                    const std::string& language,
                                                                    std::int64_t duration_ms, bool owned);

// Deletes what reading the file made (its clean copy), for an attachment
// that is given up.
void discard_attached_subtitle(const AttachedSubtitle& attached);

// Appends the track and its record (both renumbered to the file's next
// index, should another attachment have come first) and plans the file
// again with every choice laid over it. Returns the track's index.
std::int64_t append_attached_subtitle(session::SessionFile& file, AttachedSubtitle attached,
                                      std::string_view preferred_language, const media::TrackPlanOptions& options);

// Both steps at once, on the locked entry, for a file of the session's own
// (owned SRT text it wrote: quick to read, never refused).
std::int64_t add_external_subtitle(session::SessionFile& file, const std::string& path, const std::string& name,
                                   const std::string& language, std::string_view preferred_language,
                                   const media::TrackPlanOptions& options);

// Notes on the record of the attached track `track_index` that it stands in
// for the track `replaced`, which the caller marks superseded.
void mark_replacement(session::SessionFile& file, std::int64_t track_index, std::int64_t replaced);

// Puts the SRT text of a converted picture track into the session in the
// picture track's place: the new track (owned by the session) takes the
// picture track's name, language, timing offset, kind and choices; the
// picture track gets the "superseded" choice; converted_from maps the new
// index to the picture track's. Returns the new index.
std::int64_t replace_with_converted_track(session::SessionFile& file, const media::SubtitleTrack& picture,
                                          const std::string& srt_path, std::string_view preferred_language,
                                          const media::TrackPlanOptions& options);

}  // namespace qb::state
