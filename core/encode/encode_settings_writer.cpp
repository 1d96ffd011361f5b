/*
 * Turns an encode settings record into JSON by two routes, as text through a JsonWriter or as an
 * nlohmann::json object. Both walk the table from encode_settings_fields() and visit each entry's
 * kind, with WriteField for text and SetMember for values, and reach the record through the
 * entry's member pointer. The nested audio records have a function for each route as well. Nothing
 * is kept between calls, so the output depends on the record and the tables.
 */
#include "core/encode/encode_settings_writer.h"

#include "core/support/json_reader.h"

namespace qb::encode {

namespace {

using support::JsonWriter;

// Ties a layout's JSON key to its member, so both routes take the pair from one place.
struct AudioLayout {
    std::string_view name;
    AudioChoice AudioPreferences::*member;
};

// The text form writes the layouts in this order, so moving an entry changes the bytes of every
// written record.
constexpr AudioLayout layouts[] = {
    {"surround_7_1", &AudioPreferences::surround_7_1},
    {"surround_5_1", &AudioPreferences::surround_5_1},
    {"stereo", &AudioPreferences::stereo},
    {"mono", &AudioPreferences::mono},
};

// Visitor for the text route, with one overload for each field kind. A kind added to the table's
// variant needs an overload here and in SetMember before it compiles.
struct WriteField {
    JsonWriter& writer;
    const EncodeSettings& settings;
    std::string_view name;

    void operator()(const TextField& field) const { writer.string_member(name, settings.*field.member); }
    void operator()(const FlagField& field) const { writer.bool_member(name, settings.*field.member); }
    void operator()(const IntegerField& field) const { writer.i64_member(name, settings.*field.member); }
    void operator()(const FloatField& field) const { writer.f64_member(name, settings.*field.member); }
    // The entry's name isn't used here: the called function writes its own fixed key, which has to
    // match the table's name that SetMember uses.
    void operator()(const AudioPreferencesField& field) const {
        write_audio_preferences_field(writer, settings.*field.member);
    }
    void operator()(const TrackOverridesField& field) const {
        write_audio_track_overrides_field(writer, settings.*field.member);
    }
};

struct SetMember {
    nlohmann::json& object;
    const EncodeSettings& settings;
    std::string_view name;

    void operator()(const TextField& field) const { object[std::string(name)] = settings.*field.member; }
    void operator()(const FlagField& field) const { object[std::string(name)] = settings.*field.member; }
    void operator()(const IntegerField& field) const { set_value_i64_member(object, name, settings.*field.member); }
    void operator()(const FloatField& field) const { set_value_f64_member(object, name, settings.*field.member); }
    void operator()(const AudioPreferencesField& field) const {
        object[std::string(name)] = audio_preferences_to_value(settings.*field.member);
    }
    void operator()(const TrackOverridesField& field) const {
        const AudioTrackOverrides& overrides = settings.*field.member;
        // Leaves before the key is touched, so an empty map adds no member, just as in the text
        // form.
        if (overrides.empty()) return;
        nlohmann::json map = nlohmann::json::object();
        // JSON keys are texts, so track index 2 becomes "2". The object sorts its keys as texts,
        // which puts "10" before "2".
        for (const auto& [index, choice] : overrides) map[std::to_string(index)] = audio_choice_to_value(choice);
        object[std::string(name)] = std::move(map);
    }
};

// An absent text leaves out the key rather than writing null; a text that is present but empty is
// still written.
void write_optional(JsonWriter& writer, std::string_view name, const std::optional<std::string>& text) {
    if (text) writer.string_member(name, *text);
}

}  // namespace

void write_audio_choice(JsonWriter& writer, const AudioChoice& choice) {
    writer.begin_object();
    writer.string_member("encoder", choice.encoder);
    writer.string_member("channels", choice.channels);
    writer.string_member("bitrate", choice.bitrate);
    write_optional(writer, "samplerate", choice.samplerate);
    write_optional(writer, "gain", choice.gain);
    write_optional(writer, "drc", choice.drc);
    writer.end_object();
}

void write_audio_preferences_field(JsonWriter& writer, const AudioPreferences& preferences) {
    writer.key("audio_preferences");
    writer.begin_object();
    for (const AudioLayout& layout : layouts) {
        writer.key(layout.name);
        write_audio_choice(writer, preferences.*layout.member);
    }
    writer.end_object();
}

void write_audio_track_overrides_field(JsonWriter& writer, const AudioTrackOverrides& overrides) {
    // The check has to come before the key, since a key without a value after it would break the
    // enclosing object.
    if (overrides.empty()) return;
    writer.key("audio_track_overrides");
    writer.begin_object();
    for (const auto& [index, choice] : overrides) {
        writer.key(std::to_string(index));
        write_audio_choice(writer, choice);
    }
    writer.end_object();
}

void write_encode_settings(JsonWriter& writer, const EncodeSettings& settings) {
    writer.begin_object();
    for (const EncodeSettingsField& field : encode_settings_fields()) {
        std::visit(WriteField{writer, settings, field.name}, field.kind);
    }
    writer.end_object();
}

void write_settings_field(JsonWriter& writer, const EncodeSettings& settings) {
    writer.key("settings");
    write_encode_settings(writer, settings);
}

void write_encode_settings_json(const EncodeSettings& settings, std::string& buffer) {
    JsonWriter writer(buffer, support::JsonStyle::Compact);
    write_encode_settings(writer, settings);
}

nlohmann::json audio_choice_to_value(const AudioChoice& choice) { return support::json_value(choice); }

nlohmann::json audio_preferences_to_value(const AudioPreferences& preferences) {
    nlohmann::json object = nlohmann::json::object();
    for (const AudioLayout& layout : layouts) {
        set_value_audio_choice_member(object, layout.name, preferences.*layout.member);
    }
    return object;
}

nlohmann::json encode_settings_to_value(const EncodeSettings& settings) {
    nlohmann::json object = nlohmann::json::object();
    for (const EncodeSettingsField& field : encode_settings_fields()) {
        std::visit(SetMember{object, settings, field.name}, field.kind);
    }
    return object;
}

// Sets or replaces the member. The target must be an object or null, which becomes one; operator[]
// with a text key throws on other kinds.
void set_value_i64_member(nlohmann::json& object, std::string_view name, std::int64_t value) {
    object[std::string(name)] = support::json_integer(value);
}

void set_value_f64_member(nlohmann::json& object, std::string_view name, double value) {
    object[std::string(name)] = support::json_float(value);
}

void set_value_audio_choice_member(nlohmann::json& object, std::string_view name, const AudioChoice& choice) {
    object[std::string(name)] = audio_choice_to_value(choice);
}

}  // namespace qb::encode

// Connects the record to the generic JsonOf conversion by handing over to
// encode_settings_to_value, so both ways give the same object.
nlohmann::json qb::support::JsonOf<qb::encode::EncodeSettings>::value(const qb::encode::EncodeSettings& settings) {
    return qb::encode::encode_settings_to_value(settings);
}
