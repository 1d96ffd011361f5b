/*
 * Keeps named presets in one JSON file and changes them by loading the whole store, editing the
 * copy and writing it back. The text functions convert between store and JSON, load and save add
 * the file access, and the operations at the end add the path and the lock. Load and save take no
 * lock themselves, so an operation can hold it across both. The mutex covers threads of this
 * process, not other processes that write the same file.
 */
#include "core/naming/preset_store.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "core/platform/data_dir.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/support/preset_store_format.h"
#include "core/support/record_reader.h"
#include "core/support/store_file.h"

namespace qb::naming {

namespace {

using nlohmann::json;
using support::JsonError;
using support::JsonTextReader;

// Every read-change-write of presets.json in this process holds it, so two
// commands can't each write their own change over the other's.
std::mutex& store_mutex() {
    // Created on first use, which the language makes thread-safe. The mutex is not recursive: code
    // that holds it must call load_preset_store, not read_preset_store, which would lock it a
    // second time.
    static std::mutex mutex;
    return mutex;
}

constexpr support::StoredPresetShape entry_shape = {.record = "struct StoredPreset", .payload = "preset"};
// The order fixes the member numbers in read_store: 0 is the list of presets, and the default id
// is what remains.
constexpr std::array<std::string_view, 2> store_members = {"presets", "default_preset_id"};

std::expected<PresetStoreFile, JsonError> read_store(JsonTextReader& reader) {
    PresetStoreFile store;
    auto read = support::read_record(reader, {"struct PresetStoreFile", store_members, {}, 0},
                                     [&](std::size_t member) -> std::expected<void, JsonError> {
                                         if (member == 0) {
                                             // The shared reader handles the entries; the member
                                             // pointer tells it where the payload goes and
                                             // read_app_preset how to read it.
                                             auto entries = support::read_stored_presets(
                                                 reader, entry_shape, &StoredPreset::preset, read_app_preset);
                                             if (!entries) return std::unexpected(std::move(entries.error()));
                                             store.presets = std::move(*entries);
                                             return {};
                                         }
                                         auto id = support::read_optional_string_member(reader);
                                         if (!id) return std::unexpected(std::move(id.error()));
                                         store.default_preset_id = std::move(*id);
                                         return {};
                                     });
    if (!read) return std::unexpected(std::move(read.error()));
    return store;
}

std::string no_preset_text(std::string_view id) { return "no preset with id " + std::string(id); }

}  // namespace

std::optional<std::filesystem::path> presets_file_path() {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "presets.json";
}

std::string preset_store_json_text(const PresetStoreFile& store) {
    std::string out;
    support::JsonWriter writer(out, support::JsonStyle::Pretty);
    writer.begin_object();
    support::write_preset_store_members(
        writer, store.presets, store.default_preset_id,
        [](support::JsonWriter& w, const StoredPreset& entry) { write_preset_fields(w, entry.preset); });
    writer.end_object();
    return out;
}

std::expected<PresetStoreFile, std::string> read_preset_store_text(std::string_view text) {
    JsonTextReader reader(text, {.duplicate_keys = support::DuplicateKeys::Refuse});
    auto store = read_store(reader);
    if (!store) return std::unexpected(store.error().text());
    // A store followed by more text is refused as a whole, so a partly overwritten file doesn't
    // pass as a shorter valid one.
    if (auto end = reader.finish(); !end) return std::unexpected(end.error().text());
    return std::move(*store);
}

PresetStoreFile load_preset_store(const std::filesystem::path& path) {
    auto bytes = support::read_store_file(path);
    // A failed read and a read without bytes both end as the empty store, so the caller can't tell
    // them from a store that has no presets.
    if (!bytes || !*bytes) return {};
    auto store = read_preset_store_text(**bytes);
    return store ? std::move(*store) : PresetStoreFile{};
}

std::expected<void, std::string> save_preset_store(const std::filesystem::path& path, const PresetStoreFile& store) {
    return support::replace_store_file(path, preset_store_json_text(store),
                                       {.mode = 0644,
                                        .problem_in = [](std::string_view bytes) -> std::optional<std::string> {
                                            // The same reader as in load_preset_store, and the two
                                            // must stay alike. A damaged file loads as empty, so
                                            // the next save would write a nearly empty store over
                                            // it if this test didn't report the damage.
                                            auto present = read_preset_store_text(bytes);
                                            if (!present) return present.error();
                                            return std::nullopt;
                                        },
                                        .set_aside_failed =
                                            [](std::string_view, std::string_view error) {
                                                return "could not move the unreadable presets.json aside: " +
                                                       std::string(error);
                                            }});
}

// The pointer leads into store.presets: it is valid only while that store lives and its list isn't
// changed. Null means that no entry has the id.
const StoredPreset* find_stored_preset(const PresetStoreFile& store, std::string_view id) {
    for (const auto& entry : store.presets) {
        if (entry.id == id) return &entry;
    }
    return nullptr;
}

PresetStoreFile read_preset_store() {
    auto path = presets_file_path();
    if (!path) return {};
    // Held for the load only. The result is a snapshot that another thread's change can outdate at
    // once, so it must not be edited and saved back.
    std::lock_guard guard(store_mutex());
    return load_preset_store(*path);
}

// The list is moved out of the temporary store. A caller that needs list and default id from the
// same moment should call read_preset_store once, as two calls read the file twice.
std::vector<StoredPreset> list_stored_presets() { return read_preset_store().presets; }

std::optional<std::string> stored_default_preset_id() { return read_preset_store().default_preset_id; }

std::expected<SavedPreset, std::string> save_named_preset(std::string_view name, const AppPreset& preset) {
    auto path = presets_file_path();
    if (!path) return std::unexpected(std::string(no_presets_folder_text));
    // The id depends on the name alone, so it is made before locking. Names that give the same id
    // share one entry.
    StoredPreset entry{.id = support::preset_id_from_name(name), .name = std::string(name), .preset = preset};
    // Held from the load to the end of the save; releasing it between them would let another
    // change be overwritten.
    std::lock_guard guard(store_mutex());
    PresetStoreFile store = load_preset_store(*path);
    // Erasing before appending moves a saved preset to the end: with ids a, b, a, saving a leaves
    // b, a.
    std::erase_if(store.presets, [&](const StoredPreset& old) { return old.id == entry.id; });
    store.presets.push_back(entry);
    if (auto saved = save_preset_store(*path, store); !saved) return std::unexpected(saved.error());
    // Compared before entry is moved into the result, since its id may be empty afterwards. A
    // store without a default compares unequal to every id.
    const bool is_default = store.default_preset_id == entry.id;
    return SavedPreset{.stored = std::move(entry), .is_default = is_default};
}

std::expected<void, std::string> set_default_stored_preset(std::string_view id) {
    auto path = presets_file_path();
    if (!path) return std::unexpected(std::string(no_presets_folder_text));
    std::lock_guard guard(store_mutex());
    PresetStoreFile store = load_preset_store(*path);
    // Checked under the same lock as the write, so the entry can't be deleted by another thread in
    // between.
    if (!find_stored_preset(store, id)) return std::unexpected(no_preset_text(id));
    store.default_preset_id = std::string(id);
    return save_preset_store(*path, store);
}

std::expected<bool, std::string> delete_stored_presets(std::string_view id) {
    auto path = presets_file_path();
    if (!path) return std::unexpected(std::string(no_presets_folder_text));
    std::lock_guard guard(store_mutex());
    PresetStoreFile store = load_preset_store(*path);
    if (std::erase_if(store.presets, [&](const StoredPreset& entry) { return entry.id == id; }) == 0) return false;
    // Cleared along with the entries so that the default doesn't name a preset that is gone.
    if (store.default_preset_id == id) store.default_preset_id.reset();
    if (auto saved = save_preset_store(*path, store); !saved) return std::unexpected(saved.error());
    return true;
}

}  // namespace qb::naming
