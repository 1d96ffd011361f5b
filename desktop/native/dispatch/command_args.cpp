/*
 * Turns a call's payload into typed, bounded values and hands them out by key. For each declared
 * parameter read_arguments finds the value, checks the size of lists and JSON before copying them,
 * converts it in read_one by its kind, applies the text rules to the result and stores it with its
 * kind. The getters then look up key and kind together, so a handler must ask with the kind that
 * was declared. Bad input from the page leaves as ArgumentError, a mismatch between handler and
 * declaration as std::logic_error.
 */
#include "desktop/native/dispatch/command_args.h"

#include <algorithm>
#include <limits>

#include "core/support/json_describe.h"

namespace qb::dispatch {

// An empty reason yields just the lead-in, ending in ": ", which prefix uses so that the checks
// below can append their own text.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

namespace {

std::string prefix(std::string_view command, std::string_view key) { return invalid_args_text(command, key, ""); }

// Being noreturn lets the cases of read_one end in a call to this or to fail_value without a
// return or a fall into the next case.
[[noreturn]] void fail_type(std::string_view command, std::string_view key, const nlohmann::json& found,
                            std::string_view expected) {
    throw ArgumentError(prefix(command, key) + support::invalid_type_message(found, expected));
}

[[noreturn]] void fail_value(std::string_view command, std::string_view key, const nlohmann::json& found,
                             std::string_view expected) {
    throw ArgumentError(prefix(command, key) + support::invalid_value_message(found, expected));
}

// ---- Bounds ----

enum class Repeats { Allowed, Refused };
// Full asks only that the text starts with "/"; whether the path exists is not looked at.
enum class PathForm { Any, Full };

// How the texts of one key are bounded. The first rule whose command (empty:
// any command) and key match holds; texts no rule names get the general
// text bound.
struct TextRule {
    // Both views borrow their text: in the table from literals, in a rule built by rule_for from
    // the caller's arguments, so such a rule must not outlive them.
    std::string_view command;
    std::string_view key;
    std::size_t max_bytes;
    // Lists only: a repeated item is refused where a repeat means nothing
    // (a second copy to the same file, one file twice in the queue order).
    Repeats repeats = Repeats::Allowed;
    // A scan or a health check walks what it is given: a relative path
    // would walk the folder the application happened to start in.
    PathForm form = PathForm::Any;
};

constexpr std::size_t path_bytes = ArgumentLimits::path_bytes;

// Order matters, because the first match wins. The two rows that name a command stand before the
// rows for the same keys under any command; placed after them, "paths" of scan_files would match
// the general row and lose its full-path demand.
constexpr TextRule text_rules[] = {
    {"scan_files", "paths", path_bytes, Repeats::Allowed, PathForm::Full},
    {"run_health_check", "folder", path_bytes, Repeats::Allowed, PathForm::Full},
    {"", "path", path_bytes},
    {"", "paths", path_bytes},
    {"", "subtitlePath", path_bytes},
    {"", "folder", path_bytes},
    {"", "outputFolder", path_bytes},
    {"", "moviesLibraryFolder", path_bytes},
    {"", "tvLibraryFolder", path_bytes},
    {"", "targets", path_bytes, Repeats::Refused},
    {"", "newOrder", path_bytes, Repeats::Refused},
};

TextRule rule_for(std::string_view command, std::string_view key) {
    for (const TextRule& rule : text_rules) {
        if ((rule.command.empty() || rule.command == command) && rule.key == key) return rule;
    }
    // The defaults of the other fields apply here: repeats are allowed and a text need not be a
    // full path.
    return TextRule{command, key, ArgumentLimits::text_bytes};
}

// Why a text breaks its bound, or nothing.
std::optional<std::string> text_problem(std::string_view text, std::size_t max_bytes) {
    // The NUL test comes first, so a text that breaks both bounds is reported for its NUL. The
    // length counts bytes, not characters, and the bound itself is allowed: with 4096, a text of
    // 4096 bytes passes and one of 4097 is refused.
    if (text.find('\0') != std::string_view::npos) return "contains a NUL character";
    if (text.size() > max_bytes) return "is longer than " + std::to_string(max_bytes) + " bytes";
    return std::nullopt;
}

// Looks at form but not at repeats, which has a meaning only for lists. An empty text passes the
// bounds but fails a Full rule, as it has no leading "/".
void check_text(std::string_view command, std::string_view key, std::string_view text, const TextRule& rule) {
    if (auto problem = text_problem(text, rule.max_bytes))
        throw ArgumentError(prefix(command, key) + "the text " + *problem);
    if (rule.form == PathForm::Full && !text.starts_with('/')) {
        throw ArgumentError(prefix(command, key) + support::quote_for_message(text) + " is not a full path");
    }
}

void check_list_size(std::string_view command, std::string_view key, std::size_t size) {
    if (size > ArgumentLimits::list_items) {
        throw ArgumentError(prefix(command, key) + "the list has more than " +
                            std::to_string(ArgumentLimits::list_items) + " items");
    }
}

// Checks the count, then each item, then repeats, so sorting happens only on a list whose size and
// texts are already within bounds. Error texts count items from 1: a fault at index 0 is "item 1
// of the list".
void check_text_list(std::string_view command, std::string_view key, const std::vector<std::string>& list) {
    const TextRule rule = rule_for(command, key);
    check_list_size(command, key, list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto problem = text_problem(list[i], rule.max_bytes)) {
            throw ArgumentError(prefix(command, key) + "item " + std::to_string(i + 1) + " of the list " + *problem);
        }
        if (rule.form == PathForm::Full && !list[i].starts_with('/')) {
            throw ArgumentError(prefix(command, key) + support::quote_for_message(list[i]) + " is not a full path");
        }
    }
    if (rule.repeats == Repeats::Refused) {
        // Views are sorted instead of the strings, which leaves the caller's order intact. Sorting
        // puts equal texts side by side: "b", "a", "b" becomes "a", "b", "b", and adjacent_find
        // stops at the first "b". Equality is by exact bytes, so two spellings of one file count
        // as different.
        std::vector<std::string_view> sorted(list.begin(), list.end());
        std::ranges::sort(sorted);
        if (auto repeat = std::ranges::adjacent_find(sorted); repeat != sorted.end()) {
            throw ArgumentError(prefix(command, key) + "the list names " + support::quote_for_message(*repeat) +
                                " more than once");
        }
    }
}

// A JSON value, walked with a stack of its own (never by recursion, so no
// depth can exhaust the thread's stack): nesting, list sizes and every text
// and key inside it.
void check_json_value(std::string_view command, std::string_view key, const nlohmann::json& root) {
    struct Pending {
        // Points into the tree being checked, so the tree must not change during the walk.
        const nlohmann::json* value;
        std::size_t depth;  // of the list or object that holds it
    };
    // The last entry pushed is taken first, so with several faults in a list the one reported need
    // not be the first in reading order.
    std::vector<Pending> pending{{&root, 0}};
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        const nlohmann::json& value = *next.value;
        if (value.is_string()) {
            if (auto problem = text_problem(value.get_ref<const std::string&>(), ArgumentLimits::text_bytes)) {
                throw ArgumentError(prefix(command, key) + "a text in the value " + *problem);
            }
            continue;
        }
        // Numbers, booleans and null have nothing to bound and add no depth.
        if (!value.is_structured()) continue;
        // The root list or object is level 1: in [[5]] the outer list has depth 1, the inner one
        // 2, and the 5 is never counted. Level 32 passes, level 33 is refused.
        const std::size_t depth = next.depth + 1;
        if (depth > ArgumentLimits::value_depth) {
            throw ArgumentError(prefix(command, key) + "the value is nested more than " +
                                std::to_string(ArgumentLimits::value_depth) + " levels deep");
        }
        // Tested before the children are pushed, so a single oversized list can't swell the stack.
        // For an object the size is its number of members.
        if (value.size() > ArgumentLimits::list_items) {
            throw ArgumentError(prefix(command, key) + "a list in the value has more than " +
                                std::to_string(ArgumentLimits::list_items) + " items");
        }
        if (value.is_object()) {
            for (const auto& [member, item] : value.items()) {
                // Keys are not values and never reach the stack, so they are checked here.
                if (auto problem = text_problem(member, ArgumentLimits::text_bytes)) {
                    throw ArgumentError(prefix(command, key) + "a key in the value " + *problem);
                }
                pending.push_back({&item, depth});
            }
        } else {
            for (const auto& item : value) pending.push_back({&item, depth});
        }
    }
}

std::string text_of(std::string_view command, std::string_view key, const nlohmann::json& value) {
    if (!value.is_string()) fail_type(command, key, value, "a string");
    return value.get<std::string>();
}

// Yields an index into the parameter's names, not the text: with names "a", "b" the text "b" gives
// 1. The order of the names is therefore part of the contract with whoever reads the choice.
// Matching is exact, including case.
CommandArgs::Chosen choice_of(std::string_view command, const Param& param, const nlohmann::json& value) {
    const std::string text = text_of(command, param.key, value);
    // Bounded like any text before it is matched or echoed in a refusal.
    check_text(command, param.key, text, TextRule{command, param.key, ArgumentLimits::text_bytes});
    const auto names = param.choices.names;
    if (auto found = std::ranges::find(names, text); found != names.end()) {
        return CommandArgs::Chosen{static_cast<std::size_t>(found - names.begin())};
    }
    // A refusal function supplies the whole error text, without the usual "invalid args" lead-in.
    if (param.choices.refusal != nullptr) throw ArgumentError(param.choices.refusal(text));
    std::string expected = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) expected += ", ";
        expected += support::quote_for_message(names[i]);
    }
    fail_value(command, param.key, value, expected);
}

// Converts by kind alone; the bounds on plain texts and on list items are applied afterwards by
// read_arguments. Optional kinds share the case of their required form because a missing or null
// value has been dealt with before this is called.
CommandArgs::Value read_one(std::string_view command, const Param& param, const nlohmann::json& value,
                            const ChannelOpener& open_channel) {
    const auto key = param.key;
    switch (param.kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: return text_of(command, key, value);
    case ArgKind::SignedInteger:
        // The library's is_number_integer is true for unsigned storage as well, so the second test
        // singles out signed storage. Parsed non-negative integers are stored unsigned and take
        // the next branch.
        if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
        if (value.is_number_unsigned()) {
            auto n = value.get<std::uint64_t>();
            // Without this test the cast would wrap: 9223372036854775808, one above the largest
            // i64, would turn negative. It is refused as a bad value, while 1.5 is refused as a
            // bad type.
            if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                fail_value(command, key, value, "i64");
            }
            return static_cast<std::int64_t>(n);
        }
        fail_type(command, key, value, "i64");
    case ArgKind::UnsignedInteger:
    case ArgKind::OptionalUnsignedInteger:
        if (value.is_number_unsigned()) return value.get<std::uint64_t>();
        // Signed storage can still hold a non-negative number when the JSON was built in code, so
        // 5 stored signed is accepted. -1 is a bad value, 1.5 a bad type.
        if (value.is_number_integer()) {
            if (value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
            fail_value(command, key, value, "u64");
        }
        fail_type(command, key, value, "u64");
    case ArgKind::Boolean:
    case ArgKind::OptionalBoolean:
        if (!value.is_boolean()) fail_type(command, key, value, "a boolean");
        return value.get<bool>();
    case ArgKind::TextList: {
        if (!value.is_array()) fail_type(command, key, value, "a sequence of strings");
        std::vector<std::string> list;
        list.reserve(value.size());
        // A wrong item is reported by its own type, not as a fault of the whole list.
        for (const auto& item : value) list.push_back(text_of(command, key, item));
        return list;
    }
    case ArgKind::JsonValue:
    case ArgKind::OptionalJsonValue: return value;
    case ArgKind::JsonObject:
        if (!value.is_object()) fail_type(command, key, value, "a map");
        return value;
    case ArgKind::Channel: {
        // A value that is no object gets end() as well, so one test covers both a wrong shape and
        // a missing member. The order of the tests below matters: id is dereferenced only once it
        // is known not to be end(), and read as a number only once it is an integer. The largest
        // id accepted is 4294967295.
        auto id = value.is_object() ? value.find("__channel") : value.end();
        if (id == value.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0 ||
            id->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
            fail_type(command, key, value, "a channel {\"__channel\": id}");
        }
        // An empty opener counts like an id that opens nothing: both end in the refusal below.
        auto channel = open_channel ? open_channel(id->get<std::uint32_t>()) : nullptr;
        if (!channel) fail_value(command, key, value, "an open channel");
        return channel;
    }
    case ArgKind::Choice:
    case ArgKind::OptionalChoice: return choice_of(command, param, value);
    }
    // Reached only by a kind that no case names, since every case returns or throws.
    throw std::logic_error("unknown argument kind");
}

// An optional argument's value: none when the call left it out.
template <class T, class Value>
std::optional<T> given(const Value& value) {
    // A left-out argument is held as std::monostate, so the lookup for T fails and none is
    // returned. A value that is present is copied out.
    if (const auto* held = std::get_if<T>(&value)) return *held;
    return std::nullopt;
}

}  // namespace

// A new optional kind must be added here too; otherwise read_arguments treats a missing value as
// an error.
bool is_optional(ArgKind kind) {
    return kind == ArgKind::OptionalText || kind == ArgKind::OptionalUnsignedInteger ||
           kind == ArgKind::OptionalBoolean || kind == ArgKind::OptionalJsonValue || kind == ArgKind::OptionalChoice;
}

CommandArgs read_arguments(std::string_view command, std::span<const Param> params, const shell::CallArgs& payload,
                           const ChannelOpener& open_channel) {
    CommandArgs args;
    const auto* json = std::get_if<nlohmann::json>(&payload);
    for (const auto& param : params) {
        const std::string cmd(command);
        const std::string key(param.key);
        // Tested per parameter, so a bytes payload is refused even when the first parameter is
        // optional, while a command without parameters accepts one.
        if (json == nullptr) {
            throw ArgumentError(prefix(command, param.key) + "command " + cmd + " expected a value for key " + key +
                                " but the IPC call used a bytes payload");
        }
        const nlohmann::json* value = nullptr;
        // JSON that is not an object has no keys, so every key counts as missing: optional ones
        // become none, a required one throws.
        if (json->is_object()) {
            if (auto it = json->find(key); it != json->end()) value = &*it;
        }
        // Null equals missing only for optional kinds. For a required kind null goes on to
        // read_one, where Text refuses it by type and JsonValue keeps it as a value.
        if (is_optional(param.kind) && (value == nullptr || value->is_null())) {
            args.add(param.key, param.kind, std::monostate{});
            continue;
        }
        if (value == nullptr) {
            throw ArgumentError(prefix(command, param.key) + "command " + cmd + " missing required key " + key);
        }
        // A JSON value is checked before it is copied (the copy recurses),
        // a list before its items are.
        if (param.kind == ArgKind::JsonValue || param.kind == ArgKind::OptionalJsonValue ||
            param.kind == ArgKind::JsonObject) {
            check_json_value(command, param.key, *value);
        } else if (param.kind == ArgKind::TextList && value->is_array()) {
            check_list_size(command, param.key, value->size());
        }
        CommandArgs::Value read = read_one(command, param, *value, open_channel);
        // Choices and JSON values match neither branch: choice_of has already bounded the former,
        // check_json_value the latter.
        if (const auto* text = std::get_if<std::string>(&read)) {
            check_text(command, param.key, *text, rule_for(command, param.key));
        } else if (const auto* list = std::get_if<std::vector<std::string>>(&read)) {
            check_text_list(command, param.key, *list);
        }
        args.add(param.key, param.kind, std::move(read));
    }
    return args;
}

void CommandArgs::add(std::string_view key, ArgKind kind, Value value) {
    // The entry keeps a view of the key, so the key's characters must outlive these arguments.
    // Repeated keys are not refused here; find returns the first.
    m_entries.push_back(Entry{key, kind, std::move(value)});
}

// The kind must match exactly: reading a Text key through optional_text throws, although the text
// is there. The reference points into m_entries, so it lasts no longer than this object and may
// dangle after a further add.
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
    // The kind check in find comes before std::get, so for entries made by read_arguments the
    // variant holds the type asked for. The other required getters rely on the same pairing of
    // kind and type.
    return std::get<std::string>(find(key, ArgKind::Text));
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) const {
    return given<std::string>(find(key, ArgKind::OptionalText));
}

std::int64_t CommandArgs::signed_integer(std::string_view key) const {
    return std::get<std::int64_t>(find(key, ArgKind::SignedInteger));
}

std::uint64_t CommandArgs::unsigned_integer(std::string_view key) const {
    return std::get<std::uint64_t>(find(key, ArgKind::UnsignedInteger));
}

std::optional<std::uint64_t> CommandArgs::optional_unsigned_integer(std::string_view key) const {
    return given<std::uint64_t>(find(key, ArgKind::OptionalUnsignedInteger));
}

bool CommandArgs::boolean(std::string_view key) const { return std::get<bool>(find(key, ArgKind::Boolean)); }

std::optional<bool> CommandArgs::optional_boolean(std::string_view key) const {
    return given<bool>(find(key, ArgKind::OptionalBoolean));
}

const std::vector<std::string>& CommandArgs::text_list(std::string_view key) const {
    return std::get<std::vector<std::string>>(find(key, ArgKind::TextList));
}

const nlohmann::json& CommandArgs::json_value(std::string_view key) const {
    return std::get<nlohmann::json>(find(key, ArgKind::JsonValue));
}

std::optional<nlohmann::json> CommandArgs::optional_json_value(std::string_view key) const {
    // Copies the JSON value, unlike json_value and json_object, which return references into these
    // arguments.
    return given<nlohmann::json>(find(key, ArgKind::OptionalJsonValue));
}

const nlohmann::json& CommandArgs::json_object(std::string_view key) const {
    return std::get<nlohmann::json>(find(key, ArgKind::JsonObject));
}

const std::shared_ptr<shell::Channel>& CommandArgs::channel(std::string_view key) const {
    // Returned by reference; a caller that needs the channel beyond the life of these arguments
    // must copy the shared_ptr.
    return std::get<std::shared_ptr<shell::Channel>>(find(key, ArgKind::Channel));
}

std::size_t CommandArgs::choice(std::string_view key) const {
    return std::get<Chosen>(find(key, ArgKind::Choice)).position;
}

std::optional<std::size_t> CommandArgs::optional_choice(std::string_view key) const {
    auto chosen = given<Chosen>(find(key, ArgKind::OptionalChoice));
    // None has to stay apart from position 0, which is the first choice.
    if (!chosen) return std::nullopt;
    return chosen->position;
}

}  // namespace qb::dispatch
