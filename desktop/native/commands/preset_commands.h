#pragma once
// The Naming & Tracks presets: the active preset (shown and changed one
// control at a time by the page, kept in active_preset.json) and the library
// of named presets in presets.json, with preset files to exchange them.

#include <string>

#include <nlohmann/json.hpp>

#include "core/naming/app_preset.h"
#include "core/naming/preset_store.h"
#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/state/app_state.h"

namespace qb::commands {

// The largest preset file import_preset reads; one preset is under 1 KiB.
inline constexpr std::size_t max_preset_file_bytes = 1 << 20;

// Writes `preset` as active_preset.json; a failure is only logged (WARN
// "could not save the Naming & Tracks settings: <error>").
void save_active_preset(const naming::AppPreset& preset);

// One stored preset as the page lists it.
struct PresetListEntry {
    std::string id;
    bool is_default = false;
    std::string name;
    naming::AppPreset preset;
};

constexpr auto json_keys(std::type_identity<PresetListEntry>) {
    using support::key;
    using E = PresetListEntry;
    return support::json_record<E>("PresetListEntry", key("id", &E::id), key("is_default", &E::is_default),
                                   key("name", &E::name), key("preset", &E::preset));
}

PresetListEntry preset_list_entry(const naming::StoredPreset& stored, bool is_default);

dispatch::Answered<naming::AppPreset> get_active_preset(dispatch::CommandContext& context);

struct UpdateActivePresetArgs {
    dispatch::JsonObject updates;
};

// Merges `updates` (snake_case member names) into the active preset, reads
// the result back with the preset's own reading rules (a refused member
// changes nothing), saves it and sends "session:destinations".
dispatch::Answered<naming::AppPreset> update_active_preset(dispatch::CommandContext& context,
                                                           const UpdateActivePresetArgs& args);

dispatch::Answered<std::vector<PresetListEntry>> list_presets(dispatch::CommandContext& context);

struct SavePresetArgs {
    std::string name;
    nlohmann::json preset;
};

dispatch::Answered<PresetListEntry> save_preset(dispatch::CommandContext& context, const SavePresetArgs& args);

struct ApplyPresetArgs {
    std::string id;
};

// Makes a copy of the stored preset the active one.
dispatch::Answered<void> apply_preset(dispatch::CommandContext& context, const ApplyPresetArgs& args);

struct SetDefaultPresetArgs {
    std::string id;
};

dispatch::Answered<void> set_default_preset(dispatch::CommandContext& context, const SetDefaultPresetArgs& args);

struct DeletePresetArgs {
    std::string id;
};

dispatch::Answered<bool> delete_preset(dispatch::CommandContext& context, const DeletePresetArgs& args);

struct ExportPresetArgs {
    std::string id;
    std::string path;
};

dispatch::Answered<void> export_preset(dispatch::CommandContext& context, const ExportPresetArgs& args);
dispatch::Answered<PresetListEntry> import_preset(dispatch::CommandContext& context, const dispatch::PathArgs& args);

}  // namespace qb::commands
