#include "desktop/native/state/compress_state.h"

namespace qb::state {

CompressState initial_compress_state() {
    // encode_presets.json is read by the encode preset store; without it
    // there is no stored default and the built-in id applies.
    CompressState state;
    state.active_preset_id = default_encode_preset_id;
    state.batch_settings = EncodeSettings{};
    return state;
}

}  // namespace qb::state
