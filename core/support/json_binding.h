#pragma once
// A record's JSON form, bound once: each key named beside the member (or the
// derivation) that fills it. The binding gives the record's JSON value and a
// description of its form (JsonShape), from which the page's types are
// written (desktop/native/dispatch/command_contract), so a key renamed on
// either side shows where the two are compared.
//
//   struct LanguageEntry {
//       std::string code;
//       std::string name;
//   };
//   constexpr auto json_keys(std::type_identity<LanguageEntry>) {
//       using support::key;
//       return support::json_record<LanguageEntry>("LanguageEntry", key("code", &LanguageEntry::code),
//                                                  key("name", &LanguageEntry::name));
//   }
//
// The binding sits beside the record, in its namespace (it is found by
// argument-dependent lookup). A member's type gives its form: bool, texts,
// integers, doubles (null when not finite), enums with EnumNames (their
// texts), std::optional (null when empty), lists, maps by text, pairs, other
// bound records, and any type with a JsonOf of its own. Values are generic
// JSON objects, so their keys reach the page in ascending byte order.

#include <array>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace qb::support {

// The texts an enum is written as, in the enum's order (its values 0 to
// N-1). Specialise it beside the enum:
//   template <> struct qb::support::EnumNames<Side> {
//       static constexpr std::array<std::string_view, 2> names{"before", "after"};
//   };
// A command argument of the enum is read from these texts too; where a
// refused one has words of its own, add
// `static std::string refusal(std::string_view given)`.
template <class Enum>
struct EnumNames;

template <class Enum>
concept NamedEnum = std::is_enum_v<Enum> && requires {
    EnumNames<Enum>::names;
};

template <NamedEnum Enum>
constexpr std::string_view enum_name(Enum value) {
    return EnumNames<Enum>::names[static_cast<std::size_t>(value)];
}

// The enum value written as `text`, matched byte for byte; none for any
// other text.
template <NamedEnum Enum>
constexpr std::optional<Enum> enum_from_name(std::string_view text) {
    const auto& names = EnumNames<Enum>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

struct JsonShapeMember;

// The form of a JSON value, as the page's types describe it.
struct JsonShape {
    enum class Kind {
        // Any value (a JSON value passed on as it is).
        Unknown,
        Null,
        Boolean,
        // Only true is ever written (a key present only when set).
        True,
        Number,
        Text,
        // One of `literals`.
        Literals,
        // A list of items[0].
        List,
        // An object of items[0] by text.
        Map,
        // A fixed-length list of `items`.
        Tuple,
        // items[0], or null.
        Nullable,
        // A bound record: `name`, its `members`, and the records whose keys
        // it has too (`bases`, or none).
        Record,
        // A form the page knows by `name`, written as `text`.
        Named,
    };
    Kind kind = Kind::Unknown;
    std::vector<std::string_view> literals{};
    std::vector<JsonShape> items{};
    std::string_view name{};
    std::string_view text{};
    std::vector<JsonShapeMember> (*members)() = nullptr;
    std::vector<JsonShape> (*bases)() = nullptr;
};

struct JsonShapeMember {
    std::string_view key;
    JsonShape shape;
    // Left out of the object unless set (a true flag, a value, a non-empty
    // list); `shape` is then the form it has when present.
    bool optional = false;
};

// How values of T are written and described. Specialise it for a type
// whose JSON form is made elsewhere (a record kept in a file with a writer
// of its own): `static nlohmann::json value(const T&)` and
// `static JsonShape shape()`.
template <class T>
struct JsonOf;

template <class T>
nlohmann::json json_value(const T& value) {
    return JsonOf<T>::value(value);
}

template <class T>
JsonShape json_shape() {
    return JsonOf<T>::shape();
}

template <>
struct JsonOf<bool> {
    static nlohmann::json value(bool flag) { return flag; }
    static JsonShape shape() { return {.kind = JsonShape::Kind::Boolean}; }
};

template <>
struct JsonOf<std::string> {
    static nlohmann::json value(const std::string& text) { return text; }
    static JsonShape shape() { return {.kind = JsonShape::Kind::Text}; }
};

template <>
struct JsonOf<std::string_view> {
    static nlohmann::json value(std::string_view text) { return std::string(text); }
    static JsonShape shape() { return {.kind = JsonShape::Kind::Text}; }
};

template <class T>
requires std::integral<T> &&(!std::same_as<T, bool>)struct JsonOf<T> {
    static nlohmann::json value(T number) { return number; }
    static JsonShape shape() { return {.kind = JsonShape::Kind::Number}; }
};

// A double that is not finite is written as null, as the page reads it.
template <>
struct JsonOf<double> {
    static nlohmann::json value(double number) {
        if (!std::isfinite(number)) return nullptr;
        return number;
    }
    static JsonShape shape() { return {.kind = JsonShape::Kind::Number}; }
};

template <>
struct JsonOf<nlohmann::json> {
    static nlohmann::json value(const nlohmann::json& value) { return value; }
    static JsonShape shape() { return {.kind = JsonShape::Kind::Unknown}; }
};

template <NamedEnum Enum>
struct JsonOf<Enum> {
    static nlohmann::json value(Enum choice) { return std::string(enum_name(choice)); }
    static JsonShape shape() {
        JsonShape shape{.kind = JsonShape::Kind::Literals};
        for (std::string_view name : EnumNames<Enum>::names) shape.literals.push_back(name);
        return shape;
    }
};

template <class T>
struct JsonOf<std::optional<T>> {
    static nlohmann::json value(const std::optional<T>& value) {
        if (!value) return nullptr;
        return JsonOf<T>::value(*value);
    }
    static JsonShape shape() { return {.kind = JsonShape::Kind::Nullable, .items = {JsonOf<T>::shape()}}; }
};

template <class T>
struct JsonOf<std::vector<T>> {
    static nlohmann::json value(const std::vector<T>& list) {
        nlohmann::json array = nlohmann::json::array();
        for (const auto& item : list) array.push_back(JsonOf<T>::value(item));
        return array;
    }
    static JsonShape shape() { return {.kind = JsonShape::Kind::List, .items = {JsonOf<T>::shape()}}; }
};

template <class T>
struct JsonOf<std::map<std::string, T>> {
    static nlohmann::json value(const std::map<std::string, T>& map) {
        nlohmann::json object = nlohmann::json::object();
        for (const auto& [key, item] : map) object[key] = JsonOf<T>::value(item);
        return object;
    }
    static JsonShape shape() { return {.kind = JsonShape::Kind::Map, .items = {JsonOf<T>::shape()}}; }
};

template <class A, class B>
struct JsonOf<std::pair<A, B>> {
    static nlohmann::json value(const std::pair<A, B>& pair) {
        return nlohmann::json::array({JsonOf<A>::value(pair.first), JsonOf<B>::value(pair.second)});
    }
    static JsonShape shape() {
        return {.kind = JsonShape::Kind::Tuple, .items = {JsonOf<A>::shape(), JsonOf<B>::shape()}};
    }
};

// ---- Binding a record's keys ----

namespace json_binding_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Whether a member left out unless set holds something.
template <class T>
bool is_set(const T& value) {
    if constexpr (std::same_as<T, bool>) {
        return value;
    } else if constexpr (IsOptional<T>::value) {
        return value.has_value();
    } else if constexpr (requires { value.empty(); }) {
        return !value.empty();
    } else {
        return true;
    }
}

// A member's value when it is written: an optional's own value.
template <class T>
nlohmann::json set_value(const T& value) {
    if constexpr (IsOptional<T>::value) {
        return json_value(*value);
    } else {
        return json_value(value);
    }
}

// The form a member left out unless set has when it is there.
template <class T>
JsonShape set_shape() {
    if constexpr (std::same_as<T, bool>) {
        return {.kind = JsonShape::Kind::True};
    } else if constexpr (IsOptional<T>::value) {
        return json_shape<typename T::value_type>();
    } else {
        return json_shape<T>();
    }
}

}  // namespace json_binding_detail

enum class KeyPresence { Always, WhenSet };

// A key filled by a member.
template <class Record, class Member>
struct MemberKey {
    std::string_view key;
    Member Record::*member;
    KeyPresence presence = KeyPresence::Always;

    void write(nlohmann::json& object, const Record& record) const {
        const Member& value = record.*member;
        if (presence == KeyPresence::Always) {
            object[std::string(key)] = json_value(value);
        } else if (json_binding_detail::is_set(value)) {
            object[std::string(key)] = json_binding_detail::set_value(value);
        }
    }
    void describe(std::vector<JsonShapeMember>& members) const {
        if (presence == KeyPresence::Always) {
            members.push_back({key, json_shape<Member>()});
        } else {
            members.push_back({key, json_binding_detail::set_shape<Member>(), true});
        }
    }
};

// A key whose value is worked out from the record.
template <class Record, class Value>
struct DerivedKey {
    std::string_view key;
    Value (*get)(const Record&);

    void write(nlohmann::json& object, const Record& record) const {
        object[std::string(key)] = json_value(get(record));
    }
    void describe(std::vector<JsonShapeMember>& members) const { members.push_back({key, json_shape<Value>()}); }
};

// The keys of another bound record, written into this record's object.
template <class Record, class Base>
struct BaseKeys {
    Base Record::*member;

    void write(nlohmann::json& object, const Record& record) const {
        nlohmann::json base = json_value(record.*member);
        for (auto& [key, value] : base.items()) object[key] = std::move(value);
    }
    void describe(std::vector<JsonShapeMember>&) const {}
};

template <class Record, class Member>
constexpr MemberKey<Record, Member> key(std::string_view key, Member Record::*member) {
    return {key, member, KeyPresence::Always};
}

// A key present only while its member is set: a true flag, an optional
// with a value, a list or map with something in it.
template <class Record, class Member>
constexpr MemberKey<Record, Member> key_if_set(std::string_view key, Member Record::*member) {
    return {key, member, KeyPresence::WhenSet};
}

template <class Record, class Value>
constexpr DerivedKey<Record, Value> derived(std::string_view key, Value (*get)(const Record&)) {
    return {key, get};
}

// The page's type of the record extends the base record's.
template <class Record, class Base>
constexpr BaseKeys<Record, Base> keys_of(Base Record::*member) {
    return {member};
}

template <class Record, class... Pieces>
struct JsonRecord {
    std::string_view name;
    std::tuple<Pieces...> pieces;
};

// `name` is the page's name of the record.
template <class Record, class... Pieces>
constexpr JsonRecord<Record, Pieces...> json_record(std::string_view name, Pieces... pieces) {
    return {name, std::tuple<Pieces...>{pieces...}};
}

template <class T>
concept BoundRecord = std::is_class_v<T> && requires {
    json_keys(std::type_identity<T>{});
};

namespace json_binding_detail {

template <class Piece>
struct IsBase : std::false_type {};
template <class Record, class Base>
struct IsBase<BaseKeys<Record, Base>> : std::true_type {
    using type = Base;
};

template <BoundRecord Record>
std::vector<JsonShapeMember> members_of() {
    std::vector<JsonShapeMember> members;
    std::apply([&](const auto&... piece) { (piece.describe(members), ...); },
               json_keys(std::type_identity<Record>{}).pieces);
    return members;
}

template <BoundRecord Record>
std::vector<JsonShape> bases_of() {
    std::vector<JsonShape> bases;
    std::apply(
        [&]<class... Pieces>(const Pieces&...) {
            (
                [&] {
                    if constexpr (IsBase<Pieces>::value) bases.push_back(json_shape<typename IsBase<Pieces>::type>());
                }(),
                ...);
        },
        json_keys(std::type_identity<Record>{}).pieces);
    return bases;
}

}  // namespace json_binding_detail

template <BoundRecord Record>
struct JsonOf<Record> {
    static nlohmann::json value(const Record& record) {
        nlohmann::json object = nlohmann::json::object();
        std::apply([&](const auto&... piece) { (piece.write(object, record), ...); },
                   json_keys(std::type_identity<Record>{}).pieces);
        return object;
    }
    static JsonShape shape() {
        return {.kind = JsonShape::Kind::Record,
                .name = json_keys(std::type_identity<Record>{}).name,
                .members = &json_binding_detail::members_of<Record>,
                .bases = &json_binding_detail::bases_of<Record>};
    }
};

}  // namespace qb::support

// A bound record converts to a JSON value wherever one is made from it
// (`nlohmann::json value = record;`, a list of records in an object), in the
// same form.
template <qb::support::BoundRecord Record>
struct nlohmann::adl_serializer<Record, void> {
    static void to_json(nlohmann::json& value, const Record& record) {
        value = qb::support::JsonOf<Record>::value(record);
    }
};
