#include "desktop/native/state/app_state.h"

namespace qb::state {

CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

std::unique_ptr<AppState> build_app_state() {
    // Each part is produced in declaration order; `files` starts empty.
    auto state = std::make_unique<AppState>();
    *state->settings.lock() = load_settings();
    *state->active_preset.lock() = load_active_preset();
    *state->compress.lock() = initial_compress_state();
    return state;
}

}  // namespace qb::state
