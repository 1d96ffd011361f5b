#pragma once
// Putting files into the queue: each checked and frozen into a WriteRequest with
// a copy of its scanned state, its effective encode settings (none when it
// is not to be encoded), its destination and the preferred language.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/support/json_binding.h"
#include "desktop/native/state/app_state.h"

namespace qb::queue {

inline constexpr std::string_view already_queued_text =
    "already in the queue \xE2\x80\x94 remove it from the Queue first to change it";

// "set to H.265 (NVENC), which this computer can't run — choose another
// encoder in Compress → Video".
std::string encoder_unavailable_text(std::string_view encoder);

// One path's outcome: queued, or refused with the reason.
struct EnqueueEntry {
    std::string path;
    bool ok = false;
    std::optional<std::string> error;
};

constexpr auto json_keys(std::type_identity<EnqueueEntry>) {
    using support::key;
    return support::json_record<EnqueueEntry>("EnqueueEntry", key("path", &EnqueueEntry::path),
                                              key("ok", &EnqueueEntry::ok), key("error", &EnqueueEntry::error));
}

// One entry per path, in order; a refused path never stops the others.
// Starts nothing: a run names the paths it writes.
std::vector<EnqueueEntry> enqueue_files(state::AppState& state, const std::vector<std::string>& paths,
                                        bool apply_edits);

}  // namespace qb::queue
