/*
 * Joins the preset store file with the built-in catalogue for the page's list, and turns the
 * page's requests into changes of that store. Deleting, the default and the hidden marks share one
 * path: change_store finds the file and passes on a lambda, which edits the store in place and
 * tells whether it is to be written. Saving takes the settings from the compress state instead and
 * updates its active preset. Failures travel back as text.
 */
#include "desktop/native/commands/encode_preset_commands.h"

#include <algorithm>

#include "core/encode/encode_preset_files.h"
#include "core/encode/preset_catalogue.h"

namespace qb::commands {

namespace {

using nlohmann::json;

// The hidden mark is looked up by id in one list for saved and built-in presets alike, so a
// built-in preset can be hidden too.
EncodePresetListEntry preset_row(std::string_view id, std::string_view name, bool is_custom, std::string_view group,
                                 std::string_view description, const std::vector<std::string>& hidden_ids) {
    const bool hidden = std::find(hidden_ids.begin(), hidden_ids.end(), id) != hidden_ids.end();
    return {.id = std::string(id),
            .name = std::string(name),
            .is_custom = is_custom,
            .group = std::string(group),
            .description = std::string(description),
            .hidden = hidden};
}

// Answers with is_custom set, since what reaches this is a preset from the store, not from the
// built-in catalogue.
SavedPresetEntry stored_preset_reply(const encode::StoredEncodePreset& preset) {
    return {.id = preset.id, .is_custom = true, .name = preset.name};
}

// Runs one change of encode_presets.json; the commands that change the
// store need the data folder.
std::expected<void, std::string> change_store(
    const std::function<encode::StoreChange(encode::EncodePresetStoreFile&)>& change) {
    auto path = encode::encode_presets_path();
    if (!path) return std::unexpected(std::string(encode::no_app_data_folder_error));
    return encode::change_encode_preset_store(*path, change);
}

}  // namespace

std::vector<EncodePresetListEntry> encode_preset_list() {
    std::vector<std::string> hidden_ids;
    std::vector<encode::StoredEncodePreset> saved;
    // Without a data folder both lists stay empty, and the built-in presets are still listed, none
    // of them hidden.
    if (auto path = encode::encode_presets_path()) {
        // One read for both: the marks and the presets of the same file.
        auto store = encode::load_encode_preset_store(*path);
        hidden_ids = std::move(store.hidden_preset_ids);
        saved = std::move(store.presets);
    }
    std::vector<EncodePresetListEntry> rows;
    for (const auto& preset : saved) {
        rows.push_back(preset_row(preset.id, preset.name, true, "Your presets", "", hidden_ids));
    }
    for (const auto& preset : encode::builtin_encode_presets()) {
        rows.push_back(preset_row(preset.id, preset.name, false, preset.group, preset.description, hidden_ids));
    }
    return rows;
}

std::expected<encode::StoredEncodePreset, std::string> save_batch_settings_as_preset(state::CompressState& compress,
                                                                                     std::string name) {
    // The save is given a clone, so the batch settings stay in place for further editing.
    auto saved =
        encode::save_stored_encode_preset(std::move(name), encode::clone_encode_settings(compress.batch_settings));
    if (!saved) return saved;
    // Set after the save has succeeded, because the id is taken from its result.
    compress.active_preset_id = saved->id;
    compress.preset_dirty = false;
    return saved;
}

dispatch::Answered<std::vector<EncodePresetListEntry>> list_encode_presets(dispatch::CommandContext&) {
    return encode_preset_list();
}

dispatch::Answered<std::optional<std::string>> get_default_encode_preset_id(dispatch::CommandContext&) {
    return encode::stored_default_encode_preset_id();
}

dispatch::Answered<SavedPresetEntry> save_encode_preset(dispatch::CommandContext& context,
                                                        const SaveEncodePresetArgs& args) {
    const std::string& name = args.name;
    // Held until the reply is built, so another command that needs the compress state waits for
    // the save to finish.
    auto compress = context.state.compress.lock();
    auto saved = save_batch_settings_as_preset(*compress, name);
    if (!saved) return std::unexpected(saved.error());
    return stored_preset_reply(*saved);
}

dispatch::Answered<bool> delete_encode_preset(dispatch::CommandContext&, const DeleteEncodePresetArgs& args) {
    const std::string& id = args.id;
    // Set by the lambda while change_store runs, and read once that has returned without an error.
    bool removed = false;
    auto changed = change_store([&](encode::EncodePresetStoreFile& store) {
        // Looks through the saved presets only, so an unknown id or that of a built-in preset
        // answers false, not an error, and the store is reported as unchanged.
        removed = std::erase_if(store.presets, [&](const auto& preset) { return preset.id == id; }) > 0;
        if (!removed) return encode::StoreChange::Unchanged;
        // A default naming the deleted preset would point at nothing, so it goes in the same
        // write, as does the hidden mark.
        if (store.default_preset_id == id) store.default_preset_id.reset();
        std::erase(store.hidden_preset_ids, id);
        return encode::StoreChange::Write;
    });
    if (!changed) return std::unexpected(changed.error());
    return removed;
}

dispatch::Answered<void> set_default_encode_preset(dispatch::CommandContext&, const SetDefaultEncodePresetArgs& args) {
    const std::string& id = args.id;
    auto changed = change_store([&](encode::EncodePresetStoreFile& store) {
        // The id is stored as given, without a look into store.presets, so a built-in preset can
        // be the default as well.
        store.default_preset_id = id;
        return encode::StoreChange::Write;
    });
    if (!changed) return std::unexpected(changed.error());
    return {};
}

dispatch::Answered<void> set_encode_preset_hidden(dispatch::CommandContext&, const SetEncodePresetHiddenArgs& args) {
    const std::string& id = args.id;
    const bool hidden = args.hidden;
    auto changed = change_store([&](encode::EncodePresetStoreFile& store) {
        // Erasing first keeps an id in the list at most once: hiding the same preset twice leaves
        // one mark, and showing one that was not hidden leaves the list as it was.
        std::erase(store.hidden_preset_ids, id);
        if (hidden) store.hidden_preset_ids.push_back(id);
        return encode::StoreChange::Write;
    });
    if (!changed) return std::unexpected(changed.error());
    return {};
}

dispatch::Answered<void> export_encode_preset(dispatch::CommandContext&, const ExportEncodePresetArgs& args) {
    auto written = encode::export_encode_preset(args.id, args.path);
    if (!written) return std::unexpected(written.error());
    return {};
}

dispatch::Answered<std::uint64_t> export_all_encode_presets(dispatch::CommandContext&, const dispatch::PathArgs& args) {
    auto count = encode::export_all_encode_presets(args.path);
    if (!count) return std::unexpected(count.error());
    return static_cast<std::uint64_t>(*count);
}

dispatch::Answered<std::vector<SavedPresetEntry>> import_encode_presets(dispatch::CommandContext&,
                                                                        const dispatch::PathArgs& args) {
    auto imported = encode::import_encode_presets_file(args.path);
    if (!imported) return std::unexpected(imported.error());
    std::vector<SavedPresetEntry> reply;
    // One entry for each imported preset, in the order the import returned them, with the id and
    // name but not the settings.
    for (const auto& preset : *imported) reply.push_back(stored_preset_reply(preset));
    return reply;
}

}  // namespace qb::commands
