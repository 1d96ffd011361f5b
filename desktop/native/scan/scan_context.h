#pragma once
// What every stage of one scan shares: the application state, the snapshot
// the scan took at its start, the replaceable services, and the scan's view
// of ownership (its generation).

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/media/media_model.h"
#include "core/media/track_plan.h"
#include "core/metadata/metadata_provider.h"
#include "core/naming/app_preset.h"
#include "core/support/cancel.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/state/app_state.h"

namespace qb::scan {

// One successfully probed file: the input of stages 2 to 4.
struct ScanBatchEntry {
    std::string path{};
    media::ProbedFile probed{};
};

// Taken once when the scan starts and used unchanged to its end: a setting
// or preset changed meanwhile does not reach a running scan.
struct ScanSnapshot {
    std::uint64_t generation = 0;
    std::string preferred_language = "eng";
    bool inspect_subtitles_on_scan = true;
    // None: no title is looked up (Work Offline, or no usable service).
    std::optional<metadata::MetadataProvider> provider{};
    media::TrackPlanOptions track_options{};
    naming::RenameOptions rename_options{};
    tools::ToolPaths tools{};
};

using ProbeFunction =
    std::function<std::expected<media::ProbedFile, std::string>(const std::string& path, const tools::ToolPaths&)>;

// The parts of a scan a caller may replace (tests do); empty members take
// the real ones.
struct ScanServices {
    // The tool table; none: tool_paths().
    std::optional<tools::ToolPaths> tools{};
    // The probe of one file; empty: probe_media_file.
    ProbeFunction probe{};
    // The number of stage threads; 0: stage_worker_count() afresh per stage.
    unsigned workers = 0;
    // Asked throughout the scan: true once its caller went away, which ends
    // the walk, skips every file not yet done and stops the running tools.
    support::Cancel stop{};
};

class ScanContext {
public:
    ScanContext(state::AppState& state, ScanSnapshot snapshot, const ScanServices& services)
        : m_state(state), m_snapshot(std::move(snapshot)), m_services(services) {}

    state::AppState& state() const { return m_state; }
    const ScanSnapshot& snapshot() const { return m_snapshot; }
    std::uint64_t generation() const { return m_snapshot.generation; }

    // Whether the scan's caller went away (the scan stops then).
    bool stopped() const { return m_services.stop.requested(); }
    // Whether this scan still owns the path and goes on.
    bool owns(const std::string& path) const;
    // The cancel check handed to every tool run for the path: true once this
    // scan no longer owns it (a newer scan took it over, or it was removed)
    // or stopped.
    support::Cancel cancel_check(std::string path) const;

    std::expected<media::ProbedFile, std::string> probe(const std::string& path) const;
    unsigned workers() const;

private:
    state::AppState& m_state;
    ScanSnapshot m_snapshot;
    const ScanServices& m_services;
};

// What happens to the session entry of a file whose scan failed.
enum class FailedEntry {
    // It stays, no longer scanning, holding the failure (a failed probe).
    Keep,
    // It leaves the table (the file could not be read).
    Remove,
};

// Publishes the file's error result: only when this scan still owned the
// file (its ownership ends here), so at most one final result per file and
// scan. Returns whether it was published.
bool publish_file_error(const ScanContext& context, const std::string& path, const std::string& error,
                        FailedEntry entry);

// What end_owned_files did: the number of files it ended with their error
// result, and the entries it took out of the session, not yet freed (with
// FailedEntry::Remove). Freeing a large scan's entries takes a while, so the
// scan does it once nobody waits for it any more.
struct EndedFiles {
    std::size_t published = 0;
    std::vector<std::unordered_map<std::string, session::SessionFile>::node_type> removed{};
};

// publish_file_error for many files at once, in their order: every file of
// `paths` this scan still owns ends with the error result. Files from
// `shown` on were never announced: their ownership ends with no result and
// their entries stay as they are. The session is locked once per slice of
// files, not once per file, and the result payload is built once. The
// removed entries' attached files are released here. Call it with no lock
// held.
EndedFiles end_owned_files(const ScanContext& context, std::span<const std::string> paths, std::size_t shown,
                           std::string_view error, FailedEntry entry);

// A caught fault's text, or "unknown error" when it carries none.
std::string fault_message(const std::exception_ptr& fault);

// The text of a fault while reading a file's contents.
std::string malformed_file_text(std::string_view fault);

// The text of a file whose scan an internal fault stopped before its end.
std::string unfinished_scan_text(std::string_view fault);

// The text of a file whose scan stopped with its caller before its end.
std::string stopped_scan_text();

// Sends a scan event to the page, once the pages have taken most of the
// events before it (shell::pace_events); a lost event is not an error. The
// caller holds no lock of the state.
void emit_scan_event(std::string_view name, const nlohmann::json& payload);

// {"type": "file", "path": path}.
nlohmann::json file_result(const std::string& path);

// The still-scanning views of the file's audio tracks in probe order, then
// of its subtitle tracks; video tracks are not listed.
nlohmann::json scanning_tracks(const media::ProbedFile& probed);

// The result of a probed file not yet classified: container, duration,
// scanning track views and "analyzing" true.
nlohmann::json probed_file_result(const std::string& path, const media::ProbedFile& probed);

}  // namespace qb::scan
