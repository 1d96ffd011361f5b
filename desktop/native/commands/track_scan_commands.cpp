#include "desktop/native/commands/track_scan_commands.h"

#include <algorithm>
#include <functional>

#include "core/classify/external_subtitle.h"
#include "core/classify/track_analysis.h"
#include "core/metadata/credits.h"
#include "core/metadata/metadata_provider.h"
#include "core/session/track_choices.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/state/track_command_checks.h"

namespace qb::commands {

namespace {

// Reads some of a file's tracks into `probed`: the reply's members besides
// "tracks", or the error that leaves the entry as it was.
using TrackReading = std::function<std::expected<nlohmann::json, std::string>(
    const session::SessionFile& entry, media::ProbedFile& probed, const tools::ToolPaths& tools,
    media::CreditsSource& credits)>;

constexpr std::string_view removed_meanwhile_text = "The file was removed while its subtitles were being read.";
constexpr std::string_view changed_meanwhile_text =
    "The file's tracks changed while they were being read \u2014 read them again.";

bool unchanged(const session::SessionFile& now, const session::SessionFile& before) {
    if (now.external_subtitles != before.external_subtitles) return false;
    if (now.probed == before.probed) return true;
    // A confidence that is not a number never equals itself; the page's view
    // of the tracks writes it as null.
    return session::session_tracks_view(now) == session::session_tracks_view(before);
}

// What both commands share: the refusals, in order (a queued file, a file
// not in the table, a file still scanning), then the reading with the table
// free (mkvextract and Tesseract take as long as the track does, and every
// other command on the file table would wait meanwhile), then, the queue and
// the table locked again (a file queued meanwhile is refused), a new plan with every choice laid over it. A file
// removed, scanned afresh or changed while it was read keeps its entry as it is.
dispatch::CommandResult read_tracks(dispatch::CommandContext& context, const TrackReading& reading) {
    const std::string& path = context.args.text("path");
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
    auto reply = reading(before, probed, tools, credits);
    if (!reply) return std::unexpected(reply.error());

    // Queued meanwhile: its job was frozen without this reading.
    auto held = state::changeable_file(context.state, path, {.unknown = removed_meanwhile_text});
    if (!held) return std::unexpected(held.error());
    session::SessionFile* entry = held->entry;
    // Another change made meanwhile (a verdict, an offset, an attached file,
    // another reading) would be lost under this one.
    if (!unchanged(*entry, before)) return std::unexpected(std::string(changed_meanwhile_text));
    entry->probed = std::move(probed);
    session::retitle_track(*entry, snapshot.preferred_language, snapshot.options);
    (*reply)["tracks"] = session::session_tracks_view(*entry);
    return std::move(*reply);
}

// Reads an attached subtitle file again as the track it became, keeping
// what the session gave the track (its name, language and timing offset).
// Attached tracks take no part in comparing the video's own tracks, so
// nothing else is read. False when the file has no such attached track.
bool reread_attached_track(const session::SessionFile& entry, media::ProbedFile& probed, std::int64_t track_index,
                           const tools::ToolPaths& tools) {
    auto record = std::ranges::find(entry.external_subtitles, track_index, &session::ExternalSubtitle::track_index);
    media::SubtitleTrack* track = media::find_subtitle_track(probed, track_index);
    if (record == entry.external_subtitles.end() || track == nullptr) return false;
    auto fresh = classify::inspect_external_subtitle(record->path, track_index, track->name, track->language,
                                                     probed.duration_ms, tools);
    fresh.subtitle_number = track->subtitle_number;
    fresh.sync_offset_ms = track->sync_offset_ms;
    *track = std::move(fresh);
    return true;
}

}  // namespace

dispatch::CommandResult scan_file_tracks(dispatch::CommandContext& context) {
    return read_tracks(context,
                       [](const session::SessionFile&, media::ProbedFile& probed, const tools::ToolPaths& tools,
                          media::CreditsSource& credits) -> std::expected<nlohmann::json, std::string> {
                           const auto scanned = classify::read_unscanned_subtitles(probed, tools, credits);
                           return nlohmann::json{{"scanned", scanned}};
                       });
}

dispatch::CommandResult scan_subtitle_track(dispatch::CommandContext& context) {
    const std::int64_t track_index = context.args.signed_integer("trackIndex");
    return read_tracks(
        context,
        [track_index](const session::SessionFile& entry, media::ProbedFile& probed, const tools::ToolPaths& tools,
                      media::CreditsSource& credits) -> std::expected<nlohmann::json, std::string> {
            // An attached track is not in the video: it is read from its own file.
            if (track_index < 0) {
                if (!reread_attached_track(entry, probed, track_index, tools)) {
                    return std::unexpected(std::string(state::no_subtitle_track_text));
                }
                return nlohmann::json::object();
            }
            if (!classify::rescan_subtitle_track(probed, track_index, tools, credits)) {
                return std::unexpected(std::string(state::no_subtitle_track_text));
            }
            return nlohmann::json::object();
        });
}

}  // namespace qb::commands
