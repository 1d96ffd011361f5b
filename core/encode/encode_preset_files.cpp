/*
 * Turns encode presets into JSON text and back, and moves them between the preset store and files
 * at a given path. An export finds presets in the catalogue or the store, builds the text with a
 * JsonWriter and passes it to write_export. An import checks size and UTF-8, then goes to
 * import_single or import_bundle, which parse, check version and settings, and save through
 * save_stored_encode_preset. No state is held here between calls; what lasts is in the files, so
 * an import has to finish its checks before its first save. Failures come back as text.
 */
#include "core/encode/encode_preset_files.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"
#include "core/encode/import_checks.h"
#include "core/encode/preset_catalogue.h"
#include "core/support/file_bytes.h"
#include "core/support/file_io.h"
#include "core/support/json_describe.h"
#include "core/support/json_writer.h"
#include "core/support/record_reader.h"
#include "core/support/unicode_text.h"
#include "core/utf8/utf8.h"

namespace qb::encode {

namespace {

using support::read_record;

using support::JsonError;
using support::JsonTextReader;

// The position of a name here is the member number that read_record passes to the callback, so
// reordering the list means renumbering the cases in parse_encode_preset_file.
constexpr std::array<std::string_view, 3> file_members = {"presetFormatVersion", "name", "settings"};
// Runs parallel to file_members. The name may be missing because import_single can fall back on
// the name of the file itself.
constexpr std::array<bool, 3> file_required = {true, false, true};
constexpr std::array<std::string_view, 2> bundle_members = {"presetFormatVersion", "presets"};
constexpr std::array<bool, 2> bundle_required = {true, true};
// Unlike a single preset file, a bundle entry must carry its own name: one file name can't serve
// several presets.
constexpr std::array<std::string_view, 2> entry_members = {"name", "settings"};
constexpr std::array<bool, 2> entry_required = {true, true};

// Spelled as bytes, so the messages come out the same whatever encoding the source is read in.
constexpr std::string_view dash = "\xE2\x80\x94";

// Reads the version as a 32-bit unsigned number and refuses anything else instead of narrowing it.
// 3 is accepted, 4294967296 and -1 are invalid values, and "3" in quotes is an invalid type.
std::expected<std::uint32_t, JsonError> read_version(JsonTextReader& reader) {
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_number_unsigned()) {
        // The range is tested on the 64-bit value, before the cast: 4294967299 cast first would
        // wrap round to 3 and pass as the current version.
        if (value->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            return json_refusal(support::invalid_value_message(*value, "u32"));
        }
        return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    }
    // Unsigned numbers have returned by now, so an integer that gets here is negative: the right
    // type, but out of range.
    if (value->is_number_integer()) return json_refusal(support::invalid_value_message(*value, "u32"));
    return json_refusal(support::invalid_type_message(*value, "u32"));
}

std::expected<EncodeSettings, JsonError> read_settings(JsonTextReader& reader) { return read_encode_settings(reader); }

// Reads one element of the "presets" array, leaving the reader behind it for the next next_element
// call. The callback fills a local entry, which is returned only if the whole record was read, so
// a half-read entry doesn't reach the bundle.
std::expected<EncodePresetBundleEntry, JsonError> read_entry(JsonTextReader& reader) {
    EncodePresetBundleEntry entry;
    auto read = read_record(reader, {"struct EncodePresetBundleEntry", entry_members, entry_required, 2},
                            [&](std::size_t member) -> std::expected<void, JsonError> {
                                if (member == 0) {
                                    auto name = support::read_string_member(reader);
                                    if (!name) return std::unexpected(std::move(name.error()));
                                    entry.name = std::move(*name);
                                    return {};
                                }
                                auto settings = read_settings(reader);
                                if (!settings) return std::unexpected(std::move(settings.error()));
                                entry.settings = std::move(*settings);
                                return {};
                            });
    if (!read) return std::unexpected(std::move(read.error()));
    return entry;
}

// Only judges the text. The caller keeps its string as it was, with any surrounding space.
bool is_blank(std::string_view text) { return support::trim_unicode(text).empty(); }

// The file name without its last extension ("a.b.json" -> "a.b"; ".json"
// stays whole), or none when the path has no file name.
std::optional<std::string> file_stem(const std::filesystem::path& path) {
    const std::filesystem::path name = path.filename();
    // A path ending in a separator has an empty file name, and "." and ".." name folders, so none
    // of these can supply a preset name.
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // File names on some systems are arbitrary bytes, while the preset name ends up in a JSON
    // store that is refused if it isn't valid UTF-8.
    return utf8::to_valid_utf8(name.stem().string());
}

// Shared by both exports. Mode 0644 lets other users read the file, whereas the store itself is
// written with 0600.
std::expected<void, std::string> write_export(const std::filesystem::path& path, std::string_view text) {
    // A new file beside the old one, renamed over it: a failed export leaves
    // what was there.
    return support::replace_file_atomically(path, text, 0644);
}

std::string newer_version_text(std::string_view what, std::uint32_t version) {
    return "this " + std::string(what) + " was exported by a newer version of QuillBarrow (format v" +
           std::to_string(version) + ", this app understands up to v" + std::to_string(current_preset_format_version) +
           ") " + std::string(dash) + " update the app to import it";
}

// Parses, checks and saves one preset, giving a vector of one so that both import paths return the
// same type. The path is used only to find a name when the text has none.
std::expected<std::vector<StoredEncodePreset>, std::string> import_single(std::string_view text,
                                                                          const std::filesystem::path& path) {
    auto file = parse_encode_preset_file(text);
    if (!file) return std::unexpected("not a valid QuillBarrow encode preset file: " + file.error());
    // Tested before the settings are, so a newer file brings advice to update and not a complaint
    // about a value. Only higher numbers are refused: with 3 current, 4 stops here while 2 goes
    // on.
    if (file->preset_format_version > current_preset_format_version) {
        return std::unexpected(newer_version_text("preset", file->preset_format_version));
    }
    if (auto refusal = validate_imported_encode_settings(file->settings)) return std::unexpected(*refusal);
    // The overrides belong to the tracks of one source file and mean nothing for another. They are
    // dropped after validation, which therefore sees the settings as the file had them.
    file->settings.audio_track_overrides.clear();
    std::string name;
    // A name from the text wins and is kept untrimmed. If it is absent or blank, the file name
    // takes over: "Web clip.json" containing the name "  " is saved as "Web clip".
    if (file->name && !is_blank(*file->name)) {
        name = *file->name;
    } else if (auto stem = file_stem(path)) {
        name = std::move(*stem);
    } else {
        return std::unexpected("preset file has no name and no usable filename");
    }
    auto saved = save_stored_encode_preset(std::move(name), std::move(file->settings));
    if (!saved) return std::unexpected(saved.error());
    return std::vector<StoredEncodePreset>{std::move(*saved)};
}

// Works in two passes: the first checks and collects the entries in `kept`, the second saves them.
// One bad entry therefore refuses the whole bundle while the store is still untouched.
std::expected<std::vector<StoredEncodePreset>, std::string> import_bundle(std::string_view text) {
    auto bundle = parse_encode_preset_bundle(text);
    if (!bundle) return std::unexpected("not a valid QuillBarrow preset bundle: " + bundle.error());
    if (bundle->preset_format_version > current_preset_format_version) {
        return std::unexpected(newer_version_text("preset bundle", bundle->preset_format_version));
    }
    // Every entry is checked before the first one is saved.
    std::vector<EncodePresetBundleEntry> kept;
    // Counts from 1 for the message, so an unnamed third entry is reported as "preset #3".
    std::size_t number = 0;
    for (EncodePresetBundleEntry& entry : bundle->presets) {
        ++number;
        // Makes an owned copy of the trimmed text, and that copy is the name saved. An entry
        // called " Film " is stored as "Film", where import_single would keep the spaces.
        const std::string name{support::trim_unicode(entry.name)};
        if (name.empty()) {
            return std::unexpected("preset #" + std::to_string(number) + " in this bundle has no name " +
                                   std::string(dash) + " the import was refused");
        }
        if (auto refusal = validate_imported_encode_settings(entry.settings)) {
            return std::unexpected("\"" + name + "\": " + *refusal);
        }
        entry.settings.audio_track_overrides.clear();
        kept.push_back({name, std::move(entry.settings)});
    }
    // Reached with nothing kept only when the array had no entries, as in "presets": [], because a
    // bad entry has already returned. Without this test an empty bundle would count as a
    // successful import of nothing.
    if (kept.empty()) {
        return std::unexpected("this preset bundle is empty " + std::string(dash) + " there was nothing to import");
    }
    std::vector<StoredEncodePreset> saved;
    // Each call is its own locked read-change-write of the store, not one transaction. If a save
    // fails, the loop stops with that error and the presets saved before it stay in the store.
    for (EncodePresetBundleEntry& entry : kept) {
        auto stored = save_stored_encode_preset(std::move(entry.name), std::move(entry.settings));
        if (!stored) return std::unexpected(stored.error());
        saved.push_back(std::move(*stored));
    }
    return saved;
}

}  // namespace

// Takes the settings by value, so emptying the overrides leaves the caller's object alone.
std::expected<std::string, std::string> export_encode_preset_text(std::string_view name, EncodeSettings settings) {
    settings.audio_track_overrides.clear();
    std::string out;
    support::JsonWriter writer(out, support::JsonStyle::Pretty);
    writer.begin_object();
    writer.key("presetFormatVersion");
    writer.unsigned_integer(current_preset_format_version);
    writer.string_member("name", name);
    // No key is written before this call, so write_settings_field has to supply the "settings" key
    // that the parsers look for. The same holds for bundle entries.
    write_settings_field(writer, settings);
    writer.end_object();
    return out;
}

// Entries are written in vector order without any change, so a caller that wants the audio
// overrides left out must empty them first.
std::string export_encode_bundle_text(const std::vector<EncodePresetBundleEntry>& entries) {
    std::string out;
    support::JsonWriter writer(out, support::JsonStyle::Pretty);
    writer.begin_object();
    writer.key("presetFormatVersion");
    writer.unsigned_integer(current_preset_format_version);
    writer.key("presets");
    writer.begin_array();
    for (const EncodePresetBundleEntry& entry : entries) {
        writer.begin_object();
        writer.string_member("name", entry.name);
        write_settings_field(writer, entry.settings);
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return out;
}

std::expected<EncodePresetFile, std::string> parse_encode_preset_file(std::string_view text) {
    // The version starts at the current format, but that default doesn't stand in for a missing
    // member: presetFormatVersion is marked as required.
    EncodePresetFile file;
    JsonTextReader reader(text);
    auto read = read_record(reader, {"struct EncodePresetFile", file_members, file_required, 3},
                            [&](std::size_t member) -> std::expected<void, JsonError> {
                                switch (member) {
                                case 0: {
                                    auto version = read_version(reader);
                                    if (!version) return std::unexpected(std::move(version.error()));
                                    file.preset_format_version = *version;
                                    return {};
                                }
                                case 1: {
                                    auto name = support::read_optional_string_member(reader);
                                    if (!name) return std::unexpected(std::move(name.error()));
                                    file.name = std::move(*name);
                                    return {};
                                }
                                default: {
                                    auto settings = read_settings(reader);
                                    if (!settings) return std::unexpected(std::move(settings.error()));
                                    file.settings = std::move(*settings);
                                    return {};
                                }
                                }
                            });
    if (!read) return std::unexpected(read.error().text());
    // A readable record isn't enough: the reader must also accept the end of the text before the
    // file is returned.
    if (auto end = reader.finish(); !end) return std::unexpected(end.error().text());
    return file;
}

// Checks form only. The version limit, empty names and an empty list are left to import_bundle, so
// a bundle with no presets parses successfully.
std::expected<EncodePresetBundleFile, std::string> parse_encode_preset_bundle(std::string_view text) {
    EncodePresetBundleFile bundle;
    JsonTextReader reader(text);
    auto read = read_record(reader, {"struct EncodePresetBundleFile", bundle_members, bundle_required, 2},
                            [&](std::size_t member) -> std::expected<void, JsonError> {
                                if (member == 0) {
                                    auto version = read_version(reader);
                                    if (!version) return std::unexpected(std::move(version.error()));
                                    bundle.preset_format_version = *version;
                                    return {};
                                }
                                if (auto begun = reader.begin_array("a sequence"); !begun) return begun;
                                // next_element gives an error, false at the end of the array, or
                                // true when an element is waiting, and read_entry must consume
                                // that element before the next call. For two entries the answers
                                // are true, true, false.
                                while (true) {
                                    auto more = reader.next_element();
                                    if (!more) return std::unexpected(std::move(more.error()));
                                    if (!*more) return {};
                                    auto entry = read_entry(reader);
                                    if (!entry) return std::unexpected(std::move(entry.error()));
                                    bundle.presets.push_back(std::move(*entry));
                                }
                            });
    if (!read) return std::unexpected(read.error().text());
    if (auto end = reader.finish(); !end) return std::unexpected(end.error().text());
    return bundle;
}

std::expected<void, std::string> export_encode_preset(std::string_view id, const std::filesystem::path& path) {
    std::string name;
    EncodeSettings settings;
    // The catalogue is asked first, so a built-in preset hides a saved one with the same id.
    if (auto builtin = find_builtin_encode_preset(id)) {
        name = builtin->name;
        settings = std::move(builtin->settings);
    } else {
        // This is the lenient load: an unreadable store looks empty and ends in the "no encode
        // preset" error. The list is a local copy, so moving the name and settings out of it
        // doesn't touch the store.
        auto saved = load_stored_encode_presets();
        auto found = std::find_if(saved.begin(), saved.end(), [&](const auto& preset) { return preset.id == id; });
        if (found == saved.end()) return std::unexpected("no encode preset with id " + std::string(id));
        name = std::move(found->name);
        settings = std::move(found->settings);
    }
    auto text = export_encode_preset_text(name, std::move(settings));
    if (!text) return std::unexpected(text.error());
    return write_export(path, *text);
}

std::expected<std::size_t, std::string> export_all_encode_presets(const std::filesystem::path& path) {
    auto saved = load_stored_encode_presets();
    if (saved.empty()) return std::unexpected("there are no saved presets to export yet");
    std::vector<EncodePresetBundleEntry> entries;
    entries.reserve(saved.size());
    // The settings go out as loaded; save_stored_encode_preset emptied the overrides when it
    // stored them.
    for (StoredEncodePreset& preset : saved) entries.push_back({std::move(preset.name), std::move(preset.settings)});
    if (auto written = write_export(path, export_encode_bundle_text(entries)); !written) {
        return std::unexpected(written.error());
    }
    // The entries were only lent to the text builder, so the count still holds after the write.
    return entries.size();
}

std::expected<std::vector<StoredEncodePreset>, std::string> import_encode_presets_file(
    const std::filesystem::path& path) {
    const std::string shown = path.string();
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Keeps a huge file from being loaded into memory. Exactly 16777216 bytes still pass, one more
    // is refused. If the size can't be found, the read below decides and gives the reason.
    if (!ec && size > max_preset_file_bytes) {
        return std::unexpected("could not read " + shown +
                               ": the file is larger than 16 MB, too large for a preset file");
    }
    auto bytes = support::read_file_bytes(path);
    if (!bytes) return std::unexpected("could not read " + shown + ": " + bytes.error());
    // Repeats the limit on what was really read, since the file may have grown in between or its
    // size may have been unavailable.
    if (bytes->size() > max_preset_file_bytes) {
        return std::unexpected("could not read " + shown +
                               ": the file is larger than 16 MB, too large for a preset file");
    }
    if (!utf8::is_valid_utf8(*bytes)) {
        return std::unexpected("could not read " + shown + ": stream did not contain valid UTF-8");
    }
    // This parse only chooses the path; its value is then dropped and the chosen importer reads
    // the bytes again with its stricter reader. Text that isn't JSON goes to import_single, whose
    // parser reports the error. Any object with a "presets" member counts as a bundle, even if
    // that member isn't an array.
    auto value = support::parse_json(*bytes);
    if (value && value->is_object() && value->contains("presets")) return import_bundle(*bytes);
    return import_single(*bytes, path);
}

}  // namespace qb::encode
