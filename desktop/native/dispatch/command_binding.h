#pragma once
// A command's argument record bound to the keys the page sends. The table
// names each key once, beside the member it fills; the member's type gives
// the key's kind, and the handler gets the filled record, so no handler
// looks a key up by its text.
//
//   bind_args("remove_file", task, remove_file, arg("path", &PathArgs::path))
//
// The handler answers a value whose type gives the answer's form: a record
// whose keys are bound beside it (core/support/json_binding.h), so the page's
// types of both arguments and answers are written from here.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/support/json_binding.h"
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

// An enum argument is read from its texts (support::EnumNames); a refused
// text is answered with the enum's own refusal where it has one.
template <class Enum>
concept NamedChoice = support::NamedEnum<Enum>;

template <class Enum>
constexpr Choices choices_of() {
    using Names = support::EnumNames<Enum>;
    if constexpr (requires(std::string_view given) { Names::refusal(given); }) {
        return Choices{Names::names, &Names::refusal};
    } else {
        return Choices{Names::names};
    }
}

// A choice the page makes among an enum's texts, where the command keeps any
// other text it is given as it is (a setting stored as given). The page's
// type of it is the enum's texts.
template <support::NamedEnum Enum>
struct OpenChoice {
    // The enum value the text names; none for another text.
    std::optional<Enum> known;
    std::string text;
};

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

template <NamedChoice Enum>
struct ArgReader<std::optional<OpenChoice<Enum>>> {
    static constexpr ArgKind kind = ArgKind::OptionalText;
    static constexpr Choices choices = choices_of<Enum>();
    static std::optional<OpenChoice<Enum>> read(const CommandArgs& args, std::string_view key) {
        auto text = args.optional_text(key);
        if (!text) return std::nullopt;
        return OpenChoice<Enum>{support::enum_from_name<Enum>(*text), std::move(*text)};
    }
};

// One key of a record: the key the page sends, the member it fills, and
// the page's type of the value where it is narrower than the kind's.
template <class Record, class T>
struct Arg {
    std::string_view key;
    T Record::*member;
    std::string_view page_type = {};
    support::JsonShape (*message)() = nullptr;
};

template <class Record, class T>
constexpr Arg<Record, T> arg(std::string_view key, T Record::*member, std::string_view page_type = {}) {
    return {key, member, page_type};
}

// A progress channel whose messages are values of Message.
template <class Message, class Record>
constexpr Arg<Record, std::shared_ptr<shell::Channel>> channel_of(std::string_view key,
                                                                  std::shared_ptr<shell::Channel> Record::*member) {
    return {key, member, {}, &support::json_shape<Message>};
}

template <class Record, class T>
Param param_of(const Arg<Record, T>& arg) {
    Param param{arg.key, ArgReader<T>::kind, arg.page_type};
    if constexpr (requires { ArgReader<T>::choices; }) param.choices = ArgReader<T>::choices;
    param.message = arg.message;
    return param;
}

// A command's answer: a value of a type with a JSON form (a bound record, a
// list of them, a text, …), nothing (null), or the bytes of a picture.
template <class Answer>
using Answered = std::expected<Answer, std::string>;

template <class Answer>
CommandResult reply_of(Answered<Answer>&& answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    if constexpr (std::is_void_v<Answer>) {
        return nlohmann::json(nullptr);
    } else if constexpr (std::same_as<Answer, shell::Bytes>) {
        return CommandReply(std::move(*answer));
    } else {
        return support::json_value(*answer);
    }
}

// The form of an answer of type Answer.
template <class Answer>
support::JsonShape answer_shape() {
    if constexpr (std::is_void_v<Answer>) {
        return {.kind = support::JsonShape::Kind::Null};
    } else if constexpr (std::same_as<Answer, shell::Bytes>) {
        // A name of the page's own language.
        return {.kind = support::JsonShape::Kind::Named, .name = "Uint8Array"};
    } else {
        return support::json_shape<Answer>();
    }
}

// The table entry of a command that takes a record; the answer's form comes
// from the handler's type.
template <class Record, class Answer, class... T>
CommandEntry bind_args(std::string_view name, RunOn run, Answered<Answer> (*handler)(CommandContext&, const Record&),
                       Arg<Record, T>... args) {
    std::vector<Param> params{param_of(args)...};
    CommandHandler fill = [handler, args...](CommandContext& context) -> CommandResult {
        Record record{};
        ((record.*(args.member) = ArgReader<T>::read(context.args, args.key)), ...);
        return reply_of<Answer>(handler(context, record));
    };
    return CommandEntry{name, run, std::move(params), std::move(fill), answer_shape<Answer>()};
}

// The entry of a command that takes no arguments.
template <class Answer>
CommandEntry bind_args(std::string_view name, RunOn run, Answered<Answer> (*handler)(CommandContext&)) {
    CommandHandler call = [handler](CommandContext& context) -> CommandResult {
        return reply_of<Answer>(handler(context));
    };
    return CommandEntry{name, run, {}, std::move(call), answer_shape<Answer>()};
}

}  // namespace qb::dispatch
