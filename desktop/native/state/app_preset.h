#pragma once
// The Naming & Tracks preset as far as the shell needs it: the record with
// the fields the track plan reads, and where start-up finds the active one.
// The naming module grows the record (layout, templates) and the preset
// store (presets.json, preset files); until then there are no stored
// presets and the built-in default is active.

#include <optional>
#include <string>
#include <vector>

namespace qb::state {

struct AppPreset {
    double confidence_threshold = 0.6;
    bool prefer_sdh_over_full = false;
    bool remove_other_languages = true;
    bool remove_commentary = true;
    bool keep_only_one_subtitle_per_language = false;
    bool remove_duplicate_subtitles = true;
    bool remove_alternate_audio = true;
};

struct StoredPreset {
    std::string id;
    std::string name;
    AppPreset preset;
};

AppPreset default_app_preset();

// The preset start-up makes active: the preset of active_preset.json, else
// the stored preset named by presets.json's default id, else the built-in
// default. Every miss on the way is silent.
AppPreset load_active_preset();

}  // namespace qb::state
