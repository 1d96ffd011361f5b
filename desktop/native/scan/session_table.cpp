/*
 * Keeps the session's file entries and the map of scan owners in step, so a scan's entry lands
 * only while its generation holds the path. Storing tests the owner under the files lock and hands
 * a displaced entry to the subtitle release once that lock is gone. Finishing erases the
 * ownership, after which the same scan's checks and stores for the path fail. The map helpers do
 * no locking and give the old entry back to their caller.
 */
#include "desktop/native/scan/session_table.h"

#include "desktop/native/shell/events.h"
#include "desktop/native/state/external_subtitles.h"

namespace qb::scan {

namespace {

bool owns(const std::unordered_map<std::string, std::uint64_t>& generations, const std::string& path,
          std::uint64_t generation) {
    auto found = generations.find(path);
    return found != generations.end() && found->second == generation;
}

}  // namespace

bool is_scan_current(state::AppState& state, const std::string& path, std::uint64_t generation) {
    auto generations = state.scan_generations.lock();
    return owns(*generations, path, generation);
}

bool store_session_file_if_current(state::AppState& state, const std::string& path, std::uint64_t generation,
                                   session::SessionFile file) {
    std::optional<session::SessionFile> replaced;
    {
        auto files = state.files.lock();
        {
            auto generations = state.scan_generations.lock();
            // A scan with generation 4 gets false once the map says 5 or has no entry; the table
            // stays as it was.
            if (!owns(*generations, path, generation)) return false;
        }
        replaced = insert_session_file(*files, path, std::move(file));
    }
    if (replaced) state::release_owned_subtitles(state, replaced->external_subtitles);
    return true;
}

bool finish_scan_entry(state::AppState& state, const std::string& path, std::uint64_t generation) {
    // The temporary lock lasts to the end of the full expression, so the overload tests and erases
    // under one lock.
    return finish_scan_entry(*state.scan_generations.lock(), path, generation);
}

bool finish_scan_entry(std::unordered_map<std::string, std::uint64_t>& generations, const std::string& path,
                       std::uint64_t generation) {
    if (!owns(generations, path, generation)) return false;
    generations.erase(path);
    return true;
}

std::optional<session::SessionFile> insert_session_file(SessionFiles& files, const std::string& path,
                                                        session::SessionFile file) {
    // try_emplace leaves its argument unmoved when the key exists, so the file is still whole for
    // the assignment below.
    auto [where, inserted] = files.try_emplace(path, std::move(file));
    if (inserted) return std::nullopt;
    session::SessionFile previous = std::move(where->second);
    where->second = std::move(file);
    return previous;
}

std::optional<std::pair<std::string, session::SessionFile>> remove_session_file(SessionFiles& files,
                                                                                const std::string& path) {
    // Extracting the node lets the key be moved out too; inside the map it is const.
    auto node = files.extract(path);
    if (node.empty()) return std::nullopt;
    return std::pair{std::move(node.key()), std::move(node.mapped())};
}

void rekey_rewritten_file(state::AppState& state, const std::string& old_path,
                          const std::optional<std::string>& final_path) {
    const std::string target = final_path.value_or(old_path);
    {
        // Scoped so that the lock is free before the event goes out.
        auto compress = state.compress.lock();
        state::rekey_compress_state(*compress, old_path, target);
    }
    (void)shell::emit_json_event("session:file-rewritten", {{"path", old_path}, {"final_path", target}});
}

}  // namespace qb::scan
