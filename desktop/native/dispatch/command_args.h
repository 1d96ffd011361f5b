#pragma once
// Reading a command's arguments. Every command declares its parameters (key
// and kind, in reading order); the dispatcher reads them all before the
// command body runs, so a bad argument changes nothing. The first failure
// ends the call with its text.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/support/json_binding.h"
#include "desktop/native/shell/call.h"

namespace qb::dispatch {

enum class ArgKind {
    Text,
    OptionalText,
    SignedInteger,
    UnsignedInteger,
    OptionalUnsignedInteger,
    Boolean,
    OptionalBoolean,
    TextList,
    JsonValue,
    // Any JSON value; missing counts as null.
    OptionalJsonValue,
    JsonObject,
    Channel,
    // A text that must be one of the parameter's choices; read as the
    // choice's position among them.
    Choice,
    OptionalChoice,
};

// The kinds a call may leave out or send as null.
bool is_optional(ArgKind kind);

// The texts a choice parameter takes, in the order of the enum it stands
// for, and what a refused one answers (empty: the general refusal,
// "invalid value: string \"x\", expected one of \"a\", \"b\"").
struct Choices {
    std::span<const std::string_view> names;
    std::string (*refusal)(std::string_view given) = nullptr;
};

struct Param {
    std::string_view key;  // the camelCase key the page sends
    ArgKind kind;
    // The page's type of the value where it is narrower than the kind's
    // (a record of the page's, a channel's message); empty: the kind's own.
    std::string_view page_type = {};
    Choices choices = {};
    // A channel's messages, when they are a record of a JSON form.
    support::JsonShape (*message)() = nullptr;
};

// "invalid args `key` for command `command`: reason", the text of every
// refused argument, also of one a command reads itself (a record).
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// Bounds on what a call may carry, checked before any command runs (the
// table of per-key rules is in command_args.cpp). Every text, also one
// inside a JSON value, is refused when it holds a NUL character.
struct ArgumentLimits {
    // A text argument, and a text (or key) anywhere inside a JSON value.
    static constexpr std::size_t text_bytes = 64 * 1024;
    // A path: the longest one the system can open.
    static constexpr std::size_t path_bytes = 4096;
    // A list argument, and every list or object inside a JSON value.
    static constexpr std::size_t list_items = 20'000;
    // Lists and objects inside one another in a JSON value.
    static constexpr std::size_t value_depth = 32;
};

// An argument the page got wrong; its what() is the text the page sees.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The arguments of one call, read and checked. A getter for a key the command
// did not declare, or of another kind, is a programming error
// (std::logic_error), which the command edge reports like any failure.
class CommandArgs {
public:
    // A choice argument, by its position among the parameter's choices.
    struct Chosen {
        std::size_t position;
    };
    using Value = std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, bool, std::vector<std::string>,
                               nlohmann::json, std::shared_ptr<shell::Channel>, Chosen>;

    const std::string& text(std::string_view key) const;
    std::optional<std::string> optional_text(std::string_view key) const;
    std::int64_t signed_integer(std::string_view key) const;
    std::uint64_t unsigned_integer(std::string_view key) const;
    std::optional<std::uint64_t> optional_unsigned_integer(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::optional<bool> optional_boolean(std::string_view key) const;
    const std::vector<std::string>& text_list(std::string_view key) const;
    const nlohmann::json& json_value(std::string_view key) const;
    // None when the key was missing or null.
    std::optional<nlohmann::json> optional_json_value(std::string_view key) const;
    const nlohmann::json& json_object(std::string_view key) const;
    const std::shared_ptr<shell::Channel>& channel(std::string_view key) const;
    // The position of the given text among the parameter's choices.
    std::size_t choice(std::string_view key) const;
    std::optional<std::size_t> optional_choice(std::string_view key) const;

    void add(std::string_view key, ArgKind kind, Value value);

private:
    struct Entry {
        std::string_view key;
        ArgKind kind;
        Value value;
    };
    const Value& find(std::string_view key, ArgKind kind) const;
    std::vector<Entry> m_entries;
};

// Opens the call's channel with the id the page gave.
using ChannelOpener = std::function<std::shared_ptr<shell::Channel>(std::uint32_t id)>;

// Reads the declared parameters in order from the call's payload. Throws
// ArgumentError with the text for the first one that fails: a missing key, a
// wrong type, or a value beyond ArgumentLimits. A JSON value is checked
// without recursion before it is copied, however deep it is.
CommandArgs read_arguments(std::string_view command, std::span<const Param> params, const shell::CallArgs& payload,
                           const ChannelOpener& open_channel);

}  // namespace qb::dispatch
