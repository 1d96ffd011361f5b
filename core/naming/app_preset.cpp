/*
 * Turns the preset record into JSON and back, and into the options that track planning and
 * renaming take. One constant table ties each JSON key to its struct member; the writers, the
 * readers and the shape description all go through it, so they agree on keys, order and types.
 * Reading starts from a default record and hands each known value to assign_field, which refuses a
 * wrong JSON type. Templates are resolved only when asked for, so the record keeps the user's own
 * ones while a built-in layout is selected.
 */
#include "core/naming/app_preset.h"

#include <set>
#include <utility>
#include <variant>

#include "core/support/json_describe.h"

namespace qb::naming {

using nlohmann::json;
using support::JsonError;

namespace {

// The table has static storage, so the span and the views handed out from it stay valid for the
// whole run.
constexpr std::array<NamingLayout, 2> layouts{{
    {"plex", "Plex", "{title} ({year})", "{title} - {se} - {episode_title}", "{title} ({year})",
     "{title} ({year})/Season {season}"},
    {"jellyfin", "Jellyfin", "{title} ({year})", "{title} {se} {episode_title}", "{title} ({year})",
     "{title} ({year})/Season {season}"},
}};

// One row per field, in declaration order: the key and where the value
// lives. The three kinds of field take exactly one JSON type each.
struct PresetField {
    std::string_view key;
    std::variant<bool AppPreset::*, double AppPreset::*, std::string AppPreset::*> member;
};

// The row order is a format: it sets the written order and the meaning of each array position, so
// a moved row changes how positional presets are read. A row too many doesn't compile, but a row
// too few does, and leaves an entry with an empty key and a null member pointer; keep
// app_preset_field_count in step.
const std::array<PresetField, app_preset_field_count> fields{{
    {"prefer_sdh_over_full", &AppPreset::prefer_sdh_over_full},
    {"remove_other_languages", &AppPreset::remove_other_languages},
    {"remove_commentary", &AppPreset::remove_commentary},
    {"keep_only_one_subtitle_per_language", &AppPreset::keep_only_one_subtitle_per_language},
    {"remove_duplicate_subtitles", &AppPreset::remove_duplicate_subtitles},
    {"confidence_threshold", &AppPreset::confidence_threshold},
    {"remove_alternate_audio", &AppPreset::remove_alternate_audio},
    {"auto_container_title", &AppPreset::auto_container_title},
    {"naming_preset", &AppPreset::naming_preset},
    {"movie_template", &AppPreset::movie_template},
    {"tv_template", &AppPreset::tv_template},
    {"movie_folder_template", &AppPreset::movie_folder_template},
    {"tv_folder_template", &AppPreset::tv_folder_template},
}};

// Keys match byte for byte. The pointer leads into the constant table and is null for an unknown
// key, which callers take as "drop this value".
const PresetField* find_field(std::string_view key) {
    for (const auto& field : fields) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

// Stores one field's value; null never stands for the default.
std::expected<void, std::string> assign_field(AppPreset& preset, const PresetField& field, const json& value) {
    // The type of the member pointer held in the row picks the overload, and so the one JSON type
    // accepted. A refused value leaves the field as it was.
    struct Assign {
        AppPreset& preset;
        const json& value;
        std::expected<void, std::string> operator()(bool AppPreset::*member) const {
            if (!value.is_boolean()) return std::unexpected(support::invalid_type_message(value, "a boolean"));
            preset.*member = value.get<bool>();
            return {};
        }
        std::expected<void, std::string> operator()(double AppPreset::*member) const {
            // Unsigned must be tested first, because is_number_integer is also true for unsigned
            // values: 18446744073709551615 fetched as a signed 64-bit number would come out as -1.
            // Whole numbers are welcome here, so a threshold of 1 is stored as 1.0.
            if (value.is_number_unsigned()) {
                preset.*member = static_cast<double>(value.get<std::uint64_t>());
            } else if (value.is_number_integer()) {
                preset.*member = static_cast<double>(value.get<std::int64_t>());
            } else if (value.is_number_float()) {
                preset.*member = value.get<double>();
            } else {
                return std::unexpected(support::invalid_type_message(value, "f64"));
            }
            return {};
        }
        std::expected<void, std::string> operator()(std::string AppPreset::*member) const {
            if (!value.is_string()) return std::unexpected(support::invalid_type_message(value, "a string"));
            preset.*member = value.get<std::string>();
            return {};
        }
    };
    return std::visit(Assign{preset, value}, field.member);
}

// Reports a length of 14 however long the array really is, since the streaming reader stops at the
// first surplus element and never learns the full count.
std::string too_many_values() {
    return support::invalid_length_message(app_preset_field_count + 1, "fewer elements in array");
}

}  // namespace

std::span<const NamingLayout> naming_layouts() { return layouts; }

// The result may view strings inside `preset`, so the preset must outlive it. An id that matches
// no row, such as "Plex" with a capital, selects the preset's own templates and is not an error.
NamingTemplates naming_templates(const AppPreset& preset) {
    for (const auto& layout : layouts) {
        if (preset.naming_preset == layout.id) {
            return {layout.movie_template, layout.tv_template, layout.movie_folder_template, layout.tv_folder_template};
        }
    }
    return {preset.movie_template, preset.tv_template, preset.movie_folder_template, preset.tv_folder_template};
}

AppPreset default_app_preset() { return AppPreset{}; }

// Repeats the initial value of AppPreset::naming_preset; the two have to change together.
std::string default_naming_preset() { return "plex"; }

media::TrackPlanOptions track_plan_options(const AppPreset& preset) {
    return media::TrackPlanOptions{
        .confidence_threshold = preset.confidence_threshold,
        .prefer_sdh_over_full = preset.prefer_sdh_over_full,
        .remove_other_languages = preset.remove_other_languages,
        .remove_commentary = preset.remove_commentary,
        .keep_only_one_subtitle_per_language = preset.keep_only_one_subtitle_per_language,
        .remove_duplicate_subtitles = preset.remove_duplicate_subtitles,
        .remove_alternate_audio = preset.remove_alternate_audio,
    };
}

// Copies the chosen templates into strings, so unlike NamingTemplates the result doesn't depend on
// the preset's lifetime. The folder templates are not carried over.
RenameOptions naming_options(const AppPreset& preset) {
    const NamingTemplates templates = naming_templates(preset);
    return RenameOptions{
        .movie_template = std::string(templates.movie_template),
        .tv_template = std::string(templates.tv_template),
        .candidate_limit = 5,
        .auto_container_title = preset.auto_container_title,
    };
}

void write_app_preset(support::JsonWriter& writer, const AppPreset& preset) {
    writer.begin_object();
    for (const auto& field : fields) {
        writer.key(field.key);
        // The lambda is compiled once per member type, and `if constexpr` keeps just the writer
        // call that fits. The last branch takes whatever is neither bool nor double, so a fourth
        // kind of field would need a branch of its own.
        std::visit(
            [&](auto member) {
                const auto& value = preset.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>) {
                    writer.boolean(value);
                } else if constexpr (std::is_same_v<T, double>) {
                    writer.number(value);
                } else {
                    writer.string(value);
                }
            },
            field.member);
    }
    writer.end_object();
}

void write_preset_fields(support::JsonWriter& writer, const AppPreset& preset) {
    writer.key("preset");
    write_app_preset(writer, preset);
}

json serialize_app_preset(const AppPreset& preset) {
    json object = json::object();
    for (const auto& field : fields) {
        std::visit(
            [&](auto member) {
                const auto& value = preset.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, double>) {
                    object[std::string(field.key)] = support::json_float(value);
                } else {
                    object[std::string(field.key)] = value;
                }
            },
            field.member);
    }
    return object;
}

// The first character picks the form: "[" is read by position, anything else goes to begin_object.
// Fields not reached keep their defaults, so `[true]` changes prefer_sdh_over_full alone.
std::expected<AppPreset, JsonError> read_app_preset(support::JsonTextReader& reader) {
    AppPreset preset;
    if (reader.peek() == '[') {
        if (auto begun = reader.begin_array("struct AppPreset"); !begun) return std::unexpected(begun.error());
        for (std::size_t index = 0;; ++index) {
            auto more = reader.next_element();
            if (!more) return std::unexpected(more.error());
            if (!*more) break;
            // Checked only once the reader has announced another element, so exactly 13 values
            // pass, and a fourteenth is refused before it could index past the table.
            if (index == app_preset_field_count) return std::unexpected(reader.error_here(too_many_values()));
            auto value = reader.read_value();
            if (!value) return std::unexpected(value.error());
            if (auto stored = assign_field(preset, fields[index], *value); !stored) {
                return std::unexpected(reader.error_here(stored.error()));
            }
        }
        return preset;
    }

    if (auto begun = reader.begin_object("struct AppPreset"); !begun) return std::unexpected(begun.error());
    std::set<std::string, std::less<>> seen;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        // The key is recorded before it is looked up, so an unknown key given twice is refused as
        // well.
        if (!seen.insert(**key).second) {
            return std::unexpected(reader.error_here("duplicate field `" + **key + "`"));
        }
        const PresetField* field = find_field(**key);
        if (!field) {
            // The value has to be consumed even though it is dropped; otherwise the next next_key
            // would start at this value instead of at a key.
            if (auto skipped = reader.skip_value(); !skipped) return std::unexpected(skipped.error());
            continue;
        }
        auto value = reader.read_value();
        if (!value) return std::unexpected(value.error());
        if (auto stored = assign_field(preset, *field, *value); !stored) {
            return std::unexpected(reader.error_here(stored.error()));
        }
    }
    return preset;
}

std::expected<AppPreset, JsonError> parse_app_preset_json(std::string_view text) {
    support::JsonTextReader reader(text, {.duplicate_keys = support::DuplicateKeys::Refuse});
    auto preset = read_app_preset(reader);
    if (!preset) return preset;
    // Reading stops at the end of the preset value, so it takes this call to refuse text that
    // follows it.
    if (auto end = reader.finish(); !end) return std::unexpected(end.error());
    return preset;
}

std::expected<AppPreset, std::string> app_preset_from_value(const json& value) {
    AppPreset preset;
    if (value.is_array()) {
        // The length is judged before any value, so 14 values with a bad first one report the
        // length here, while the streaming reader reports the bad value.
        if (value.size() > app_preset_field_count) return std::unexpected(too_many_values());
        for (std::size_t index = 0; index < value.size(); ++index) {
            if (auto stored = assign_field(preset, fields[index], value[index]); !stored) {
                return std::unexpected(stored.error());
            }
        }
        return preset;
    }
    if (!value.is_object()) return std::unexpected(support::invalid_type_message(value, "struct AppPreset"));
    // Members in the value's own order (byte order of the keys), so of two
    // refused members the one whose key sorts first is reported.
    for (const auto& [key, member] : value.items()) {
        const PresetField* field = find_field(key);
        if (!field) continue;
        if (auto stored = assign_field(preset, *field, member); !stored) return std::unexpected(stored.error());
    }
    return preset;
}

}  // namespace qb::naming

namespace qb::support {

namespace {

// Derives each member's kind from the type of its member pointer, so the shape can't disagree with
// what assign_field accepts. The AppPreset inside decltype is never constructed.
std::vector<JsonShapeMember> app_preset_members() {
    std::vector<JsonShapeMember> members;
    for (const auto& field : naming::fields) {
        const auto kind = std::visit(
            [](auto member) {
                using T = std::remove_cvref_t<decltype(naming::AppPreset{}.*member)>;
                if constexpr (std::is_same_v<T, bool>) return JsonShape::Kind::Boolean;
                if constexpr (std::is_same_v<T, double>) return JsonShape::Kind::Number;
                return JsonShape::Kind::Text;
            },
            field.member);
        members.push_back({field.key, {.kind = kind}});
    }
    return members;
}

}  // namespace

JsonShape JsonOf<naming::AppPreset>::shape() {
    return {.kind = JsonShape::Kind::Record, .name = "AppPreset", .members = &app_preset_members};
}

}  // namespace qb::support
