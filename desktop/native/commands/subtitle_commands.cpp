#include "desktop/native/commands/subtitle_commands.h"

#include <filesystem>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "core/classify/external_subtitle.h"
#include "core/classify/language_hints.h"
#include "core/session/track_choices.h"
#include "core/subtitles/kept_cues_writer.h"
#include "core/subtitles/normalized_text.h"
#include "core/subtitles/ocr_languages.h"
#include "core/subtitles/picture_to_text.h"
#include "core/subtitles/srt_writer.h"
#include "core/subtitles/subtitle_files.h"
#include "core/subtitles/text_formats.h"
#include "core/subtitles/track_extraction.h"
#include "core/support/file_bytes.h"
#include "core/support/file_io.h"
#include "core/support/json_describe.h"
#include "core/support/temp_file.h"
#include "core/support/text_encoding.h"
#include "core/tools/tool_lookup.h"
#include "core/utf8/utf8.h"
#include "core/write/side_files.h"
#include "desktop/native/dispatch/command_args.h"
#include "desktop/native/state/external_subtitles.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

namespace fs = std::filesystem;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

constexpr std::string_view image_track_text = "image-based subtitle tracks can't be edited as text";

// What the conversion needs of the file, copied out of the session table.
struct ConversionSource {
    media::SubtitleTrack track{};
};

std::expected<ConversionSource, std::string> conversion_source(state::AppState& state, const std::string& path,
                                                               std::int64_t track_index) {
    auto files = state.files.lock();
    session::SessionFile* file = session::find_session_file(*files, path);
    if (file == nullptr) return refuse(state::unknown_file_text);
    if (file->still_scanning) return refuse(state::still_being_read_text);
    const media::SubtitleTrack* found = media::find_subtitle_track(file->probed, track_index);
    if (found == nullptr) return refuse("no subtitle track with that index");
    if (found->is_external) return refuse("Only a track inside the file can be converted.");
    if (session::has_superseded_choice(*file, track_index)) return refuse("This track has already been replaced.");
    return ConversionSource{.track = *found};
}

// A private temporary file: deleted unless it was handed to the session.
class PrivateFile {
public:
    explicit PrivateFile(fs::path path) : m_path(std::move(path)) {}
    ~PrivateFile() {
        if (m_kept) return;
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    const fs::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept = false;
};

// A cue time the page sent: an integer that fits, else 0.
std::int64_t cue_time(const nlohmann::json& cue, std::string_view key) {
    const auto found = cue.find(key);
    if (found == cue.end()) return 0;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? 0
                   : static_cast<std::int64_t>(value);
    }
    return found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// The page's cue objects in order; anything malformed counts as 0, 0 and
// no text. Order, overlaps and reversed times are kept as sent.
std::vector<media::SubtitleCue> edited_cues(const nlohmann::json& list) {
    std::vector<media::SubtitleCue> cues;
    cues.reserve(list.size());
    for (const nlohmann::json& item : list) {
        media::SubtitleCue cue{};
        if (item.is_object()) {
            cue.start_ms = cue_time(item, "start_ms");
            cue.end_ms = cue_time(item, "end_ms");
            const auto text = item.find("text");
            if (text != item.end() && text->is_string()) cue.text = text->get<std::string>();
        }
        cues.push_back(std::move(cue));
    }
    return cues;
}

const session::ExternalSubtitle* external_record(const session::SessionFile& file, std::int64_t track_index) {
    for (const session::ExternalSubtitle& record : file.external_subtitles) {
        if (record.track_index == track_index) return &record;
    }
    return nullptr;
}

std::string write_failure(const std::string& problem) { return "could not write edited subtitle: " + problem; }

// The text a track was read from, in its own format.
struct EditSource {
    subtitles::SubtitleFormat format = subtitles::SubtitleFormat::Srt;
    std::string text{};
};

// The text at `path`, read back from `where` (the video, or the attached
// file's name). A track that has lines must find them there: an empty text
// (a tool that claimed success and wrote nothing, a file emptied since) would
// turn every kept line into plain text without a word.
std::expected<EditSource, std::string> read_edit_source(const fs::path& path, const media::SubtitleTrack& track,
                                                        const std::string& where) {
    auto bytes = support::read_file_bytes(path, subtitles::max_text_subtitle_bytes);
    if (!bytes) return std::unexpected(write_failure(where + " couldn't be read: " + bytes.error()));
    // Read in the file's own encoding (a byte-order mark, UTF-8, or the
    // legacy code page it was written in) and in the layout the track's cues
    // were read from, so that each kept cue is found as it was read.
    const std::string decoded = support::decode_text(*bytes).text;
    const auto format = subtitles::detect_subtitle_format(decoded, path.string());
    std::string text = subtitles::normalized_subtitle_text(format, decoded);
    if (!track.cues.empty() && subtitles::parse_subtitle_text(format, text).empty()) {
        return std::unexpected(write_failure("no lines of the track could be read back from " + where));
    }
    return EditSource{.format = format, .text = std::move(text)};
}

// Where the track to edit was read from, looked up with the table locked
// briefly: the same refusals, in the same order, as the save itself.
struct EditPlace {
    media::SubtitleTrack track{};
    // For an attached track: its file and what it was read from (the copy
    // of a file of the user's, else the file itself).
    std::optional<std::string> file{};
    std::optional<std::string> read_from{};
};

std::expected<EditPlace, std::string> edit_place(state::AppState& state, const std::string& path,
                                                 std::int64_t track_index) {
    auto files = state.files.lock();
    const session::SessionFile* file = session::find_session_file(*files, path);
    if (file == nullptr) return refuse(state::unknown_file_text);
    if (file->still_scanning) return refuse(state::still_scanning_text);
    const media::SubtitleTrack* found = media::find_subtitle_track(file->probed, track_index);
    if (found == nullptr) return refuse(state::no_subtitle_track_text);
    if (found->is_image_based) return refuse(image_track_text);
    EditPlace place{.track = *found};
    if (found->track_index < 0) {
        const session::ExternalSubtitle* record = external_record(*file, found->track_index);
        if (record == nullptr) return refuse("no external subtitle with that index");
        place.file = record->path;
        place.read_from = record->clean_copy.value_or(record->path);
    }
    return place;
}

// The track's own text: its attached file, or the track taken out of the
// video afresh (a tool run, so no lock may be held). Only the cues reach the
// session; the text is what keeps the track's formatting through an edit.
std::expected<EditSource, std::string> edit_source(state::AppState& state, const std::string& path,
                                                   const EditPlace& place) {
    if (place.file) return read_edit_source(*place.read_from, place.track, fs::path(*place.file).filename().string());
    auto taken_out = subtitles::extract_track_to_temp(path, place.track, support::Cancel::when([&state, &path] {
                                                          auto files = state.files.lock();
                                                          return !files->contains(path);
                                                      }));
    if (!taken_out) {
        return std::unexpected(write_failure("the track couldn't be read from the video: " + taken_out.error()));
    }
    PrivateFile extracted(*taken_out);
    return read_edit_source(extracted.path(), place.track, "the video");
}

// Rewrites the session's own file of an attached track (in the format its
// name gives) and reads it back in place of the track: same index, name,
// language and offset.
std::expected<void, std::string> rewrite_own_file(session::SessionFile& file, const session::ExternalSubtitle& record,
                                                  const media::SubtitleTrack& old, const std::string& base_name,
                                                  const std::string& text, const state::PlanSettings& plan) {
    if (auto written = support::replace_file_atomically(record.path, text, 0600); !written) {
        return std::unexpected(write_failure(written.error()));
    }
    media::SubtitleTrack fresh = classify::inspect_external_subtitle(
        record.path, old.track_index, base_name, old.language, file.probed.duration_ms, tools::tool_paths());
    fresh.sync_offset_ms = old.sync_offset_ms;
    *media::find_subtitle_track(file.probed, old.track_index) = std::move(fresh);
    session::retitle_track(file, plan.preferred_language, plan.options);
    return {};
}

// Writes the text to a new private file of its format and attaches it as
// "<base name> (edited)" in the old track's place; the old track (inside the
// video, or a file of the user's) is superseded and its file left alone.
std::expected<void, std::string> attach_edited_copy(session::SessionFile& file, const media::SubtitleTrack& old,
                                                    const std::string& base_name, const EditSource& edited,
                                                    const state::PlanSettings& plan) {
    const fs::path copy = support::secure_temp_path("." + std::string(subtitles::subtitle_format_name(edited.format)));
    if (auto written = support::write_file_bytes(copy, edited.text); !written) {
        std::error_code ignored;
        fs::remove(copy, ignored);
        return std::unexpected(write_failure(written.error()));
    }
    const std::int64_t old_index = old.track_index;
    const std::int64_t offset = old.sync_offset_ms;
    const std::int64_t added = state::add_external_subtitle(file, copy.string(), base_name + " (edited)", old.language,
                                                            plan.preferred_language, plan.options);
    if (offset != 0) {
        media::find_subtitle_track(file.probed, added)->sync_offset_ms = offset;
        session::retitle_track(file, plan.preferred_language, plan.options);
    }
    session::set_track_choice(file, old_index, session::superseded_choice, true);
    state::mark_replacement(file, added, old_index);
    session::retitle_track(file, plan.preferred_language, plan.options);
    return {};
}

}  // namespace

dispatch::Answered<SubtitleCuesReply> get_subtitle_cues_for_edit(dispatch::CommandContext& context,
                                                                 const GetSubtitleCuesForEditArgs& args) {
    state::AppState& state = context.state;
    const std::string& path = args.path;
    const std::int64_t track_index = args.track_index;

    auto files = state.files.lock();
    const session::SessionFile* file = session::find_session_file(*files, path);
    if (file == nullptr) return refuse(state::unknown_file_text);
    const media::SubtitleTrack* track = media::find_subtitle_track(file->probed, track_index);
    if (track == nullptr) return refuse(state::no_subtitle_track_text);
    if (track->is_image_based) return refuse(image_track_text);
    return SubtitleCuesReply{.cues = track->cues};
}

dispatch::Answered<TracksReply> save_edited_subtitle(dispatch::CommandContext& context,
                                                     const SaveEditedSubtitleArgs& args) {
    const nlohmann::json& cues = args.cues;
    if (!cues.is_array()) {
        return refuse(
            dispatch::invalid_args_text(context.command, "cues", support::invalid_type_message(cues, "a list")));
    }
    return write_edited_subtitle(context.state, args.path, args.track_index, cues);
}

dispatch::Answered<TracksReply> write_edited_subtitle(state::AppState& state, const std::string& path,
                                                      std::int64_t track_index, const nlohmann::json& cues) {
    if (auto queued = state::ensure_not_queued(state, path); !queued) return std::unexpected(queued.error());
    auto place = edit_place(state, path, track_index);
    if (!place) return std::unexpected(place.error());
    auto source = edit_source(state, path, *place);
    if (!source) return std::unexpected(source.error());

    auto unqueued = state::hold_unqueued(state, path);
    if (!unqueued) return std::unexpected(unqueued.error());
    const state::PlanSettings plan = state::plan_settings(state);

    // The scan's result would replace the entry and drop the edit unseen.
    auto held = state::changeable_file(state, std::move(*unqueued), path);
    if (!held) return std::unexpected(held.error());
    session::SessionFile* file = held->entry;
    const media::SubtitleTrack* found = media::find_subtitle_track(file->probed, track_index);
    if (found == nullptr) return refuse(state::no_subtitle_track_text);
    if (found->is_image_based) return refuse(image_track_text);
    const media::SubtitleTrack old = *found;
    const session::ExternalSubtitle* record = old.track_index < 0 ? external_record(*file, old.track_index) : nullptr;
    if (old.track_index < 0 && record == nullptr) return refuse("no external subtitle with that index");
    // Read from another file than the one now in the session's place.
    if (old.codec != place->track.codec || (record != nullptr && record->path != place->file)) {
        return refuse("The track changed while it was being read. Try saving again.");
    }
    const std::string base_name = old.name.empty() ? old.language : old.name;
    // Only removed lines are lost: the rest keeps its format and styling.
    const EditSource edited{.format = source->format,
                            .text = subtitles::write_kept_cues(source->format, source->text, edited_cues(cues))};

    // The session's own files it may overwrite; a file the user attached is
    // never touched.
    const std::expected<void, std::string> saved =
        record != nullptr && record->owned ? rewrite_own_file(*file, *record, old, base_name, edited.text, plan)
                                           : attach_edited_copy(*file, old, base_name, edited, plan);
    if (!saved) return std::unexpected(saved.error());
    return TracksReply{.tracks = session::session_tracks_view(*file)};
}

dispatch::Answered<std::vector<std::string>> readable_subtitle_languages(dispatch::CommandContext&) {
    return subtitles::readable_subtitle_languages(tools::tool_paths());
}

void send_convert_progress(shell::Channel& channel, std::uint64_t done, std::uint64_t total) {
    (void)channel.send_progress(support::json_value(subtitles::ConvertProgress{.done = done, .total = total}));
}

dispatch::Answered<TracksReply> add_external_subtitle_file(dispatch::CommandContext& context,
                                                           const AddExternalSubtitleFileArgs& args) {
    state::AppState& state = context.state;
    const std::string& path = args.path;
    const std::string& subtitle_path = args.subtitle_path;
    if (auto queued = state::ensure_not_queued(state, path); !queued) return std::unexpected(queued.error());

    std::error_code error;
    const fs::file_status status = fs::status(subtitle_path, error);
    if (error || !fs::exists(status) || fs::is_directory(status)) return refuse("no such file: " + subtitle_path);
    const std::string file_name = fs::path(subtitle_path).filename().string();
    const std::string name = file_name.empty() ? subtitle_path : file_name;
    // A pipe or a device would be read for ever; a text file beyond any real
    // subtitle would only fill the memory. (A VobSub pair's picture file is
    // large by nature; the pair's lookup takes plain files only.)
    if (!subtitles::find_vobsub_pair(subtitle_path)) {
        const auto size = support::regular_file_size(subtitle_path);
        if (!size && size.error() == support::not_a_regular_file_text) {
            return refuse("not a regular file: " + subtitle_path);
        }
        if (size && *size > subtitles::max_text_subtitle_bytes) {
            return refuse(name + " is larger than " + std::string(subtitles::max_text_subtitle_size_text) +
                          " \u2014 too large for a text subtitle, so it was not attached.");
        }
    }
    const std::string language = classify::language_from_filename(subtitle_path);
    auto found = edits::find_subtitle_sidecars(path);
    const state::PlanSettings plan = state::plan_settings(state);

    // Look the video up, read the file with the table free (OCR of a VobSub
    // pair takes seconds), then look again: the file may have gone or be
    // scanned afresh meanwhile.
    std::int64_t index = 0;
    std::int64_t duration_ms = 0;
    {
        auto files = state.files.lock();
        const session::SessionFile* file = session::find_session_file(*files, path);
        if (file == nullptr) return refuse(state::unknown_file_text);
        if (file->still_scanning) return refuse(state::still_scanning_text);
        index = state::next_external_track_index(*file);
        duration_ms = file->probed.duration_ms;
    }
    auto attached = state::read_attached_subtitle(subtitle_path, index, name, language, duration_ms, false);
    if (!attached) return std::unexpected(attached.error() + ", so it was not attached.");

    // Queued meanwhile: its job was frozen without this subtitle.
    auto file = state::changeable_file(state, path);
    if (!file) {
        state::discard_attached_subtitle(*attached);
        return std::unexpected(file.error());
    }
    state::append_attached_subtitle(**file, std::move(*attached), plan.preferred_language, plan.options);
    // An attached side file is written in, and no longer carried beside.
    return TracksReply{.tracks = session::session_tracks_view(**file),
                       .side_files = write::carried_side_files(**file, std::move(found))};
}

dispatch::Answered<ConvertedTrackReply> convert_subtitle_to_text(dispatch::CommandContext& context,
                                                                 const ConvertSubtitleToTextArgs& args) {
    state::AppState& state = context.state;
    const std::string& path = args.path;
    const std::int64_t track_index = args.track_index;
    const std::shared_ptr<shell::Channel>& channel = args.on_progress;
    if (auto queued = state::ensure_not_queued(state, path); !queued) return std::unexpected(queued.error());

    auto source = conversion_source(state, path, track_index);
    if (!source) return std::unexpected(source.error());

    const auto cues = subtitles::picture_track_to_text(
        path, source->track, tools::tool_paths(), support::Cancel::when([&state, &path] {
            auto files = state.files.lock();
            return !files->contains(path);
        }),
        [&channel](subtitles::ConvertProgress progress) {
            if (channel) send_convert_progress(*channel, progress.done, progress.total);
        });
    if (!cues) return std::unexpected(cues.error());
    if (cues->empty()) return refuse("No text could be read from this track.");

    PrivateFile srt(support::secure_temp_path(".srt"));
    if (auto written = support::write_file_bytes(srt.path(), subtitles::write_srt(*cues)); !written) {
        return refuse("could not write the text subtitles: " + written.error());
    }
    auto unqueued = state::hold_unqueued(state, path);
    if (!unqueued) return std::unexpected(unqueued.error());
    const state::PlanSettings plan = state::plan_settings(state);

    // Scanned afresh meanwhile: the scan's result would drop the new track.
    auto held = state::changeable_file(state, std::move(*unqueued), path,
                                       {.unknown = "The file was removed while its subtitles were being read.",
                                        .scanning = state::still_being_read_text});
    if (!held) return std::unexpected(held.error());
    session::SessionFile* file = held->entry;
    if (session::has_superseded_choice(*file, track_index)) return refuse("This track has already been replaced.");
    const std::int64_t new_index = state::replace_with_converted_track(*file, source->track, srt.path().string(),
                                                                       plan.preferred_language, plan.options);
    srt.keep();
    return ConvertedTrackReply{
        .lines = cues->size(), .track_index = new_index, .tracks = session::session_tracks_view(*file)};
}

}  // namespace qb::commands
