#include "desktop/native/commands/track_scan_commands.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "core/classify/track_analysis.h"
#include "core/metadata/credits.h"
#include "core/metadata/metadata_provider.h"
#include "core/session/track_choices.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/state/external_subtitles.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

namespace fs = std::filesystem;

// The records of attached files read afresh (with the clean copy the new
// reading made, if any), each to take the place of its track's record.
using FreshRecords = std::vector<session::ExternalSubtitle>;

// Reads some of a file's tracks into `probed` (and `fresh`): how many it
// read, or the error that leaves the entry as it was.
using TrackReading = std::function<std::expected<std::size_t, std::string>(
    const session::SessionFile& entry, media::ProbedFile& probed, FreshRecords& fresh, const tools::ToolPaths& tools,
    media::CreditsSource& credits)>;

constexpr std::string_view removed_meanwhile_text = "The file was removed while its subtitles were being read.";
constexpr std::string_view changed_meanwhile_text =
    "The file's tracks changed while they were being read \u2014 read them again.";

bool unchanged(const session::SessionFile& now, const session::SessionFile& before) {
    if (now.external_subtitles != before.external_subtitles) return false;
    if (now.probed == before.probed) return true;
    // A confidence that is not a number never equals itself; the page's view
    // of the tracks writes it as null.
    return nlohmann::json(session::session_tracks_view(now)) == nlohmann::json(session::session_tracks_view(before));
}

// What both commands share: the refusals, in order (a queued file, a file
// not in the table, a file still scanning), then the reading with the table
// free (mkvextract and Tesseract take as long as the track does, and every
// other command on the file table would wait meanwhile), then, the queue and
// the table locked again (a file queued meanwhile is refused), a new plan with every choice laid over it. A file
// removed, scanned afresh or changed while it was read keeps its entry as it is.
dispatch::Answered<ScannedTracksReply> read_tracks(dispatch::CommandContext& context, const std::string& path,
                                                   const TrackReading& reading) {
    if (auto queued = state::ensure_not_queued(context.state, path); !queued) {
        return std::unexpected(queued.error());
    }
    const auto snapshot = state::plan_settings(context.state);
    const auto tools = tools::tool_paths();

    session::SessionFile before;
    {
        auto files = context.state.files.lock();
        const session::SessionFile* entry = session::find_session_file(*files, path);
        if (entry == nullptr) return std::unexpected(std::string(state::unknown_file_text));
        // The scan's final result would replace the entry and drop this reading.
        if (entry->still_scanning) return std::unexpected(std::string(state::still_scanning_text));
        before = *entry;
    }

    // Credits come from the service the file's title candidates came from.
    const auto provider = metadata::provider_for_service(before.rename.provider, snapshot.settings);
    auto credits = metadata::make_credits_lookup(before.rename, provider);

    // Read into a copy: the entry changes only once the reading is complete.
    media::ProbedFile probed = before.probed;
    FreshRecords fresh;
    // The copies a reading made and the entry didn't take.
    const auto drop_fresh_copies = [&fresh] {
        for (const auto& record : fresh) {
            std::error_code ignored;
            if (record.clean_copy) fs::remove(*record.clean_copy, ignored);
        }
    };
    auto scanned = reading(before, probed, fresh, tools, credits);
    if (!scanned) {
        drop_fresh_copies();
        return std::unexpected(scanned.error());
    }
    ScannedTracksReply reply{.scanned = *scanned};

    // The clean copies the fresh records stand in place of.
    std::vector<session::ExternalSubtitle> replaced;
    {
        // Queued meanwhile: its job was frozen without this reading.
        auto held = state::changeable_file(context.state, path, {.unknown = removed_meanwhile_text});
        // Another change made meanwhile (a verdict, an offset, an attached
        // file, another reading) would be lost under this one.
        if (held && !unchanged(*held->entry, before)) held = std::unexpected(std::string(changed_meanwhile_text));
        if (!held) {
            drop_fresh_copies();
            return std::unexpected(held.error());
        }
        session::SessionFile* entry = held->entry;
        entry->probed = std::move(probed);
        for (auto& record : fresh) {
            auto old = std::ranges::find(entry->external_subtitles, record.track_index,
                                         &session::ExternalSubtitle::track_index);
            if (old->clean_copy) replaced.push_back({.clean_copy = old->clean_copy});
            *old = std::move(record);
        }
        session::retitle_track(*entry, snapshot.preferred_language, snapshot.options);
        reply.tracks = session::session_tracks_view(*entry);
    }
    state::release_owned_subtitles(context.state, replaced);
    return reply;
}

// Reads an attached subtitle file again as the track it became, keeping
// what the session gave the track (its name, language and timing offset),
// and with it the clean copy to write in its place: the file may have
// changed since it was attached. Attached tracks take no part in comparing
// the video's own tracks, so nothing else is read. A file of the user's
// that can't be read or holds no cue any more leaves the track as it was.
std::expected<void, std::string> reread_attached_track(const session::SessionFile& entry, media::ProbedFile& probed,
                                                       FreshRecords& fresh_records, std::int64_t track_index) {
    auto record = std::ranges::find(entry.external_subtitles, track_index, &session::ExternalSubtitle::track_index);
    media::SubtitleTrack* track = media::find_subtitle_track(probed, track_index);
    if (record == entry.external_subtitles.end() || track == nullptr) {
        return std::unexpected(std::string(state::no_subtitle_track_text));
    }
    auto fresh = state::read_attached_subtitle(record->path, track_index, record->name, track->language,
                                               probed.duration_ms, record->owned);
    if (!fresh) return std::unexpected(fresh.error() + ", so the track was left as it was.");
    fresh->track.name = track->name;
    fresh->track.subtitle_number = track->subtitle_number;
    fresh->track.sync_offset_ms = track->sync_offset_ms;
    *track = std::move(fresh->track);
    session::ExternalSubtitle kept = *record;
    kept.clean_copy = std::move(fresh->record.clean_copy);
    fresh_records.push_back(std::move(kept));
    return {};
}

}  // namespace

dispatch::Answered<ScannedTracksReply> scan_file_tracks(dispatch::CommandContext& context,
                                                        const dispatch::PathArgs& args) {
    return read_tracks(
        context, args.path,
        [](const session::SessionFile&, media::ProbedFile& probed, FreshRecords&, const tools::ToolPaths& tools,
           media::CreditsSource& credits) -> std::expected<std::size_t, std::string> {
            return classify::read_unscanned_subtitles(probed, tools, credits);
        });
}

dispatch::Answered<TracksReply> scan_subtitle_track(dispatch::CommandContext& context,
                                                    const ScanSubtitleTrackArgs& args) {
    const std::int64_t track_index = args.track_index;
    auto read =
        read_tracks(context, args.path,
                    [track_index](const session::SessionFile& entry, media::ProbedFile& probed, FreshRecords& fresh,
                                  const tools::ToolPaths& tools,
                                  media::CreditsSource& credits) -> std::expected<std::size_t, std::string> {
                        // An attached track is not in the video: it is read from its own file.
                        if (track_index < 0) {
                            if (auto reread = reread_attached_track(entry, probed, fresh, track_index); !reread) {
                                return std::unexpected(reread.error());
                            }
                            return 1;
                        }
                        if (!classify::rescan_subtitle_track(probed, track_index, tools, credits)) {
                            return std::unexpected(std::string(state::no_subtitle_track_text));
                        }
                        return 1;
                    });
    if (!read) return std::unexpected(std::move(read.error()));
    return TracksReply{.tracks = std::move(read->tracks)};
}

}  // namespace qb::commands
