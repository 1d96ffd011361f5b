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

// {id, is_default, name, preset}: one stored preset as the page lists it.
nlohmann::json preset_list_entry(const naming::StoredPreset& stored, bool is_default);

dispatch::CommandResult get_active_preset(dispatch::CommandContext& context);

struct UpdateActivePresetArgs {
    dispatch::JsonObject updates;
};

// Merges `updates` (snake_case member names) into the active preset, reads
// the result back with the preset's own reading rules (a refused member
// changes nothing), saves it and sends "session:destinations".
dispatch::CommandResult update_active_preset(dispatch::CommandContext& context, const UpdateActivePresetArgs& args);

dispatch::CommandResult list_presets(dispatch::CommandContext& context);

struct SavePresetArgs {
    std::string name;
    nlohmann::json preset;
};

dispatch::CommandResult save_preset(dispatch::CommandContext& context, const SavePresetArgs& args);

struct ApplyPresetArgs {
    std::string id;
};

// Makes a copy of the stored preset the active one.
dispatch::CommandResult apply_preset(dispatch::CommandContext& context, const ApplyPresetArgs& args);

struct SetDefaultPresetArgs {
    std::string id;
};

dispatch::CommandResult set_default_preset(dispatch::CommandContext& context, const SetDefaultPresetArgs& args);

struct DeletePresetArgs {
    std::string id;
};

dispatch::CommandResult delete_preset(dispatch::CommandContext& context, const DeletePresetArgs& args);

struct ExportPresetArgs {
    std::string id;
    std::string path;
};

dispatch::CommandResult export_preset(dispatch::CommandContext& context, const ExportPresetArgs& args);
dispatch::CommandResult import_preset(dispatch::CommandContext& context, const dispatch::PathArgs& args);

}  // namespace qb::commands
