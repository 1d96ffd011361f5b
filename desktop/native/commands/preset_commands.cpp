/*
 * Changes the active preset and the stored ones for the page. The active preset lives in the
 * shared state under its own lock and is copied to its file while that lock is held; the stored
 * presets are read from their file again on each request. Updating or applying follows one path:
 * copy the settings, lock the preset, note the old destination rules, change, save, unlock, then
 * send the new destinations. Import and export pass single presets between the store and files the
 * user names.
 */
#include "desktop/native/commands/preset_commands.h"

#include <filesystem>
#include <optional>

#include "core/log/diagnostics_log.h"
#include "core/naming/file_names.h"
#include "core/naming/preset_files.h"
#include "core/support/file_bytes.h"
#include "core/support/file_io.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"
#include "desktop/native/commands/session_destinations.h"

namespace qb::commands {

namespace {

using nlohmann::json;

// The stored preset `id` names, or the text that says there is none.
std::expected<naming::StoredPreset, std::string> stored_preset(const std::string& id) {
    // Read afresh for each call. The pointer found below points into this local store, so the
    // preset is returned as a copy.
    const naming::PresetStoreFile store = naming::read_preset_store();
    const naming::StoredPreset* stored = naming::find_stored_preset(store, id);
    if (stored == nullptr) return std::unexpected("no preset with id " + id);
    return *stored;
}

// The name an imported preset is stored under when its file gives none: the
// file's name without its last extension.
std::optional<std::string> file_stem_name(const std::string& path_text) {
    // "/home/anime.v2.json" gives "anime.v2", and "/home/anime/." gives "anime". A path that ends
    // in no name, such as "/" or "..", gives none.
    std::string text = path_text;
    // "folder/" and "folder/." name the folder itself.
    for (;;) {
        // The size test keeps "/" itself, whose file name is then empty and refused below.
        if (text.size() > 1 && text.ends_with('/')) {
            text.pop_back();
        } else if (text.ends_with("/.")) {
            text.resize(text.size() - 2);
        } else {
            break;
        }
    }
    const std::filesystem::path path{text};
    const std::filesystem::path file_name = path.filename();
    if (file_name.empty() || file_name == "." || file_name == "..") return std::nullopt;
    // A file name on Linux may hold bytes that aren't UTF-8, while a preset's name is shown and
    // stored as text.
    return utf8::to_valid_utf8(file_name.stem().string());
}

// The refusal of an update that types a template whose braces don't pair
// up: rendered, its stray brace would end up in every file name.
std::optional<std::string> broken_template_text(const json& updates) {
    static constexpr std::pair<std::string_view, std::string_view> templates[] = {
        {"movie_template", "movie filename template"},
        {"tv_template", "TV episode filename template"},
        {"movie_folder_template", "movie folder template"},
        {"tv_folder_template", "TV show folder template"},
    };
    for (const auto& [key, label] : templates) {
        const auto value = updates.find(key);
        // A value that isn't a string passes here and is left to the preset's reading rules;
        // get_ref below would throw on it.
        if (value == updates.end() || !value->is_string()) continue;
        if (auto problem = naming::template_brace_problem(value->get_ref<const std::string&>())) {
            return "The " + std::string(label) + " can't be saved: " + *problem + ".";
        }
    }
    return std::nullopt;
}

PresetListEntry saved_entry(const naming::SavedPreset& saved) {
    return preset_list_entry(saved.stored, saved.is_default);
}

}  // namespace

void save_active_preset(const naming::AppPreset& preset) {
    // Having no presets folder is turned into an ordinary save error, so both failures end in the
    // one log line below.
    auto path = naming::active_preset_file_path();
    auto saved = path ? naming::save_active_preset_file(*path, preset)
                      : std::expected<void, std::string>(std::unexpected(std::string(naming::no_presets_folder_text)));
    if (!saved) log::log_line(log::Level::Warn, "could not save the Naming & Tracks settings: " + saved.error());
}

PresetListEntry preset_list_entry(const naming::StoredPreset& stored, bool is_default) {
    return {.id = stored.id, .is_default = is_default, .name = stored.name, .preset = stored.preset};
}

dispatch::Answered<naming::AppPreset> get_active_preset(dispatch::CommandContext& context) {
    return context.state.active_preset.snapshot();
}

dispatch::Answered<naming::AppPreset> update_active_preset(dispatch::CommandContext& context,
                                                           const UpdateActivePresetArgs& args) {
    const json& updates = args.updates.value;
    // Checked before any lock is taken. Just the templates in this update are looked at, so a
    // broken one saved earlier doesn't block a change to another setting.
    if (auto broken = broken_template_text(updates)) return std::unexpected(std::move(*broken));
    naming::AppPreset changed;
    // The settings are copied first: their lock comes before the preset's.
    const settings::Settings settings = *context.state.settings.lock();
    scan::DestinationRules before;
    {
        // Held across the merge and the file write, so concurrent updates
        // apply one after another and the file follows in the same order.
        auto active = context.state.active_preset.lock();
        // Must be read before the assignment below replaces the preset, because these are the
        // rules the files had until now.
        before = scan::destination_rules(settings, *active);
        // The merge replaces whole top-level values: {"tv_template": "x"} changes that member and
        // leaves the others as they were.
        json merged = naming::serialize_app_preset(*active);
        for (const auto& [key, value] : updates.items()) merged[key] = value;
        auto read = naming::app_preset_from_value(merged);
        // Nothing has been assigned yet, so a refusal leaves both the active preset and its file
        // as they were.
        if (!read) return std::unexpected(read.error());
        *active = std::move(*read);
        // A failed write is logged and doesn't undo the change: the new preset stays active in
        // memory.
        save_active_preset(*active);
        // Copied under the lock, so the answer is this update's result and not that of a later
        // one.
        changed = *active;
    }
    // Sent once the preset's lock is released, with the old rules handed over.
    emit_session_destinations(context.state, before);
    return changed;
}

dispatch::Answered<std::vector<PresetListEntry>> list_presets(dispatch::CommandContext&) {
    const naming::PresetStoreFile store = naming::read_preset_store();
    std::vector<PresetListEntry> entries;
    for (const auto& stored : store.presets) {
        entries.push_back(preset_list_entry(stored, store.default_preset_id == stored.id));
    }
    return entries;
}

dispatch::Answered<PresetListEntry> save_preset(dispatch::CommandContext& context, const SavePresetArgs& args) {
    auto preset = naming::app_preset_from_value(args.preset);
    // The parse error is wrapped with the command and argument name, as for an argument of the
    // wrong type.
    if (!preset) return std::unexpected(dispatch::invalid_args_text(context.command, "preset", preset.error()));
    auto saved = naming::save_named_preset(args.name, *preset);
    if (!saved) return std::unexpected(saved.error());
    return saved_entry(*saved);
}

dispatch::Answered<void> apply_preset(dispatch::CommandContext& context, const ApplyPresetArgs& args) {
    auto stored = stored_preset(args.id);
    if (!stored) return std::unexpected(stored.error());
    // The lock lasts for this statement alone, so settings and preset are not held together here.
    const settings::Settings settings = *context.state.settings.lock();
    scan::DestinationRules before;
    {
        // The file is written under the lock, as update_active_preset does,
        // so it always ends up holding the preset that is active.
        auto active = context.state.active_preset.lock();
        // Taken before the assignment, for the same reason as in update_active_preset.
        before = scan::destination_rules(settings, *active);
        *active = stored->preset;
        save_active_preset(*active);
    }
    emit_session_destinations(context.state, before);
    return {};
}

dispatch::Answered<void> set_default_preset(dispatch::CommandContext&, const SetDefaultPresetArgs& args) {
    if (auto set = naming::set_default_stored_preset(args.id); !set) {
        return std::unexpected(set.error());
    }
    return {};
}

dispatch::Answered<bool> delete_preset(dispatch::CommandContext&, const DeletePresetArgs& args) {
    auto deleted = naming::delete_stored_presets(args.id);
    if (!deleted) return std::unexpected(deleted.error());
    return *deleted;
}

dispatch::Answered<void> export_preset(dispatch::CommandContext&, const ExportPresetArgs& args) {
    auto stored = stored_preset(args.id);
    if (!stored) return std::unexpected(stored.error());
    // The name and the preset go into the file, while the id stays behind: it belongs to this
    // store.
    const std::string text = naming::write_preset_file({.name = stored->name, .preset = stored->preset});
    // By rename: an existing file is never left half written.
    if (auto written = support::replace_file_atomically(args.path, text, 0644); !written) {
        return std::unexpected(written.error());
    }
    return {};
}

dispatch::Answered<PresetListEntry> import_preset(dispatch::CommandContext&, const dispatch::PathArgs& args) {
    const std::string& path = args.path;
    // The limit, 1048576 bytes, keeps a large file picked by mistake from being read whole into
    // memory.
    auto bytes = support::read_file_bytes(path, max_preset_file_bytes);
    // Turned into a read error here, so that it gets the same "could not read" text with the path
    // as a failed read.
    if (bytes && !utf8::is_valid_utf8(*bytes)) bytes = std::unexpected("stream did not contain valid UTF-8");
    if (!bytes) return std::unexpected("could not read " + path + ": " + bytes.error());
    auto file = naming::read_preset_file(*bytes);
    if (!file) return std::unexpected(file.error());

    std::string name;
    // Trimming decides just whether the name is blank; a name with outer spaces is passed on as
    // written.
    if (file->name && !support::trim_unicode(*file->name).empty()) {
        name = *file->name;
    } else if (auto stem = file_stem_name(path)) {
        name = std::move(*stem);
    } else {
        return std::unexpected("preset file has no name and no usable filename");
    }
    // Goes through the same call as save_preset, so an imported name follows the same rules as a
    // typed one.
    auto saved = naming::save_named_preset(name, file->preset);
    if (!saved) return std::unexpected(saved.error());
    return saved_entry(*saved);
}

}  // namespace qb::commands
