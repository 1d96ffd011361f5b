/*
 * Builds an EncodeSettings from JSON, given as a parsed value or as text. Both ways meet in
 * read_settings_value, which first updates the older members of an object and then reads it by
 * key, or reads an array by position. Each value goes through the field table to ReadField, which
 * picks the typed reader and stores the result. Settings not given keep their defaults, unknown
 * keys are skipped and the first bad value ends the read. The typed readers know no text position,
 * so read_encode_settings adds it to their errors at the end.
 */
#include "core/encode/encode_settings_reader.h"

#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/encode/legacy_settings_migration.h"
#include "core/support/json_describe.h"

namespace qb::encode {

namespace {

using nlohmann::json;
using support::JsonError;

// Has to equal the number of AudioChoiceField values, since indexes below it are cast to that
// enum.
constexpr std::size_t audio_choice_members = 6;
constexpr std::size_t audio_layouts = 4;

std::unexpected<JsonError> invalid_type(const json& value, std::string_view expected) {
    return json_refusal(support::invalid_type_message(value, expected));
}

// Reports the full length of the array, not the surplus: seven elements for an audio choice give
// 7.
std::unexpected<JsonError> too_long(std::size_t length) {
    return json_refusal(support::invalid_length_message(length, "fewer elements in array"));
}

// Reads `value` into the record field that `kind` names.
struct ReadField {
    // Not const, because the text and audio kinds move their content out. An element is used up by
    // its visit and must not be read again.
    json& value;
    EncodeSettings& settings;

    std::expected<void, JsonError> operator()(const TextField& field) const {
        return assign(field.member, read_text_value(std::move(value)));
    }
    std::expected<void, JsonError> operator()(const FlagField& field) const {
        return assign(field.member, read_flag_value(value));
    }
    std::expected<void, JsonError> operator()(const IntegerField& field) const {
        return assign(field.member, read_i64_value(value));
    }
    std::expected<void, JsonError> operator()(const FloatField& field) const {
        return assign(field.member, read_f64_value(value));
    }
    std::expected<void, JsonError> operator()(const AudioPreferencesField& field) const {
        return assign(field.member, read_audio_preferences(std::move(value)));
    }
    std::expected<void, JsonError> operator()(const TrackOverridesField& field) const {
        return assign(field.member, read_audio_track_overrides(std::move(value)));
    }

    // T is deduced from the member and from the reader's result, so a reader of the wrong type
    // doesn't compile. The setting is written only after a successful read.
    template <typename T>
    std::expected<void, JsonError> assign(T EncodeSettings::*member, std::expected<T, JsonError>&& read) const {
        if (!read) return std::unexpected(std::move(read.error()));
        settings.*member = std::move(*read);
        return {};
    }
};

const EncodeSettingsField* field_named(std::string_view name) {
    // Built on the first call and shared afterwards. Its keys are views of the table's names and
    // its values point at the table's rows, which is sound because the table lives as long as the
    // program.
    static const auto index = [] {
        std::unordered_map<std::string_view, const EncodeSettingsField*> fields;
        for (const EncodeSettingsField& field : encode_settings_fields()) fields.emplace(field.name, &field);
        return fields;
    }();
    const auto found = index.find(name);
    return found == index.end() ? nullptr : found->second;
}

// An optional text of an AudioChoice: a string, or null for absent.
std::expected<std::optional<std::string>, JsonError> read_optional_text(json&& value) {
    // Null means absent only for the three optional texts. For encoder, channels and bitrate it is
    // refused as not being a string.
    if (value.is_null()) return std::optional<std::string>{};
    auto text = read_text_value(std::move(value));
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>{std::move(*text)};
}

// The switch sets exactly one of the two pointers, and that choice decides whether null is
// allowed. The callers pass a field found by name or an index below six, so one of the cases
// matches.
std::expected<void, JsonError> read_choice_member(AudioChoice& choice, AudioChoiceField member, json&& value) {
    std::string* text = nullptr;
    std::optional<std::string>* optional = nullptr;
    switch (member) {
    case AudioChoiceField::Encoder: text = &choice.encoder; break;
    case AudioChoiceField::Channels: text = &choice.channels; break;
    case AudioChoiceField::Bitrate: text = &choice.bitrate; break;
    case AudioChoiceField::Samplerate: optional = &choice.samplerate; break;
    case AudioChoiceField::Gain: optional = &choice.gain; break;
    case AudioChoiceField::Drc: optional = &choice.drc; break;
    }
    if (text) {
        auto read = read_text_value(std::move(value));
        if (!read) return std::unexpected(std::move(read.error()));
        *text = std::move(*read);
    } else {
        auto read = read_optional_text(std::move(value));
        if (!read) return std::unexpected(std::move(read.error()));
        *optional = std::move(*read);
    }
    return {};
}

// Points into the caller's record; null means the key names no layout and is to be skipped.
AudioChoice* audio_layout(AudioPreferences& preferences, std::string_view key) {
    if (key == "surround_7_1") return &preferences.surround_7_1;
    if (key == "surround_5_1") return &preferences.surround_5_1;
    if (key == "stereo") return &preferences.stereo;
    if (key == "mono") return &preferences.mono;
    return nullptr;
}

// An override key is the decimal text of a signed 64-bit index and nothing
// else. The number is read first, so a malformed or out-of-range number
// reports the number reader's error with its place inside the key.
std::expected<std::int64_t, JsonError> read_override_index(const std::string& key) {
    static const std::string not_a_number = "invalid value: expected key to be a number in quotes";
    // The first character is checked because the JSON reader takes other values too: without this,
    // a key such as "true" would be reported as a wrong type rather than as a key that is no
    // number.
    if (key.empty() || !(key[0] == '-' || (key[0] >= '0' && key[0] <= '9'))) return json_refusal(not_a_number);
    support::JsonTextReader reader(key);
    auto number = reader.read_value();
    if (!number) return std::unexpected(std::move(number.error()));
    auto index = read_i64_value(*number);
    // "1.5" is a JSON number but no i64. The refusal has no place yet, so the key's own reader
    // supplies one.
    if (!index) return std::unexpected(reader.error_here(std::move(index.error().message)));
    // Catches keys such as "7 8", where a good number is followed by something else.
    if (!reader.at_end()) return json_refusal(not_a_number);
    return *index;
}

// The record from the members of an object, in byte order of their keys.
std::expected<EncodeSettings, JsonError> visit_encode_settings_map(json::object_t&& members) {
    EncodeSettings settings;
    for (auto& [key, value] : members) {
        const EncodeSettingsField* field = field_named(key);
        // Unknown keys are passed over, so an object with additional members still loads.
        if (!field) continue;
        // Because keys come in byte order, that order decides which of several errors is reported:
        // with both "width" and "bitrate" wrong, it is the one for "bitrate".
        if (auto read = std::visit(ReadField{value, settings}, field->kind); !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    return settings;
}

// The record from the first (up to) 50 elements of an array; the caller
// refuses any further elements.
std::expected<EncodeSettings, JsonError> visit_encode_settings_seq(json::array_t& elements) {
    EncodeSettings settings;
    const auto fields = encode_settings_fields();
    // A short array is accepted: three elements set container, web_optimized and align_av_start,
    // and the other fields keep their defaults.
    const std::size_t count = std::min(elements.size(), fields.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (auto read = std::visit(ReadField{elements[i], settings}, fields[i].kind); !read) {
            return std::unexpected(std::move(read.error()));
        }
    }
    return settings;
}

std::expected<EncodeSettings, JsonError> read_settings_value(json&& value) {
    if (value.is_object()) {
        // Both steps work on named members, so they apply to objects only. They must come before
        // the visit, which moves the values out and ignores names missing from the field table.
        migrate_legacy_audio_settings(value);
        apply_anamorphic_fix(value);
        return visit_encode_settings_map(std::move(value.get_ref<json::object_t&>()));
    }
    if (value.is_array()) {
        auto& elements = value.get_ref<json::array_t&>();
        auto settings = visit_encode_settings_seq(elements);
        // Checked after the elements are read, so a bad value among the first 50 is reported ahead
        // of the length. An array of 51 good elements is refused with length 51.
        if (settings && elements.size() > encode_settings_fields().size()) return too_long(elements.size());
        return settings;
    }
    return invalid_type(value, "struct EncodeSettings");
}

}  // namespace

std::unexpected<support::JsonError> json_refusal(std::string message) {
    return std::unexpected(support::JsonError{std::move(message), {}});
}

std::optional<AudioChoiceField> audio_choice_field_id(std::string_view key) {
    // The order must match the enumerators of AudioChoiceField, because the index found is cast to
    // one. The array form in read_audio_choice relies on the same numbering.
    static constexpr std::string_view names[audio_choice_members] = {"encoder",    "channels", "bitrate",
                                                                     "samplerate", "gain",     "drc"};
    for (std::size_t i = 0; i < audio_choice_members; ++i) {
        if (names[i] == key) return static_cast<AudioChoiceField>(i);
    }
    return std::nullopt;
}

// Moves the string out on success. A refused value is left as it was, so the message can still
// describe it.
std::expected<std::string, JsonError> read_text_value(json&& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return std::move(value.get_ref<std::string&>());
}

std::expected<bool, JsonError> read_flag_value(const json& value) {
    // No conversion takes place: 0, 1 and "true" are refused.
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

std::expected<std::int64_t, JsonError> read_i64_value(const json& value) {
    // The library counts unsigned numbers as integers as well, so they are excluded here and get
    // their own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        // Compared as unsigned before the cast: 9223372036854775807 passes, one more is refused as
        // an invalid value. A float, even 3.0, falls through to the type error.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return json_refusal(support::invalid_value_message(value, "i64"));
        }
        return static_cast<std::int64_t>(number);
    }
    return invalid_type(value, "i64");
}

std::expected<double, JsonError> read_f64_value(const json& value) {
    // Whole numbers are accepted, so 22 reads as 22.0. Unsigned comes first because the integer
    // test below is true for it too, and reading 2^63 as signed would give a negative number.
    // Beyond 2^53 the result may be rounded.
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    if (value.is_number_float()) return value.get<double>();
    return invalid_type(value, "f64");
}

// Starts from a fresh AudioChoice, so members not given become "copy", "keep" and "160" whatever
// the choice is for. Unknown keys are skipped.
std::expected<AudioChoice, JsonError> read_audio_choice(json&& value) {
    AudioChoice choice;
    if (value.is_object()) {
        for (auto& [key, member] : value.get_ref<json::object_t&>()) {
            const auto field = audio_choice_field_id(key);
            if (!field) continue;
            if (auto read = read_choice_member(choice, *field, std::move(member)); !read) {
                return std::unexpected(std::move(read.error()));
            }
        }
        return choice;
    }
    if (value.is_array()) {
        auto& elements = value.get_ref<json::array_t&>();
        // Two elements set encoder and channels and leave the rest alone. A null is refused in the
        // first three positions and means absent in the last three.
        for (std::size_t i = 0; i < std::min(elements.size(), audio_choice_members); ++i) {
            const auto field = static_cast<AudioChoiceField>(i);  // array positions follow declaration order
            if (auto read = read_choice_member(choice, field, std::move(elements[i])); !read) {
                return std::unexpected(std::move(read.error()));
            }
        }
        if (elements.size() > audio_choice_members) return too_long(elements.size());
        return choice;
    }
    return invalid_type(value, "struct AudioChoice");
}

// A layout given here replaces the default as a whole; the two aren't merged. Without "mono" its
// bitrate stays "96", but {"mono": {"encoder": "aac"}} yields "160", the default of AudioChoice
// itself.
std::expected<AudioPreferences, JsonError> read_audio_preferences(json&& value) {
    AudioPreferences preferences = default_audio_preferences();
    if (value.is_object()) {
        for (auto& [key, member] : value.get_ref<json::object_t&>()) {
            AudioChoice* layout = audio_layout(preferences, key);
            if (!layout) continue;
            auto choice = read_audio_choice(std::move(member));
            if (!choice) return std::unexpected(std::move(choice.error()));
            *layout = std::move(*choice);
        }
        return preferences;
    }
    if (value.is_array()) {
        // The position picks the layout, so this order is part of the array form and follows the
        // declaration in AudioPreferences.
        AudioChoice* layouts[audio_layouts] = {&preferences.surround_7_1, &preferences.surround_5_1,
                                               &preferences.stereo, &preferences.mono};
        auto& elements = value.get_ref<json::array_t&>();
        for (std::size_t i = 0; i < std::min(elements.size(), audio_layouts); ++i) {
            auto choice = read_audio_choice(std::move(elements[i]));
            if (!choice) return std::unexpected(std::move(choice.error()));
            *layouts[i] = std::move(*choice);
        }
        if (elements.size() > audio_layouts) return too_long(elements.size());
        return preferences;
    }
    return invalid_type(value, "struct AudioPreferences");
}

std::expected<AudioTrackOverrides, JsonError> read_audio_track_overrides(json&& value) {
    // Unlike the other audio records, this one has no array form: the track indexes exist only as
    // keys.
    if (!value.is_object()) return invalid_type(value, "a map");
    AudioTrackOverrides overrides;
    for (auto& [key, member] : value.get_ref<json::object_t&>()) {
        auto index = read_override_index(key);
        if (!index) return std::unexpected(std::move(index.error()));
        auto choice = read_audio_choice(std::move(member));
        if (!choice) return std::unexpected(std::move(choice.error()));
        // The object yields its keys as text, "10" before "9"; the map puts them in numeric order.
        // Should two keys give the same index, the later one wins.
        overrides.insert_or_assign(*index, std::move(*choice));
    }
    return overrides;
}

// Takes its own value because reading empties it; a caller that still needs the JSON passes a
// copy. There is no text reader here, so errors are returned as plain text with no document
// position added.
std::expected<EncodeSettings, std::string> encode_settings_from_value(json value) {
    auto settings = read_settings_value(std::move(value));
    if (!settings) return std::unexpected(settings.error().text());
    return std::move(*settings);
}

// Reads a single value and leaves what follows in the reader, so settings can stand inside a
// larger text.
std::expected<EncodeSettings, JsonError> read_encode_settings(support::JsonTextReader& reader) {
    auto value = reader.read_value();
    if (!value) return std::unexpected(std::move(value.error()));
    auto settings = read_settings_value(std::move(*value));
    if (!settings) {
        JsonError error = std::move(settings.error());
        // A syntax error has already returned above with the reader's own error. For a refused
        // value the reader stands behind the whole settings value by now, so that is the place
        // reported, not the faulty member. An error that already has a line, as from an override
        // key, keeps it.
        if (error.position.line == 0) error = reader.error_here(std::move(error.message));
        return std::unexpected(std::move(error));
    }
    return std::move(*settings);
}

std::expected<EncodeSettings, JsonError> parse_encode_settings_json(std::string_view text) {
    support::JsonTextReader reader(text);
    auto settings = read_encode_settings(reader);
    if (!settings) return settings;
    // Runs only after a good read, so a fault in the settings is reported ahead of leftover text
    // behind them.
    if (auto end = reader.finish(); !end) return std::unexpected(std::move(end.error()));
    return settings;
}

}  // namespace qb::encode
