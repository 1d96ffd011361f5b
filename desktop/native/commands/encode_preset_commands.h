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

// One row of the preset list.
struct EncodePresetListEntry {
    std::string id;
    std::string name;
    bool is_custom = false;
    std::string group;
    std::string description;
    bool hidden = false;
};

constexpr auto json_keys(std::type_identity<EncodePresetListEntry>) {
    using support::key;
    using E = EncodePresetListEntry;
    return support::json_record<E>("EncodePresetListEntry", key("id", &E::id), key("name", &E::name),
                                   key("is_custom", &E::is_custom), key("group", &E::group),
                                   key("description", &E::description), key("hidden", &E::hidden));
}

// A preset as saving or importing stored it.
struct SavedPresetEntry {
    std::string id;
    bool is_custom = true;
    std::string name;
};

constexpr auto json_keys(std::type_identity<SavedPresetEntry>) {
    using support::key;
    return support::json_record<SavedPresetEntry>("SavedPresetEntry", key("id", &SavedPresetEntry::id),
                                                  key("is_custom", &SavedPresetEntry::is_custom),
                                                  key("name", &SavedPresetEntry::name));
}

// Saved presets first (store order, group "Your presets"), then the twelve
// built-in ones.
std::vector<EncodePresetListEntry> encode_preset_list();

// Saves the batch settings under `name` and makes the new preset the active,
// unedited one. The caller holds the compress lock for the whole save, so
// the batch settings can't change under it; a failed save changes nothing.
std::expected<encode::StoredEncodePreset, std::string> save_batch_settings_as_preset(state::CompressState& compress,
                                                                                     std::string name);

dispatch::Answered<std::vector<EncodePresetListEntry>> list_encode_presets(dispatch::CommandContext& context);
dispatch::Answered<std::optional<std::string>> get_default_encode_preset_id(dispatch::CommandContext& context);

struct SaveEncodePresetArgs {
    std::string name;
};

dispatch::Answered<SavedPresetEntry> save_encode_preset(dispatch::CommandContext& context,
                                                        const SaveEncodePresetArgs& args);

struct DeleteEncodePresetArgs {
    std::string id;
};

dispatch::Answered<bool> delete_encode_preset(dispatch::CommandContext& context, const DeleteEncodePresetArgs& args);

struct SetDefaultEncodePresetArgs {
    std::string id;
};

dispatch::Answered<void> set_default_encode_preset(dispatch::CommandContext& context,
                                                   const SetDefaultEncodePresetArgs& args);

struct SetEncodePresetHiddenArgs {
    std::string id;
    bool hidden = false;
};

dispatch::Answered<void> set_encode_preset_hidden(dispatch::CommandContext& context,
                                                  const SetEncodePresetHiddenArgs& args);

struct ExportEncodePresetArgs {
    std::string id;
    std::string path;
};

dispatch::Answered<void> export_encode_preset(dispatch::CommandContext& context, const ExportEncodePresetArgs& args);
dispatch::Answered<std::uint64_t> export_all_encode_presets(dispatch::CommandContext& context,
                                                            const dispatch::PathArgs& args);
dispatch::Answered<std::vector<SavedPresetEntry>> import_encode_presets(dispatch::CommandContext& context,
                                                                        const dispatch::PathArgs& args);

}  // namespace qb::commands
