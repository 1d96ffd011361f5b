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

std::uint64_t next_scan_generation() { return g_scan_generation.fetch_add(1); }

std::uint64_t next_revision() { return g_revision.fetch_add(1); }

SessionFile new_session_file(media::ProbedFile probed) {
    SessionFile file;
    file.probed = std::move(probed);
    file.revision = next_revision();
    return file;
}

void remove_owned_subtitle_files(const SessionFile& old, const SessionFile* replacement) {
    for (const ExternalSubtitle& attached : old.external_subtitles) {
        if (!attached.owned) continue;
        if (replacement != nullptr &&
            std::any_of(replacement->external_subtitles.begin(), replacement->external_subtitles.end(),
                        [&](const ExternalSubtitle& kept) { return kept.path == attached.path; })) {
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove(attached.path, ignored);
    }
}

SessionFile placeholder_session_file(const std::string& path) {
    media::ProbedFile probed;
    probed.path = path;
    probed.container.clear();
    return new_session_file(std::move(probed));
}

}  // namespace qb::session
