/*
 * Judges a freshly written file by its size and headers, and gives back a sentence for the user
 * when it falls short or nothing when it passes. planned_output works out the expectation from the
 * request and the sizes on disk; check_written_output picks a container from the planned name,
 * lets read_found read its headers and compares the result with that expectation.
 * check_header_edits is a separate path for header edits, which compares track entries and the
 * title with the request instead of counting tracks. No state is kept between calls.
 */
#include "core/edits/output_check.h"

#include <sys/stat.h>

#include <algorithm>

#include "core/edits/edit_command_lines.h"
#include "core/media/clock_text.h"
#include "core/media/container_heads.h"
#include "core/media/languages.h"
#include "core/media/matroska_layout.h"
#include "core/media/mp4_tracks.h"
#include "core/media/probe_readers.h"
#include "core/support/unicode_case.h"

namespace qb::edits {

namespace fs = std::filesystem;

namespace {

enum class OutputContainer { Matroska, Mp4, Avi, TransportStream, Other };

// Goes by the planned name, because the written file may still carry a reserved name or be reached
// through a descriptor link. The case is folded first, so "Film.MKV" is Matroska too.
OutputContainer container_named(const fs::path& named) {
    const std::string extension = support::to_ascii_lower(named.extension().string());
    if (extension == ".mkv" || extension == ".mka" || extension == ".mks" || extension == ".webm") {
        return OutputContainer::Matroska;
    }
    if (extension == ".mp4" || extension == ".m4v" || extension == ".mov" || extension == ".m4a") {
        return OutputContainer::Mp4;
    }
    if (extension == ".avi") return OutputContainer::Avi;
    if (extension == ".ts") return OutputContainer::TransportStream;
    return OutputContainer::Other;
}

// The switch has no default, so that a compiler can warn here when a container is added; the last
// return covers a value outside the enum.
std::string_view container_text(OutputContainer container) {
    switch (container) {
    case OutputContainer::Matroska: return "Matroska";
    case OutputContainer::Mp4: return "MP4";
    case OutputContainer::Avi: return "AVI";
    case OutputContainer::TransportStream: return "a transport stream";
    case OutputContainer::Other: return "video";
    }
    return "video";
}

// What the written file holds, read from its headers.
struct Found {
    std::size_t tracks = 0;
    // None when the container does not say.
    std::optional<std::int64_t> duration_ms{};
};

// The sentences, all decided here.
std::string reported_success(std::string_view tool) {
    // Ends in a space, so that each caller appends its verb phrase directly; original_kept then
    // closes the sentence with its full stop.
    return std::string(tool) + " reported success, but the file it wrote ";
}
constexpr std::string_view original_kept = ", so the original was kept.";

std::string empty_text(std::string_view tool) {
    return reported_success(tool) + "is empty" + std::string(original_kept);
}

// An empty reason leaves the parentheses out. With one, the text reads "mkvmerge reported success,
// but the file it wrote can't be read as Matroska (it holds no Cluster), so the original was
// kept."
std::string unreadable_text(std::string_view tool, OutputContainer container, std::string_view reason) {
    std::string text = reported_success(tool) + "can't be read as " + std::string(container_text(container));
    if (!reason.empty()) text += " (" + std::string(reason) + ")";
    return text + std::string(original_kept);
}

std::string lacks_tracks_text(std::string_view tool, std::size_t found, std::size_t planned) {
    return reported_success(tool) + "holds " + std::to_string(found) + " of the " + std::to_string(planned) +
           " planned tracks" + std::string(original_kept);
}

std::string too_short_text(std::string_view tool, std::int64_t found, std::int64_t planned) {
    return reported_success(tool) + "lasts " + media::clock_text(found) + " of the planned " +
           media::clock_text(planned) + std::string(original_kept);
}

std::string too_large_text(std::string_view tool, std::uint64_t found, std::uint64_t largest) {
    // Rounds up to whole MiB: 1 byte shows as 1 MiB and 1,048,577 bytes as 2 MiB.
    const auto mebibytes = [](std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MiB"; };
    return reported_success(tool) + "holds " + mebibytes(found) + ", far more than the at most " + mebibytes(largest) +
           " it could" + std::string(original_kept);
}

std::string unedited_text(std::string_view tool) {
    return reported_success(tool) + "does not hold the planned track names, languages and flags" +
           std::string(original_kept);
}

// The `number`th track (from 1) of `type` among the entries, or null.
const media::MatroskaTrack* entry_of(const std::vector<media::MatroskaTrack>& entries, std::uint64_t type,
                                     std::uint32_t number) {
    std::uint32_t seen = 0;
    for (const auto& entry : entries) {
        // The count moves only when the type matches, so tracks of other types in between don't
        // shift it: in video, audio, subtitle, audio, the second audio track is the fourth entry.
        // The pointer leads into `entries` and lives no longer than they do.
        if (entry.type == type && ++seen == number) return &entry;
    }
    return nullptr;
}

// Whether the entry holds the edit's name, flags and planned language.
bool holds_planned(const media::MatroskaTrack& entry, const media::TrackAnalysis& edit) {
    if (entry.name != edit.planned_name || entry.flags != edit.flags) return false;
    // Without a planned language there is nothing to compare, and whatever language the file holds
    // is accepted.
    if (!edit.planned_language || edit.planned_language->empty()) return true;
    // The tool writes the ISO code and the IETF tag: either will do.
    const std::string planned = media::normalize_probed_language(*edit.planned_language);
    // Planned and found values pass through the same normaliser, so that different spellings of
    // one language can match. The last comparison goes the other way: it turns the planned code
    // into a tag and takes the file's tag as it stands.
    return planned == media::normalize_probed_language(entry.language) ||
           planned == media::normalize_probed_language(entry.language_ietf) ||
           media::ietf_language_tag(planned) == entry.language_ietf;
}

std::expected<media::MatroskaLayout, std::string> layout_of(const fs::path& written,
                                                            const std::optional<media::KnownClusters>& known) {
    return known ? media::read_matroska_layout(written, *known) : media::read_matroska_layout(written);
}

// Brings the four header readers to one shape. The error text ends up inside the parentheses of
// unreadable_text, so it must read as a short reason or be empty.
std::expected<Found, std::string> read_found(const fs::path& written, OutputContainer container,
                                             const std::optional<media::KnownClusters>& known) {
    switch (container) {
    case OutputContainer::Matroska: {
        const auto layout = layout_of(written, known);
        if (!layout) return std::unexpected(layout.error());
        if (!layout->tracks) return std::unexpected(std::string("it holds no Tracks"));
        // Tracks and length come from the headers, so a file cut off before its first Cluster
        // could still show the right numbers; requiring a Cluster catches it.
        if (!layout->first_cluster) return std::unexpected(std::string("it holds no Cluster"));
        return Found{.tracks = static_cast<std::size_t>(layout->track_entries), .duration_ms = layout->duration_ms()};
    }
    case OutputContainer::Mp4: {
        const auto movie = media::read_mp4_movie(written);
        if (!movie) return std::unexpected(std::string());
        // A track whose handler maps to no stream type is left out, so that an extra one can't
        // make up for a planned track that is missing.
        const auto counted = std::ranges::count_if(
            movie->tracks, [](const media::Mp4Track& track) { return !media::mp4_stream_type(track.handler).empty(); });
        return Found{.tracks = static_cast<std::size_t>(counted), .duration_ms = movie->duration_ms};
    }
    case OutputContainer::Avi: {
        const auto heads = media::read_avi_heads(written);
        if (!heads) return std::unexpected(heads.error());
        return Found{.tracks = heads->streams, .duration_ms = heads->duration_ms};
    }
    case OutputContainer::TransportStream: {
        const auto streams = media::read_transport_stream_streams(written);
        if (!streams) return std::unexpected(streams.error());
        // The length stays unset here, which makes check_written_output skip its length comparison
        // for transport streams.
        return Found{.tracks = *streams};
    }
    // check_written_output returns before it asks about this container; the case keeps the switch
    // complete.
    case OutputContainer::Other: break;
    }
    return std::unexpected(std::string());
}

}  // namespace

std::optional<std::int64_t> planned_length_ms(std::int64_t source_ms,
                                              const std::vector<media::VideoTrack>& video_tracks,
                                              const std::vector<media::TrackAnalysis>& tracks) {
    std::int64_t kept = 0;
    // Whether a track that may have set the source's length goes or ends
    // sooner: a dropped track, or a subtitle moved earlier.
    bool shortened = false;
    // Zero stands for "no length known", so a track that reports 0 changes nothing.
    for (const auto& video : video_tracks) kept = std::max(kept, video.duration_ms);
    for (const auto& track : tracks) {
        // A dropped track must not raise `kept`: if the longest audio track goes, the output may
        // rightly be shorter than the source.
        if (is_dropped(track)) {
            shortened = true;
            continue;
        }
        if (const auto* audio = std::get_if<media::AudioTrack>(&track.track)) {
            kept = std::max(kept, audio->duration_ms);
        } else if (subtitle_sync_offset(track) < 0) {
            shortened = true;
        }
    }
    // A track may report more than the whole file: the file's length caps it.
    if (kept > 0) return source_ms > 0 ? std::min(kept, source_ms) : kept;
    // Reached only when no kept video or audio track has a known length.
    if (!shortened && source_ms > 0) return source_ms;
    return std::nullopt;
}

std::uint64_t largest_output_bytes(std::uint64_t source_bytes, std::uint64_t added_bytes) {
    const std::uint64_t inputs = source_bytes + added_bytes;
    // The fixed part matters for small files: 8 MiB of input may grow to 8 + 1 + 64 = 73 MiB,
    // where an eighth alone would allow just 9. For 8 GiB the limit is 9 GiB and 64 MiB.
    return inputs + inputs / 8 + (64u << 20);
}

PlannedOutput planned_output(const EditRequest& request) {
    // One video track, three listed tracks with one dropped and one attached subtitle make 1 + 2 +
    // 1 = 4 planned tracks.
    const auto kept =
        std::ranges::count_if(request.tracks, [](const media::TrackAnalysis& t) { return !is_dropped(t); });
    PlannedOutput planned{
        .tracks = request.video_tracks.size() + static_cast<std::size_t>(kept) + request.external_subtitles.size(),
        .duration_ms = planned_length_ms(request.duration_ms, request.video_tracks, request.tracks)};
    const auto bytes_of = [](const fs::path& path) -> std::optional<std::uint64_t> {
        struct stat info {};
        // stat follows links, so a linked source counts with the size of the file it leads to.
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        return static_cast<std::uint64_t>(info.st_size);
    };
    const auto source = bytes_of(request.path);
    // Without the source's size there is no fair limit; largest_bytes stays unset and the size
    // test is skipped, while tracks and length are still checked.
    if (!source) return planned;
    std::uint64_t added = 0;
    for (const auto& subtitle : request.external_subtitles) {
        added += bytes_of(subtitle.path).value_or(0);
        // A VobSub pair's pictures lie beside its .idx.
        fs::path pictures = subtitle.path;
        if (support::to_ascii_lower(pictures.extension().string()) == ".idx") {
            // replace_extension changes `pictures` itself, which is why it is a copy of the
            // request's path. A file that can't be looked at adds 0.
            added += bytes_of(pictures.replace_extension(".sub")).value_or(0);
        }
    }
    planned.largest_bytes = largest_output_bytes(*source, added);
    return planned;
}

std::size_t mapped_stream_count(const std::vector<std::string>& args) {
    std::size_t count = 0;
    // Stopping one short of the end keeps a final "-map" without a value from reading past the
    // arguments.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "-map") continue;
        const std::string& map = args[i + 1];
        // "-map 0:0 -map 0:t? -map -0:s" counts 1. A map adds one however many streams its
        // specifier matches.
        if (!map.empty() && map.front() != '-' && map.back() != '?') ++count;
        // Steps over the value, so that it is not looked at as an option itself.
        ++i;
    }
    return count;
}

std::optional<std::string> check_header_edits(const fs::path& written, const EditRequest& request,
                                              std::string_view tool, const std::optional<media::KnownClusters>& known) {
    const auto layout = layout_of(written, known);
    if (!layout) return unreadable_text(tool, OutputContainer::Matroska, layout.error());
    // These are Matroska's own TrackType numbers, which the entries carry as read from the file.
    constexpr std::uint64_t video_type = 1;
    constexpr std::uint64_t audio_type = 2;
    constexpr std::uint64_t subtitle_type = 0x11;
    for (const auto& edit : request.tracks) {
        if (!is_edited(edit)) continue;
        // The two track types keep their number in different members, so the branch must be chosen
        // at compile time. Either number counts within its own type, as entry_of expects.
        const media::MatroskaTrack* entry = std::visit(
            [&](const auto& track) {
                if constexpr (std::is_same_v<std::decay_t<decltype(track)>, media::AudioTrack>) {
                    return entry_of(layout->entries, audio_type, track.audio_number);
                } else {
                    return entry_of(layout->entries, subtitle_type, track.subtitle_number);
                }
            },
            edit.track);
        if (entry == nullptr || !holds_planned(*entry, edit)) return unedited_text(tool);
    }
    if (request.proposal.apply_container_title) {
        // The title is the new file name without its extension: "Film.mkv" must have given the
        // title "Film".
        if (layout->title != split_extension(request.proposal.new_filename).first) return unedited_text(tool);
        for (const auto& video : request.video_tracks) {
            const media::MatroskaTrack* entry = entry_of(layout->entries, video_type, video.video_number);
            if (entry == nullptr || !entry->name.empty()) return unedited_text(tool);
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_written_output(const fs::path& written, const fs::path& named,
                                                const PlannedOutput& planned, std::string_view tool,
                                                const std::optional<media::KnownClusters>& known) {
    const OutputContainer container = container_named(named);
    struct stat info {};
    // The tests run from cheap to costly: one stat settles a missing, empty or oversized file
    // before any header is read.
    if (::stat(written.c_str(), &info) != 0) return unreadable_text(tool, container, "it is gone");
    if (info.st_size == 0) return empty_text(tool);
    if (planned.largest_bytes && static_cast<std::uint64_t>(info.st_size) > *planned.largest_bytes) {
        return too_large_text(tool, static_cast<std::uint64_t>(info.st_size), *planned.largest_bytes);
    }
    // A container this check can't read is only checked for being there.
    if (container == OutputContainer::Other) return std::nullopt;
    const auto found = read_found(written, container, known);
    if (!found) return unreadable_text(tool, container, found.error());
    // Only too few tracks fail; extra ones pass.
    if (found->tracks < planned.tracks) return lacks_tracks_text(tool, found->tracks, planned.tracks);
    // For a planned 3,600,000 ms, 3,599,500 still passes and 3,599,499 fails. If either length is
    // unknown, the test is skipped.
    if (planned.duration_ms && found->duration_ms && *found->duration_ms + length_rounding_ms < *planned.duration_ms) {
        return too_short_text(tool, *found->duration_ms, *planned.duration_ms);
    }
    return std::nullopt;
}

}  // namespace qb::edits
