#pragma once
// The page's encode-preset commands: listing the built-in and saved presets,
// saving the Compress stage's batch settings under a name, deleting, the
// default and hidden marks, and preset files and bundles.

#include <string>

#include <nlohmann/json.hpp>

#include "core/encode/encode_preset_store.h"
#include "desktop/native/dispatch/command_binding.h"
#include "desktop/native/state/compress_state.h"

namespace qb::commands {

// Saved presets first (store order, group "Your presets"), then the twelve
// built-in ones; each row's members are description, group, hidden, id,
// is_custom and name.
nlohmann::json encode_preset_list();

// Saves the batch settings under `name` and makes the new preset the active,
// unedited one. The caller holds the compress lock for the whole save, so
// the batch settings can't change under it; a failed save changes nothing.
std::expected<encode::StoredEncodePreset, std::string> save_batch_settings_as_preset(state::CompressState& compress,
                                                                                     std::string name);

dispatch::CommandResult list_encode_presets(dispatch::CommandContext& context);
dispatch::CommandResult get_default_encode_preset_id(dispatch::CommandContext& context);

struct SaveEncodePresetArgs {
    std::string name;
};

dispatch::CommandResult save_encode_preset(dispatch::CommandContext& context, const SaveEncodePresetArgs& args);

struct DeleteEncodePresetArgs {
    std::string id;
};

dispatch::CommandResult delete_encode_preset(dispatch::CommandContext& context, const DeleteEncodePresetArgs& args);

struct SetDefaultEncodePresetArgs {
    std::string id;
};

dispatch::CommandResult set_default_encode_preset(dispatch::CommandContext& context,
                                                  const SetDefaultEncodePresetArgs& args);

struct SetEncodePresetHiddenArgs {
    std::string id;
    bool hidden = false;
};

dispatch::CommandResult set_encode_preset_hidden(dispatch::CommandContext& context,
                                                 const SetEncodePresetHiddenArgs& args);

struct ExportEncodePresetArgs {
    std::string id;
    std::string path;
};

dispatch::CommandResult export_encode_preset(dispatch::CommandContext& context, const ExportEncodePresetArgs& args);
dispatch::CommandResult export_all_encode_presets(dispatch::CommandContext& context, const dispatch::PathArgs& args);
dispatch::CommandResult import_encode_presets(dispatch::CommandContext& context, const dispatch::PathArgs& args);

}  // namespace qb::commands
