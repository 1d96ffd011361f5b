#include "desktop/native/state/compress_state.h"

namespace qb::state {

CompressState initial_compress_state() {
    // encode_presets.json and the built-in catalogue come with the encode
    // preset store; until then there is no stored default and the built-in
    // id applies with the default settings.
    CompressState state;
    state.active_preset_id = default_encode_preset_id;
    state.batch_settings = encode::default_encode_settings();
    return state;
}

}  // namespace qb::state
