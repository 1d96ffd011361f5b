/*
 * Reads and writes the store file of saved encode presets, and offers the calls that save a
 * preset, list the presets and find the default one. Reading goes from raw bytes through
 * parse_store to an EncodePresetStoreFile, and writing goes back through encode_preset_store_text.
 * Changes belong in change_encode_preset_store, which holds the mutex from load to save; calling
 * save_encode_preset_store directly skips that lock. Plain reads take no lock and rely on the file
 * being replaced whole.
 */
#include "core/encode/encode_preset_store.h"

#include <array>
#include <mutex>

#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"
#include "core/platform/data_dir.h"
#include "core/support/json_writer.h"
#include "core/support/preset_store_format.h"
#include "core/support/record_reader.h"
#include "core/support/store_file.h"
#include "core/utf8/utf8.h"

namespace qb::encode {

namespace {

using support::read_record;

using support::JsonError;
using support::JsonTextReader;

// Serialises every read-change-write of the file within the process.
std::mutex& store_mutex() {
    // Built on the first call, which C++ makes safe between threads, so it is ready even for a
    // caller that runs during static initialisation.
    static std::mutex mutex;
    return mutex;
}

// Positions match the case numbers in parse_store, so the two must change together.
constexpr std::array<std::string_view, 3> store_members = {"presets", "default_preset_id", "hidden_preset_ids"};
// With nothing required, {} is a valid store, and a file without "hidden_preset_ids", which the
// writer omits when empty, reads back fine.
constexpr std::array<bool, 3> store_required = {false, false, false};
constexpr support::StoredPresetShape preset_shape = {.record = "struct StoredEncodePreset", .payload = "settings"};

// The list is read into a local first and assigned only on success, so an error leaves `presets`
// as it was.
std::expected<void, JsonError> read_presets(JsonTextReader& reader, std::vector<StoredEncodePreset>& presets) {
    auto read = support::read_stored_presets(reader, preset_shape, &StoredEncodePreset::settings, read_encode_settings);
    if (!read) return std::unexpected(std::move(read.error()));
    presets = std::move(*read);
    return {};
}

// Ids are appended as they are read, keeping order and duplicates. After an error the vector may
// be partly filled, which does no harm because parse_store then drops the whole store.
std::expected<void, JsonError> read_hidden_ids(JsonTextReader& reader, std::vector<std::string>& ids) {
    return support::read_sequence(reader, [&]() -> std::expected<void, JsonError> {
        auto id = support::read_string_member(reader);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(std::move(*id));
        return {};
    });
}

// All or nothing: one bad member fails the store as a whole. Both loading and the check before a
// replacement use this function, so they agree on what a damaged file is.
std::expected<EncodePresetStoreFile, std::string> parse_store(std::string_view text) {
    if (!utf8::is_valid_utf8(text)) return std::unexpected("not valid UTF-8");
    EncodePresetStoreFile store;
    JsonTextReader reader(text);
    auto read = read_record(reader, {"struct EncodePresetStoreFile", store_members, store_required, 0},
                            [&](std::size_t member) -> std::expected<void, JsonError> {
                                switch (member) {
                                case 0: return read_presets(reader, store.presets);
                                case 1: {
                                    auto id = support::read_optional_string_member(reader);
                                    if (!id) return std::unexpected(std::move(id.error()));
                                    store.default_preset_id = std::move(*id);
                                    return {};
                                }
                                default: return read_hidden_ids(reader, store.hidden_preset_ids);
                                }
                            });
    if (!read) return std::unexpected(read.error().text());
    if (auto end = reader.finish(); !end) return std::unexpected(end.error().text());
    return store;
}

// The stored ids of earlier versions and the catalogue ids they became.
std::optional<std::string_view> mapped_legacy_id(std::string_view id) {
    // Matching is exact, and two old ids may share a target: "hq1080p" and "archive" both become
    // "1080p-high-quality". The views point at string literals, so a result stays valid after the
    // call.
    static constexpr std::pair<std::string_view, std::string_view> map[] = {
        {"remux", "keep-video-shrink-audio"}, {"av1mkv", "av1-smallest"}, {"hq1080p", "1080p-high-quality"},
        {"archive", "1080p-high-quality"},    {"hevc2160p", "4k-hdr"},    {"fast1080p30", "1080p-balanced"},
    };
    for (const auto& [stored, current] : map) {
        if (stored == id) return current;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> encode_presets_path() {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "encode_presets.json";
}

std::expected<EncodePresetStoreFile, std::string> read_encode_preset_store(const std::filesystem::path& path) {
    auto bytes = support::read_store_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // Two layers are unwrapped here: the outer one holds a read error, the inner one is empty when
    // there is no file. A first run is thus an empty store and not an error.
    if (!*bytes) return EncodePresetStoreFile{};
    return parse_store(**bytes);
}

EncodePresetStoreFile load_encode_preset_store(const std::filesystem::path& path) {
    auto store = read_encode_preset_store(path);
    // The reason for a failure is dropped here; callers that need it use read_encode_preset_store.
    return store ? std::move(*store) : EncodePresetStoreFile{};
}

// Whatever is written here must be accepted by parse_store, or the next save would treat this
// program's own file as damaged and set it aside.
std::string encode_preset_store_text(const EncodePresetStoreFile& store) {
    std::string out;
    support::JsonWriter writer(out, support::JsonStyle::Pretty);
    writer.begin_object();
    support::write_preset_store_members(
        writer, store.presets, store.default_preset_id,
        [](support::JsonWriter& w, const StoredEncodePreset& preset) { write_settings_field(w, preset.settings); });
    if (!store.hidden_preset_ids.empty()) {
        writer.key("hidden_preset_ids");
        writer.begin_array();
        for (const std::string& id : store.hidden_preset_ids) writer.string(id);
        writer.end_array();
    }
    writer.end_object();
    return out;
}

std::expected<void, std::string> save_encode_preset_store(const std::filesystem::path& path,
                                                          const EncodePresetStoreFile& store) {
    // A file we can't read would be lost by the replacement: keep it for the
    // user to look at.
    return support::replace_store_file(path, encode_preset_store_text(store),
                                       {.mode = 0600,
                                        .problem_in = [](std::string_view bytes) -> std::optional<std::string> {
                                            auto present = parse_store(bytes);
                                            if (!present) return present.error();
                                            return std::nullopt;
                                        },
                                        .set_aside_failed =
                                            [](std::string_view problem, std::string_view error) {
                                                return "encode_presets.json could not be read (" +
                                                       std::string(problem) +
                                                       ") and could not be set aside: " + std::string(error);
                                            }});
}

std::expected<void, std::string> change_encode_preset_store(
    const std::filesystem::path& path, const std::function<StoreChange(EncodePresetStoreFile&)>& change) {
    // Held until the function returns, so two threads can't load the same state and overwrite each
    // other's change. The mutex isn't recursive: `change` must not call this function or
    // save_stored_encode_preset.
    std::lock_guard guard(store_mutex());
    // A damaged file loads as an empty store, so the change starts from nothing and the save then
    // sets the old file aside.
    EncodePresetStoreFile store = load_encode_preset_store(path);
    // On Unchanged the file isn't touched, and any edits `change` made to the store are lost.
    if (change(store) == StoreChange::Unchanged) return {};
    return save_encode_preset_store(path, store);
}

std::vector<StoredEncodePreset> load_stored_encode_presets() {
    auto path = encode_presets_path();
    if (!path) return {};
    return load_encode_preset_store(*path).presets;
}

std::expected<StoredEncodePreset, std::string> save_stored_encode_preset(std::string name, EncodeSettings settings) {
    auto path = encode_presets_path();
    if (!path) return std::unexpected(std::string(no_app_data_folder_error));
    settings.audio_track_overrides.clear();
    // Braced initialisers run from left to right, so the id is derived from the name before the
    // name is moved away. Parentheses or another field order would lose that guarantee.
    StoredEncodePreset preset{support::preset_id_from_name(name), std::move(name), std::move(settings)};
    auto saved = change_encode_preset_store(*path, [&](EncodePresetStoreFile& store) {
        // Identity is the id, not the name, so two names that yield the same id replace each
        // other. Erasing before appending gives the order: saving B again turns A, B, C into A, C,
        // B.
        std::erase_if(store.presets, [&](const StoredEncodePreset& old) { return old.id == preset.id; });
        // Copied and not moved, because the preset is also the return value.
        store.presets.push_back(preset);
        return StoreChange::Write;
    });
    if (!saved) return std::unexpected(saved.error());
    return preset;
}

std::optional<std::string> stored_default_encode_preset_id() {
    auto path = encode_presets_path();
    if (!path) return std::nullopt;
    auto id = load_encode_preset_store(*path).default_preset_id;
    if (!id) return std::nullopt;
    // Maps the answer only, leaving the file as it is: a stored "hevc2160p" is returned as
    // "4k-hdr". Other ids come back unchanged, with no check that such a preset still exists.
    if (auto current = mapped_legacy_id(*id)) return std::string(*current);
    return id;
}

}  // namespace qb::encode
