#include "core/naming/preset_files.h"

#include <limits>

#include "core/naming/preset_store.h"
#include "core/platform/data_dir.h"
#include "core/support/json_describe.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/support/store_file.h"

namespace qb::naming {

namespace {

using nlohmann::json;
using support::JsonError;
using support::JsonTextReader;

constexpr std::string_view version_key = "presetFormatVersion";

std::expected<std::uint32_t, std::string> version_from(const json& value) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(support::invalid_value_message(value, "u32"));
        }
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    if (value.is_number_integer()) return std::unexpected(support::invalid_value_message(value, "u32"));
    return std::unexpected(support::invalid_type_message(value, "u32"));
}

std::expected<std::optional<std::string>, std::string> name_from(const json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_string()) return std::unexpected(support::invalid_type_message(value, "a string"));
    return value.get<std::string>();
}

// The positional form: exactly version, name, preset.
std::expected<PresetFile, JsonError> read_positional(JsonTextReader& reader) {
    PresetFile file;
    if (auto begun = reader.begin_array("struct PresetFile"); !begun) return std::unexpected(begun.error());
    for (std::size_t index = 0;; ++index) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) {
            if (index < 3) {
                return std::unexpected(
                    reader.error_here(support::invalid_length_message(index, "struct PresetFile with 3 elements")));
            }
            return file;
        }
        if (index == 3) {
            return std::unexpected(reader.error_here(support::invalid_length_message(4, "fewer elements in array")));
        }
        if (index == 2) {
            auto preset = read_app_preset(reader);
            if (!preset) return std::unexpected(preset.error());
            file.preset = std::move(*preset);
            continue;
        }
        auto value = reader.read_value();
        if (!value) return std::unexpected(value.error());
        if (index == 0) {
            auto version = version_from(*value);
            if (!version) return std::unexpected(reader.error_here(version.error()));
            file.preset_format_version = *version;
        } else {
            auto name = name_from(*value);
            if (!name) return std::unexpected(reader.error_here(name.error()));
            file.name = std::move(*name);
        }
    }
}

std::expected<PresetFile, JsonError> read_object(JsonTextReader& reader) {
    PresetFile file;
    if (auto begun = reader.begin_object("struct PresetFile"); !begun) return std::unexpected(begun.error());
    bool seen_version = false;
    bool seen_name = false;
    bool seen_preset = false;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        const std::string& name = **key;
        bool* seen = name == version_key ? &seen_version
                     : name == "name"    ? &seen_name
                     : name == "preset"  ? &seen_preset
                                         : nullptr;
        if (seen == nullptr) {
            if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        if (*seen) return std::unexpected(reader.error_here("duplicate field `" + name + "`"));
        *seen = true;
        if (seen == &seen_preset) {
            auto preset = read_app_preset(reader);
            if (!preset) return std::unexpected(preset.error());
            file.preset = std::move(*preset);
            continue;
        }
        auto value = reader.read_value();
        if (!value) return std::unexpected(value.error());
        if (seen == &seen_version) {
            auto version = version_from(*value);
            if (!version) return std::unexpected(reader.error_here(version.error()));
            file.preset_format_version = *version;
        } else {
            auto text = name_from(*value);
            if (!text) return std::unexpected(reader.error_here(text.error()));
            file.name = std::move(*text);
        }
    }
    if (!seen_version) return std::unexpected(reader.error_here("missing field `presetFormatVersion`"));
    if (!seen_preset) return std::unexpected(reader.error_here("missing field `preset`"));
    return file;
}

}  // namespace

std::string write_preset_file(const PresetFile& file) {
    std::string out;
    support::JsonWriter writer(out, support::JsonStyle::Pretty);
    writer.begin_object();
    writer.key(version_key);
    writer.unsigned_integer(file.preset_format_version);
    if (file.name) {
        writer.string_member("name", *file.name);
    } else {
        writer.null_member("name");
    }
    write_preset_fields(writer, file.preset);
    writer.end_object();
    return out;
}

std::expected<PresetFile, std::string> read_preset_file(std::string_view bytes) {
    JsonTextReader reader(bytes, {.duplicate_keys = support::DuplicateKeys::Refuse});
    auto file = reader.peek() == '[' ? read_positional(reader) : read_object(reader);
    if (file) {
        if (auto end = reader.finish(); !end) file = std::unexpected(end.error());
    }
    if (!file) return std::unexpected("not a valid QuillBarrow preset file: " + file.error().text());
    if (file->preset_format_version > current_preset_format_version) {
        return std::unexpected("this preset was exported by a newer version of QuillBarrow (format v" +
                               std::to_string(file->preset_format_version) + ", this app understands up to v" +
                               std::to_string(current_preset_format_version) +
                               ") \xE2\x80\x94 update the app to import it");
    }
    return std::move(*file);
}

std::optional<std::filesystem::path> active_preset_file_path() {
    auto dir = platform::app_data_dir();
    if (!dir) return std::nullopt;
    return *dir / "active_preset.json";
}

std::expected<void, std::string> save_active_preset_file(const std::filesystem::path& path, const AppPreset& preset) {
    // A file we can't read (damaged, or from a newer version) is kept for the
    // user rather than replaced.
    return support::replace_store_file(path, write_preset_file(PresetFile{.name = std::nullopt, .preset = preset}),
                                       {.mode = 0644,
                                        .problem_in = [](std::string_view bytes) -> std::optional<std::string> {
                                            auto present = read_preset_file(bytes);
                                            if (!present) return present.error();
                                            return std::nullopt;
                                        },
                                        .set_aside_failed =
                                            [](std::string_view, std::string_view error) {
                                                return "could not move the unreadable file aside: " +
                                                       std::string(error);
                                            }});
}

AppPreset startup_active_preset() {
    if (auto path = active_preset_file_path()) {
        if (auto bytes = support::read_store_file(*path); bytes && *bytes) {
            if (auto file = read_preset_file(**bytes)) return file->preset;
        }
    }
    const PresetStoreFile store = read_preset_store();
    if (!store.default_preset_id) return default_app_preset();
    if (const StoredPreset* found = find_stored_preset(store, *store.default_preset_id)) return found->preset;
    return default_app_preset();
}

}  // namespace qb::naming
