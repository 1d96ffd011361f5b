#pragma once
// The Naming & Tracks preset as far as the shell needs it: the clean-up
// options the track plan reads, and where start-up finds the active preset.
// The naming module grows the record (layout, templates) and the preset
// store (presets.json, preset files); until then there are no stored
// presets and the built-in default is active.

#include "core/media/track_plan.h"

namespace qb::state {

struct AppPreset {
    // Confidence threshold and the six clean-up switches, with their defaults.
    media::TrackPlanOptions track_plan;
};

AppPreset default_app_preset();

// The preset start-up makes active: the preset of active_preset.json, else
// the stored preset named by presets.json's default id, else the built-in
// default. Every miss on the way is silent.
AppPreset load_active_preset();

}  // namespace qb::state
