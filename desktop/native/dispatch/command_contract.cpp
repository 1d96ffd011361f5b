#include "desktop/native/dispatch/command_contract.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string_view>
#include <vector>

namespace qb::dispatch {

namespace {

std::string_view kind_type(ArgKind kind) {
    switch (kind) {
    case ArgKind::Text:
    case ArgKind::OptionalText: return "string";
    case ArgKind::SignedInteger:
    case ArgKind::UnsignedInteger:
    case ArgKind::OptionalUnsignedInteger: return "number";
    case ArgKind::Boolean:
    case ArgKind::OptionalBoolean: return "boolean";
    case ArgKind::TextList: return "string[]";
    case ArgKind::JsonValue:
    case ArgKind::OptionalJsonValue: return "unknown";
    case ArgKind::JsonObject: return "Record<string, unknown>";
    case ArgKind::Channel: return "Channel";
    case ArgKind::Choice:
    case ArgKind::OptionalChoice: return "string";
    }
    return "unknown";
}

// Names the page's types are made of that it has to import; TypeScript's
// own and the bridge's Channel are not among them.
void add_record_names(std::string_view type, std::set<std::string>& names) {
    static const std::set<std::string_view> built_in{"Array", "Channel", "Partial", "Record", "Uint8Array"};
    for (std::size_t i = 0; i < type.size();) {
        const char c = type[i];
        const bool starts = c >= 'A' && c <= 'Z' &&
                            (i == 0 || !(std::isalnum(static_cast<unsigned char>(type[i - 1])) || type[i - 1] == '_' ||
                                         type[i - 1] == '"'));
        if (!starts) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < type.size() && (std::isalnum(static_cast<unsigned char>(type[end])) || type[end] == '_')) ++end;
        std::string_view name = type.substr(i, end - i);
        if (!built_in.contains(name)) names.emplace(name);
        i = end;
    }
}

// "    name: { a: T; b: U };", laid out as the page's formatter lays it out:
// on one line when it fits in 120 columns, else a member a line.
std::string object_member(std::string_view name, const std::vector<std::string>& members) {
    const std::string head = "    " + std::string(name) + ": ";
    if (members.empty()) return head + "NoArgs;\n";
    std::string line = head + "{ ";
    for (std::size_t i = 0; i < members.size(); ++i) line += (i > 0 ? "; " : "") + members[i];
    line += " };";
    if (line.size() <= 120) return line + "\n";
    std::string lines = head + "{\n";
    for (const auto& member : members) lines += "      " + member + ";\n";
    return lines + "    };\n";
}

bool uses_channel(std::string_view type) { return type.find("Channel") != std::string_view::npos; }

}  // namespace

std::string page_type_of(const Param& param) {
    if (!param.page_type.empty()) return std::string(param.page_type);
    if (param.kind == ArgKind::Choice || param.kind == ArgKind::OptionalChoice) {
        std::string type;
        for (std::string_view name : param.choices.names) {
            if (!type.empty()) type += " | ";
            type += '"' + std::string(name) + '"';
        }
        return type;
    }
    return std::string(kind_type(param.kind));
}

std::string command_contract_typescript(std::span<const CommandEntry> table) {
    std::vector<const CommandEntry*> entries;
    for (const auto& entry : table) entries.push_back(&entry);
    std::ranges::sort(entries, {}, &CommandEntry::name);

    std::set<std::string> records;
    bool channel = false;
    std::string body;
    for (const CommandEntry* entry : entries) {
        std::vector<std::string> members;
        for (const Param& param : entry->params) {
            const std::string type = page_type_of(param);
            add_record_names(type, records);
            channel = channel || uses_channel(type);
            members.push_back(std::string(param.key) +
                              (is_optional(param.kind) ? "?: " + type + " | null" : ": " + type));
        }
        add_record_names(entry->result, records);
        channel = channel || uses_channel(entry->result);
        body += "  " + std::string(entry->name) + ": {\n";
        body += object_member("args", members);
        body += "    result: " + std::string(entry->result) + ";\n";
        body += "  };\n";
    }

    std::string text =
        "// The native command table as the page sees it: each command's keys, their\n"
        "// types, and the type of its answer. Written from the table itself; the\n"
        "// command contract test (tests/commands) fails when this file differs and\n"
        "// says how to write it anew. Don't edit it by hand.\n"
        "\n";
    if (channel) text += "import type { Channel } from \"./bridge\";\n";
    if (!records.empty()) {
        text += "import type {\n";
        for (const auto& name : records) text += "  " + name + ",\n";
        text += "} from \"./records\";\n";
    }
    text += "\n// A command that takes no arguments.\n";
    text += "export type NoArgs = Record<never, never>;\n\n";
    text += "export interface NativeCommandMap {\n" + body + "}\n";
    return text;
}

}  // namespace qb::dispatch
