#include "desktop/native/state/app_preset.h"

namespace qb::state {

AppPreset load_active_preset() {
    // active_preset.json and presets.json are read by the preset store;
    // without it only the built-in default exists.
    return naming::default_app_preset();
}

}  // namespace qb::state
