/*
 * Turns a single preset into versioned JSON text and back, and keeps the active preset in a file
 * of that form. Reading runs in three steps: the record itself, the check that nothing follows it,
 * then the version limit. Saving uses the same reader to judge the file already in place, so
 * reading and replacing agree on what counts as readable. Start-up tries that file first, then the
 * default of the preset store, then the built-in defaults.
 */
#include "core/naming/preset_files.h"

#include <array>
#include <limits>

#include "core/naming/preset_store.h"
#include "core/platform/data_dir.h"
#include "core/support/json_describe.h"
#include "core/support/json_reader.h"
#include "core/support/json_writer.h"
#include "core/support/record_reader.h"
#include "core/support/store_file.h"

namespace qb::naming {

namespace {

using nlohmann::json;
using support::JsonError;
using support::JsonTextReader;

constexpr std::string_view version_key = "presetFormatVersion";

// Only a non-negative whole number that fits 32 bits is taken. The 64-bit value is compared before
// the cast, because 4294967297 would otherwise shrink to 1 and pass as a known version.
std::expected<std::uint32_t, std::string> version_from(const json& value) {
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(support::invalid_value_message(value, "u32"));
        }
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    }
    // Reached by negative whole numbers only, since unsigned ones have returned above: right type,
    // wrong value. Fractions, strings and the rest get the type message below.
    if (value.is_number_integer()) return std::unexpected(support::invalid_value_message(value, "u32"));
    return std::unexpected(support::invalid_type_message(value, "u32"));
}

// The position in this list is the member number that the callback in read_file receives, and
// file_required runs parallel to it. Reordering one means changing the other and the comparisons
// with 1 and 2 there.
constexpr std::array<std::string_view, 3> file_members = {version_key, "name", "preset"};
constexpr std::array<bool, 3> file_required = {true, false, true};

// An object, or an array of exactly version, name, preset.
std::expected<PresetFile, JsonError> read_file(JsonTextReader& reader) {
    PresetFile file;
    auto read = support::read_record(reader, {"struct PresetFile", file_members, file_required, 3},
                                     [&](std::size_t member) -> std::expected<void, JsonError> {
                                         if (member == 2) {
                                             auto preset = read_app_preset(reader);
                                             if (!preset) return std::unexpected(std::move(preset.error()));
                                             file.preset = std::move(*preset);
                                             return {};
                                         }
                                         if (member == 1) {
                                             auto name = support::read_optional_string_member(reader);
                                             if (!name) return std::unexpected(std::move(name.error()));
                                             file.name = std::move(*name);
                                             return {};
                                         }
                                         auto value = reader.read_value();
                                         if (!value) return std::unexpected(std::move(value.error()));
                                         auto version = version_from(*value);
                                         // version_from returns bare text without a position, so
                                         // the reader turns it into an error that carries one.
                                         if (!version) return std::unexpected(reader.error_here(version.error()));
                                         file.preset_format_version = *version;
                                         return {};
                                     });
    if (!read) return std::unexpected(std::move(read.error()));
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
        // The key is written even without a name, so the three members are present in every file.
        writer.null_member("name");
    }
    write_preset_fields(writer, file.preset);
    writer.end_object();
    return out;
}

std::expected<PresetFile, std::string> read_preset_file(std::string_view bytes) {
    // A repeated key is refused rather than letting one of its values win unnoticed.
    JsonTextReader reader(bytes, {.duplicate_keys = support::DuplicateKeys::Refuse});
    auto file = read_file(reader);
    if (file) {
        // Text after the record makes the whole read fail. The error takes the place of the parsed
        // file, so the next line gives both kinds of failure the same prefix.
        if (auto end = reader.finish(); !end) file = std::unexpected(end.error());
    }
    if (!file) return std::unexpected("not a valid QuillBarrow preset file: " + file.error().text());
    // With a limit of 1, versions 0 and 1 pass and 2 is refused, even though its members were read
    // without error.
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

// The text is built in full before the call, and the present file is judged by problem_in: a
// returned text means it must be set aside, none means it may be replaced.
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
        // Two layers are tested before the double dereference: whether the read worked, and
        // whether it gave any bytes.
        if (auto bytes = support::read_store_file(*path); bytes && *bytes) {
            if (auto file = read_preset_file(**bytes)) return file->preset;
        }
    }
    const PresetStoreFile store = read_preset_store();
    if (!store.default_preset_id) return default_app_preset();
    // The pointer leads into the local store, so the preset is copied out by the return. A default
    // id that no entry carries falls through to the built-in defaults.
    if (const StoredPreset* found = find_stored_preset(store, *store.default_preset_id)) return found->preset;
    return default_app_preset();
}

}  // namespace qb::naming
