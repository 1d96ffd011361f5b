#include "desktop/native/state/app_state.h"

#include "core/settings/api_keys.h"

namespace qb::state {

std::unique_ptr<AppState> build_app_state(platform::CredentialStore& credentials) {
    // Each part is produced in declaration order; `files` starts empty.
    auto state = std::make_unique<AppState>();
    state->credentials = &credentials;
    *state->settings.lock() = settings::load_settings(credentials);
    *state->active_preset.lock() = load_active_preset();
    *state->compress.lock() = initial_compress_state();
    return state;
}

}  // namespace qb::state
