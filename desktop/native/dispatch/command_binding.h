#pragma once
// A command's argument record bound to the keys the page sends. The table
// names each key once, beside the member it fills; the member's type gives
// the key's kind, and the handler gets the filled record, so no handler
// looks a key up by its text.
//
//   bind_args("remove_file", task, "null", remove_file, arg("path", &PathArgs::path))

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/native/dispatch/command.h"

namespace qb::dispatch {

// An argument that must be a JSON object.
struct JsonObject {
    nlohmann::json value = nlohmann::json::object();
};

// The record of the many commands that take one file's path alone.
struct PathArgs {
    std::string path;
};

// The texts the page sends for an enum's values. Specialise it beside the
// enum with `static constexpr std::array<std::string_view, N> names` in the
// enum's order (its values 0 to N-1), and, where a refused text has words
// of its own, `static std::string refusal(std::string_view given)`.
template <class Enum>
struct ChoiceNames;

template <class Enum>
concept NamedChoice = std::is_enum_v<Enum> && requires {
    ChoiceNames<Enum>::names;
};

template <class Enum>
constexpr Choices choices_of() {
    if constexpr (requires(std::string_view given) { ChoiceNames<Enum>::refusal(given); }) {
        return Choices{ChoiceNames<Enum>::names, &ChoiceNames<Enum>::refusal};
    } else {
        return Choices{ChoiceNames<Enum>::names};
    }
}

// How a member type is declared and read.
template <class T>
struct ArgReader;

#define QB_ARG_READER(type, arg_kind, getter)                                                        \
    template <>                                                                                      \
    struct ArgReader<type> {                                                                         \
        static constexpr ArgKind kind = ArgKind::arg_kind;                                           \
        static type read(const CommandArgs& args, std::string_view key) { return args.getter(key); } \
    }

QB_ARG_READER(std::string, Text, text);
QB_ARG_READER(std::optional<std::string>, OptionalText, optional_text);
QB_ARG_READER(std::int64_t, SignedInteger, signed_integer);
QB_ARG_READER(std::uint64_t, UnsignedInteger, unsigned_integer);
QB_ARG_READER(std::optional<std::uint64_t>, OptionalUnsignedInteger, optional_unsigned_integer);
QB_ARG_READER(bool, Boolean, boolean);
QB_ARG_READER(std::optional<bool>, OptionalBoolean, optional_boolean);
QB_ARG_READER(std::vector<std::string>, TextList, text_list);
QB_ARG_READER(nlohmann::json, JsonValue, json_value);
QB_ARG_READER(std::optional<nlohmann::json>, OptionalJsonValue, optional_json_value);
QB_ARG_READER(std::shared_ptr<shell::Channel>, Channel, channel);

#undef QB_ARG_READER

template <>
struct ArgReader<JsonObject> {
    static constexpr ArgKind kind = ArgKind::JsonObject;
    static JsonObject read(const CommandArgs& args, std::string_view key) { return {args.json_object(key)}; }
};

template <NamedChoice Enum>
struct ArgReader<Enum> {
    static constexpr ArgKind kind = ArgKind::Choice;
    static constexpr Choices choices = choices_of<Enum>();
    static Enum read(const CommandArgs& args, std::string_view key) { return static_cast<Enum>(args.choice(key)); }
};

template <NamedChoice Enum>
struct ArgReader<std::optional<Enum>> {
    static constexpr ArgKind kind = ArgKind::OptionalChoice;
    static constexpr Choices choices = choices_of<Enum>();
    static std::optional<Enum> read(const CommandArgs& args, std::string_view key) {
        auto position = args.optional_choice(key);
        if (!position) return std::nullopt;
        return static_cast<Enum>(*position);
    }
};

// One key of a record: the key the page sends, the member it fills, and
// the page's type of the value where it is narrower than the kind's.
template <class Record, class T>
struct Arg {
    std::string_view key;
    T Record::*member;
    std::string_view page_type = {};
};

template <class Record, class T>
constexpr Arg<Record, T> arg(std::string_view key, T Record::*member, std::string_view page_type = {}) {
    return {key, member, page_type};
}

template <class T>
Param param_of(std::string_view key, std::string_view page_type) {
    Param param{key, ArgReader<T>::kind, page_type};
    if constexpr (requires { ArgReader<T>::choices; }) param.choices = ArgReader<T>::choices;
    return param;
}

template <class Record>
using RecordHandler = CommandResult (*)(CommandContext&, const Record&);

// The table entry of a command that takes a record; `result` is the
// page's type of its answer.
template <class Record, class... T>
CommandEntry bind_args(std::string_view name, RunOn run, std::string_view result, RecordHandler<Record> handler,
                       Arg<Record, T>... args) {
    std::vector<Param> params{param_of<T>(args.key, args.page_type)...};
    CommandHandler fill = [handler, args...](CommandContext& context) -> CommandResult {
        Record record{};
        ((record.*(args.member) = ArgReader<T>::read(context.args, args.key)), ...);
        return handler(context, record);
    };
    return CommandEntry{name, run, std::move(params), std::move(fill), result};
}

// The entry of a command that takes no arguments.
inline CommandEntry bind_args(std::string_view name, RunOn run, std::string_view result,
                              CommandResult (*handler)(CommandContext&)) {
    return CommandEntry{name, run, {}, handler, result};
}

}  // namespace qb::dispatch
