/*
 * Gives the stages of a scan their common ground: the ownership test, the probe, the ending of
 * files with an error, and the texts and payloads of scan events. Ownership rests on the
 * generation recorded for each path, and a file is ended here only if finish_scan_entry confirms
 * it for this scan, which keeps competing threads and newer scans from ending it twice. State
 * changes happen under the locks; subtitle releases and events follow once they are dropped.
 */
#include "desktop/native/scan/scan_context.h"

#include <algorithm>

#include "core/media/media_probe.h"
#include "core/media/track_view.h"
#include "core/support/stage_runner.h"
#include "desktop/native/scan/session_table.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/state/external_subtitles.h"

namespace qb::scan {

bool ScanContext::owns(const std::string& path) const {
    // A stopped scan owns nothing by this test, though its generations are still recorded;
    // end_owned_files asks finish_scan_entry instead, so it can still end the files of a stopped
    // scan.
    return !stopped() && is_scan_current(m_state, path, generation());
}

support::Cancel ScanContext::cancel_check(std::string path) const {
    // The path is copied into the check, but the context is only pointed to and must outlive it.
    return support::Cancel::when([this, path = std::move(path)] { return !owns(path); });
}

std::expected<media::ProbedFile, std::string> ScanContext::probe(const std::string& path) const {
    // A replaced probe gets no cancel check, so losing the file doesn't stop it.
    if (m_services.probe) return m_services.probe(path, m_snapshot.tools);
    // A file the scan loses (removed, or scanned again) stops its prober.
    return media::probe_media_file(path, m_snapshot.tools, cancel_check(path));
}

unsigned ScanContext::workers() const {
    return m_services.workers != 0 ? m_services.workers : support::stage_worker_count();
}

bool publish_file_error(const ScanContext& context, const std::string& path, const std::string& error,
                        FailedEntry entry) {
    // One path with `shown` 1 puts index 0 among the announced files, so `published` is 1 if the
    // scan still owned it and 0 otherwise.
    return end_owned_files(context, std::span(&path, 1), 1, error, entry).published == 1;
}

EndedFiles end_owned_files(const ScanContext& context, std::span<const std::string> paths, std::size_t shown,
                           std::string_view error, FailedEntry entry) {
    // A slice keeps each hold of the session short: other commands wait
    // for it.
    constexpr std::size_t slice = 512;
    EndedFiles done;
    // Built with an empty path, which is filled in for each file before its event is sent.
    nlohmann::json payload = media::file_error_view("", error);
    std::vector<std::size_t> ended;
    std::vector<session::ExternalSubtitle> attached;
    for (std::size_t start = 0; start < paths.size(); start += slice) {
        // 1200 paths go in three holds: 0 to 511, 512 to 1023 and 1024 to 1199.
        const std::size_t end = std::min(paths.size(), start + slice);
        ended.clear();
        attached.clear();
        {
            // Both tables stay locked together, so no newer scan can take a path over between the
            // end of its ownership and the change to its entry.
            auto files = context.state().files.lock();
            auto generations = context.state().scan_generations.lock();
            for (std::size_t index = start; index < end; ++index) {
                const auto& path = paths[index];
                // The order of the two tests matters: finish_scan_entry has to run for files from
                // `shown` on as well, or they would stay owned. With five paths and `shown` 3,
                // indices 3 and 4 lose their ownership but get no result.
                if (!finish_scan_entry(*generations, path, context.generation()) || index >= shown) continue;
                ended.push_back(index);
                if (entry == FailedEntry::Remove) {
                    // Extracting unlinks the entry without freeing it, which keeps the hold short.
                    // A missing entry gives an empty node, and the file still gets its error
                    // event.
                    if (auto node = files->extract(path)) {
                        const auto& gone = node.mapped().external_subtitles;
                        attached.insert(attached.end(), gone.begin(), gone.end());
                        done.removed.push_back(std::move(node));
                    }
                } else if (auto found = files->find(path); found != files->end()) {
                    found->second.still_scanning = false;
                    found->second.scan_error = std::string(error);
                }
            }
        }
        if (!attached.empty()) state::release_owned_subtitles(context.state(), attached);
        // Sent with the locks released, because emit_scan_event may wait for the pages.
        for (const auto index : ended) {
            payload["path"] = paths[index];
            emit_scan_event("scan:file-result", payload);
        }
        done.published += ended.size();
    }
    return done;
}

std::string fault_message(const std::exception_ptr& fault) {
    try {
        // `fault` must not be null, since rethrowing a null pointer is undefined. An exception
        // with an empty text falls through to "unknown error".
        std::rethrow_exception(fault);
    } catch (const std::exception& error) {
        if (*error.what() != '\0') return error.what();
    } catch (...) {
    }
    return "unknown error";
}

std::string malformed_file_text(std::string_view fault) {
    return "QuillBarrow couldn't read this file \u2014 it may be malformed or corrupt. (" + std::string(fault) + ")";
}

std::string unfinished_scan_text(std::string_view fault) {
    return "QuillBarrow couldn't finish scanning this file \u2014 an internal fault stopped it (" + std::string(fault) +
           "). Scan it again.";
}

std::string stopped_scan_text() { return "The scan stopped before this file was read: its window was closed."; }

void emit_scan_event(std::string_view name, const nlohmann::json& payload) {
    shell::pace_events();
    (void)shell::emit_json_event(name, payload);
}

nlohmann::json file_result(const std::string& path) { return nlohmann::json{{"type", "file"}, {"path", path}}; }

nlohmann::json scanning_tracks(const media::ProbedFile& probed) {
    // Starts as an array so that a file with neither audio nor subtitles gives [] rather than
    // null.
    auto tracks = nlohmann::json::array();
    for (const auto& track : probed.audio_tracks) tracks.push_back(media::scanning_track_view(track));
    for (const auto& track : probed.subtitle_tracks) tracks.push_back(media::scanning_track_view(track));
    return tracks;
}

nlohmann::json probed_file_result(const std::string& path, const media::ProbedFile& probed) {
    auto result = file_result(path);
    result["container"] = probed.container;
    result["duration_ms"] = probed.duration_ms;
    result["tracks"] = scanning_tracks(probed);
    result["analyzing"] = true;
    return result;
}

}  // namespace qb::scan
