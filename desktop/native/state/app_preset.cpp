#include "desktop/native/state/app_preset.h"

namespace qb::state {

AppPreset default_app_preset() { return AppPreset{}; }

AppPreset load_active_preset() {
    // active_preset.json and presets.json are read by the preset store of
    // the naming module; without it only the built-in default exists.
    return default_app_preset();
}

}  // namespace qb::state
