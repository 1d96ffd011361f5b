#include "desktop/native/dispatch/command_args.h"

#include <limits>

#include "core/support/json_describe.h"

namespace qb::dispatch {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

namespace {

std::string prefix(std::string_view command, std::string_view key) { return invalid_args_text(command, key, ""); }

[[noreturn]] void fail_type(std::string_view command, std::string_view key, const nlohmann::json& found,
                            std::string_view expected) {
    throw ArgumentError(prefix(command, key) + support::invalid_type_message(found, expected));
}

[[noreturn]] void fail_value(std::string_view command, std::string_view key, const nlohmann::json& found,
                             std::string_view expected) {
    throw ArgumentError(prefix(command, key) + support::invalid_value_message(found, expected));
}

bool is_optional(ArgKind kind) {
    return kind == ArgKind::optional_text || kind == ArgKind::optional_unsigned_integer ||
           kind == ArgKind::optional_boolean;
}

std::string text_of(std::string_view command, std::string_view key, const nlohmann::json& value) {
    if (!value.is_string()) fail_type(command, key, value, "a string");
    return value.get<std::string>();
}

CommandArgs::Value read_one(std::string_view command, const Param& param, const nlohmann::json& value,
                            const ChannelOpener& open_channel) {
    const auto key = param.key;
    switch (param.kind) {
        case ArgKind::text:
        case ArgKind::optional_text:
            return text_of(command, key, value);
        case ArgKind::signed_integer:
            if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
            if (value.is_number_unsigned()) {
                auto n = value.get<std::uint64_t>();
                if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                    fail_value(command, key, value, "i64");
                }
                return static_cast<std::int64_t>(n);
            }
            fail_type(command, key, value, "i64");
        case ArgKind::unsigned_integer:
        case ArgKind::optional_unsigned_integer:
            if (value.is_number_unsigned()) return value.get<std::uint64_t>();
            if (value.is_number_integer()) {
                if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
                fail_value(command, key, value, "u64");
            }
            fail_type(command, key, value, "u64");
        case ArgKind::boolean:
        case ArgKind::optional_boolean:
            if (!value.is_boolean()) fail_type(command, key, value, "a boolean");
            return value.get<bool>();
        case ArgKind::text_list: {
            if (!value.is_array()) fail_type(command, key, value, "a sequence of strings");
            std::vector<std::string> list;
            list.reserve(value.size());
            for (const auto& item : value) list.push_back(text_of(command, key, item));
            return list;
        }
        case ArgKind::json_value:
            return value;
        case ArgKind::json_object:
            if (!value.is_object()) fail_type(command, key, value, "a map");
            return value;
        case ArgKind::channel: {
            auto id = value.is_object() ? value.find("__channel") : value.end();
            if (id == value.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0 ||
                id->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
                fail_type(command, key, value, "a channel {\"__channel\": id}");
            }
            auto channel = open_channel ? open_channel(id->get<std::uint32_t>()) : nullptr;
            if (!channel) fail_value(command, key, value, "an open channel");
            return channel;
        }
    }
    throw std::logic_error("unknown argument kind");
}

}  // namespace

CommandArgs read_arguments(std::string_view command, std::span<const Param> params,
                           const shell::CallArgs& payload, const ChannelOpener& open_channel) {
    CommandArgs args;
    const auto* json = std::get_if<nlohmann::json>(&payload);
    for (const auto& param : params) {
        const std::string cmd(command);
        const std::string key(param.key);
        if (json == nullptr) {
            throw ArgumentError(prefix(command, param.key) + "command " + cmd + " expected a value for key " +
                                key + " but the IPC call used a bytes payload");
        }
        const nlohmann::json* value = nullptr;
        if (json->is_object()) {
            if (auto it = json->find(key); it != json->end()) value = &*it;
        }
        if (is_optional(param.kind) && (value == nullptr || value->is_null())) {
            args.add(param.key, param.kind, std::monostate{});
            continue;
        }
        if (value == nullptr) {
            throw ArgumentError(prefix(command, param.key) + "command " + cmd + " missing required key " + key);
        }
        args.add(param.key, param.kind, read_one(command, param, *value, open_channel));
    }
    return args;
}

void CommandArgs::add(std::string_view key, ArgKind kind, Value value) {
    m_entries.push_back(Entry{key, kind, std::move(value)});
}

const CommandArgs::Value& CommandArgs::find(std::string_view key, ArgKind kind) const {
    for (const auto& entry : m_entries) {
        if (entry.key != key) continue;
        if (entry.kind != kind) {
            throw std::logic_error("argument `" + std::string(key) + "` is read as another kind than declared");
        }
        return entry.value;
    }
    throw std::logic_error("argument `" + std::string(key) + "` is not declared for this command");
}

const std::string& CommandArgs::text(std::string_view key) const {
    return std::get<std::string>(find(key, ArgKind::text));
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    const auto& value = find(key, ArgKind::optional_text);
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}

std::int64_t CommandArgs::signed_integer(std::string_view key) const {
    return std::get<std::int64_t>(find(key, ArgKind::signed_integer));
}

std::uint64_t CommandArgs::unsigned_integer(std::string_view key) const {
    return std::get<std::uint64_t>(find(key, ArgKind::unsigned_integer));
}

std::optional<std::uint64_t> CommandArgs::optional_unsigned_integer(std::string_view key) const {
    const auto& value = find(key, ArgKind::optional_unsigned_integer);
    if (const auto* n = std::get_if<std::uint64_t>(&value)) return *n;
    return std::nullopt;
}

bool CommandArgs::boolean(std::string_view key) const { return std::get<bool>(find(key, ArgKind::boolean)); }

std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const {
    const auto& value = find(key, ArgKind::optional_boolean);
    if (const auto* b = std::get_if<bool>(&value)) return *b;
    return std::nullopt;
}

const std::vector<std::string>& CommandArgs::text_list(std::string_view key) const {
    return std::get<std::vector<std::string>>(find(key, ArgKind::text_list));
}

const nlohmann::json& CommandArgs::json_value(std::string_view key) const {
    return std::get<nlohmann::json>(find(key, ArgKind::json_value));
}

const nlohmann::json& CommandArgs::json_object(std::string_view key) const {
    return std::get<nlohmann::json>(find(key, ArgKind::json_object));
}

const std::shared_ptr<shell::Channel>& CommandArgs::channel(std::string_view key) const {
    return std::get<std::shared_ptr<shell::Channel>>(find(key, ArgKind::channel));
}

}  // namespace qb::dispatch
