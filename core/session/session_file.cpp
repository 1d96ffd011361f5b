/*
 * Builds new session entries, numbers scans and revisions, and deletes the session's temporary
 * subtitle files. Placeholders are built through new_session_file too, so they also draw a
 * revision.
 */
#include "core/session/session_file.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace qb::session {

namespace {

std::atomic<std::uint64_t> g_scan_generation{1};
std::atomic<std::uint64_t> g_revision{1};

}  // namespace

// fetch_add returns the value before the increment, so the first caller gets 1 and concurrent
// callers get different numbers.
std::uint64_t next_scan_generation() { return g_scan_generation.fetch_add(1); }

std::uint64_t next_revision() { return g_revision.fetch_add(1); }

SessionFile new_session_file(media::ProbedFile probed) {
    SessionFile file;
    file.probed = std::move(probed);
    file.revision = next_revision();
    return file;
}

void remove_owned_subtitle_files(const std::vector<ExternalSubtitle>& attached) {
    for (const ExternalSubtitle& file : attached) {
        std::error_code ignored;
        // A clean copy goes even when `owned` is false; the user's own file then stays.
        if (file.clean_copy) std::filesystem::remove(*file.clean_copy, ignored);
        if (file.owned) std::filesystem::remove(file.path, ignored);
    }
}

SessionFile placeholder_session_file(const std::string& path) {
    media::ProbedFile probed;
    probed.path = path;
    probed.container.clear();
    return new_session_file(std::move(probed));
}

}  // namespace qb::session
