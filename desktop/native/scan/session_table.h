#pragma once
// The session table under scan ownership. Every scan draws a generation; the
// `scan_generations` part of AppState maps each path to the generation of the
// scan that owns it now. A scan stores results for a path only while it owns
// it, so a newer scan of the same path (or the user removing the file) makes
// everything the older scan still produces for it vanish. The two parts are
// locked in the order of state::part_rank: `files` first.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "desktop/native/state/app_state.h"

namespace qb::scan {

using SessionFiles = std::unordered_map<std::string, session::SessionFile>;

// Whether the scan with `generation` owns the path (an absent path is owned
// by nobody). Takes `scan_generations` alone.
bool is_scan_current(state::AppState& state, const std::string& path, std::uint64_t generation);

// Stores the entry under the path when the scan owns it, replacing any entry
// there, and returns true; otherwise drops it and returns false. The test and
// the store happen under the `files` lock, so no newer scan slips in between.
// The replaced entry's own subtitle files go as release_owned_subtitles says,
// after `files` is released: call it with no lock held.
bool store_session_file_if_current(state::AppState& state, const std::string& path, std::uint64_t generation,
                                   session::SessionFile file);

// Ends the scan's ownership of the path: true when it owned it (the entry is
// removed), false otherwise. The stage that publishes a file's final or error
// result calls it first and publishes only on true, so at most one such
// result per path and scan goes out. May be called with `files` held.
bool finish_scan_entry(state::AppState& state, const std::string& path, std::uint64_t generation);
// The same on an already locked `scan_generations` map.
bool finish_scan_entry(std::unordered_map<std::string, std::uint64_t>& generations, const std::string& path,
                       std::uint64_t generation);

// A file a write replaced, or left under a new name (`final_path`; none:
// the same path): its per-file compress state moves to the path it has now
// (its override and encode flag move, its per-track audio choices and
// cached crop go), then "session:file-rewritten". Takes `compress` alone.
void rekey_rewritten_file(state::AppState& state, const std::string& old_path,
                          const std::optional<std::string>& final_path);

// Plain map work on an already locked `files` map: both hand the entry they
// replaced or removed back and delete nothing. Its owned attached files are
// the caller's to release (release_owned_subtitles) once `files` is free; a
// store does that itself.
std::optional<session::SessionFile> insert_session_file(SessionFiles& files, const std::string& path,
                                                        session::SessionFile file);
std::optional<std::pair<std::string, session::SessionFile>> remove_session_file(SessionFiles& files,
                                                                                const std::string& path);

}  // namespace qb::scan
