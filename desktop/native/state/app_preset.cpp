/*
 * Passes start-up's choice of preset through from the naming module.
 */
#include "desktop/native/state/app_preset.h"

#include "core/naming/preset_files.h"

namespace qb::state {

AppPreset load_active_preset() { return naming::startup_active_preset(); }

}  // namespace qb::state
