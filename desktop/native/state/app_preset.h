#pragma once
// The active Naming & Tracks preset in the application state (the record
// itself, its store and its files are the naming module's).

#include "core/naming/app_preset.h"

namespace qb::state {

using AppPreset = naming::AppPreset;

// The preset start-up makes active: the preset of active_preset.json, else
// the stored preset named by presets.json's default id, else the built-in
// default. Every miss on the way is silent.
AppPreset load_active_preset();

}  // namespace qb::state
