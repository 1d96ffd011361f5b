/*
 * Turns the command table and the JSON shapes of its answers, channel messages and events into one
 * TypeScript source text. A single pass over the entries, sorted by name, writes the command map
 * into a buffer and gathers in Declarations the records, aliases and outside names those types
 * mention. The imports stand above the map but depend on all that the pass found, so the final
 * text is put together only afterwards. type_text and union_parts call each other to spell a
 * shape, and member_line and object_member lay the spelled types out.
 */
#include "desktop/native/dispatch/command_contract.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qb::dispatch {

namespace {

using support::JsonShape;
using Kind = JsonShape::Kind;

// Compared with a line's size in bytes before its newline is added, so a line of exactly 120 still
// fits.
constexpr std::size_t print_width = 120;

// Optional kinds give the same type as their required ones; command_contract_typescript adds the
// "?" and the null. "string" for a choice is only the fallback, since page_type_of spells out the
// choice's texts first.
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

// Names a page type is made of that some file has to declare; TypeScript's
// own and the bridge's Channel are not among them.
void add_type_names(std::string_view type, std::set<std::string>& names) {
    // In "Record<string, TrackView>[]" Record is skipped as built in, string starts in lower case,
    // and only TrackView is added.
    static const std::set<std::string_view> built_in{"Array", "Channel", "Partial", "Record", "Uint8Array"};
    for (std::size_t i = 0; i < type.size();) {
        const char c = type[i];
        // A name starts at a capital that doesn't continue a word, so the V of "trackView" starts
        // none. A capital right after a double quote opens a string literal and isn't a type
        // either.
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

// The records and named forms the answers are made of, by name, each once.
struct Declarations {
    // std::less<> lets the maps be searched with a string_view without building a string first.
    std::map<std::string, JsonShape, std::less<>> records;
    std::map<std::string, std::string, std::less<>> aliases;
    // Names the page declares itself (bridge/records.ts).
    std::set<std::string> page_names;
};

// The text goes in unescaped, so it must hold no quote or backslash of its own.
std::string quoted(std::string_view text) { return '"' + std::string(text) + '"'; }

// Walks a shape down to its leaves and files each record and named form it meets. Throws
// std::logic_error when one name stands for two different things, since the output can declare a
// name only once.
void collect(const JsonShape& shape, Declarations& out) {
    switch (shape.kind) {
    case Kind::Record: {
        if (auto found = out.records.find(shape.name); found != out.records.end()) {
            // Compares the members functions themselves, not the lists they return: the same
            // binding met again is fine, another binding under the same name is not.
            if (found->second.members != shape.members) {
                throw std::logic_error("two records are named " + std::string(shape.name));
            }
            return;
        }
        // Filed before its members are walked, so a record that contains itself, directly or
        // through a list, is found above on the second visit and the recursion ends.
        out.records.emplace(std::string(shape.name), shape);
        for (const auto& member : shape.members()) collect(member.shape, out);
        if (shape.bases) {
            for (const auto& base : shape.bases()) collect(base, out);
        }
        return;
    }
    case Kind::Named:
        // A named form without text has no declaration to write here, and its name may be a whole
        // type expression, so the names inside it are picked out for import. One with text becomes
        // an alias.
        if (shape.text.empty()) {
            add_type_names(shape.name, out.page_names);
        } else if (auto [it, added] = out.aliases.emplace(std::string(shape.name), std::string(shape.text));
                   !added && it->second != shape.text) {
            throw std::logic_error("two forms are named " + std::string(shape.name));
        }
        return;
    default:
        for (const auto& item : shape.items) collect(item, out);
        return;
    }
}

// The parts of a union at the top of a form, each as written: the literals
// and a trailing null. One part when the form is no union.
std::vector<std::string> union_parts(const JsonShape& shape);

std::string type_text(const JsonShape& shape) {
    switch (shape.kind) {
    case Kind::Unknown: return "unknown";
    case Kind::Null: return "null";
    case Kind::Boolean: return "boolean";
    case Kind::True: return "true";
    case Kind::Number: return "number";
    case Kind::Text: return "string";
    case Kind::Literals:
    case Kind::Nullable: {
        std::string text;
        for (const auto& part : union_parts(shape)) text += (text.empty() ? "" : " | ") + part;
        return text;
    }
    case Kind::List: {
        // A list, like a map or a nullable, must carry its inner shape as the first item; at()
        // throws when there is none.
        const std::string item = type_text(shape.items.at(0));
        // [] binds tighter than |, so a list of nullable texts has to be "(string | null)[]";
        // without the parentheses it would mean a string or a list of nulls.
        return union_parts(shape.items.at(0)).size() > 1 ? "(" + item + ")[]" : item + "[]";
    }
    case Kind::Map: return "Record<string, " + type_text(shape.items.at(0)) + ">";
    case Kind::Tuple: {
        std::string text;
        for (const auto& item : shape.items) text += (text.empty() ? "" : ", ") + type_text(item);
        return "[" + text + "]";
    }
    case Kind::Record:
    case Kind::Named: return std::string(shape.name);
    }
    return "unknown";
}

std::vector<std::string> union_parts(const JsonShape& shape) {
    if (shape.kind == Kind::Literals) {
        std::vector<std::string> parts;
        for (std::string_view literal : shape.literals) parts.push_back(quoted(literal));
        return parts;
    }
    if (shape.kind == Kind::Nullable) {
        const JsonShape& inner = shape.items.at(0);
        // Literals and nested nullables are opened up so that each text is a part of its own:
        // nullable "a" and "b" gives three parts, "a", "b" and null. back() below needs at least
        // one part, so inner literals can't be empty.
        std::vector<std::string> parts = inner.kind == Kind::Literals || inner.kind == Kind::Nullable
                                             ? union_parts(inner)
                                             : std::vector<std::string>{type_text(inner)};
        // A nullable inside a nullable has already added its null, which must not appear twice.
        if (parts.back() != "null") parts.push_back("null");
        return parts;
    }
    return {type_text(shape)};
}

// "  key: type;", laid out as the page's formatter lays it out: a union too
// long for one line puts each of its parts on a line of its own.
std::string member_line(std::string_view indent, std::string_view key, const JsonShape& shape, bool optional) {
    const std::string head = std::string(indent) + std::string(key) + (optional ? "?: " : ": ");
    const std::string line = head + type_text(shape) + ";";
    const auto parts = union_parts(shape);
    // A type with a single part has nowhere to break, so it stays on one line however long it is.
    if (line.size() <= print_width || parts.size() < 2) return line + "\n";
    std::string lines = std::string(indent) + std::string(key) + (optional ? "?:\n" : ":\n");
    for (std::size_t i = 0; i < parts.size(); ++i) {
        lines += std::string(indent) + "  | " + parts[i] + (i + 1 == parts.size() ? ";\n" : "\n");
    }
    return lines;
}

// Bases are optional, but the members function is called unconditionally and must be set.
// Inherited members aren't repeated: only the base's name is written, and collect has filed the
// base for its own declaration.
std::string interface_text(const JsonShape& record) {
    std::string text = "export interface " + std::string(record.name);
    const auto bases = record.bases ? record.bases() : std::vector<JsonShape>{};
    for (std::size_t i = 0; i < bases.size(); ++i) text += (i == 0 ? " extends " : ", ") + std::string(bases[i].name);
    const auto members = record.members();
    if (members.empty()) return text + " {}\n";
    text += " {\n";
    for (const auto& member : members) text += member_line("  ", member.key, member.shape, member.optional);
    return text + "}\n";
}

// "    name: { a: T; b: U };", laid out as the page's formatter lays it out:
// on one line when it fits in 120 columns, else a member a line.
std::string object_member(std::string_view name, const std::vector<std::string>& members) {
    const std::string head = "    " + std::string(name) + ": ";
    if (members.empty()) return head + "NoArgs;\n";
    std::string line = head + "{ ";
    // On one line the semicolons only separate, as in "args: { path: string; all: boolean };",
    // while in the broken layout each member ends with its own.
    for (std::size_t i = 0; i < members.size(); ++i) line += (i > 0 ? "; " : "") + members[i];
    line += " };";
    if (line.size() <= print_width) return line + "\n";
    std::string lines = head + "{\n";
    for (const auto& member : members) lines += "      " + member + ";\n";
    return lines + "    };\n";
}

// A substring test, so "Channel<Progress>" counts as well as a bare "Channel".
bool uses_channel(std::string_view type) { return type.find("Channel") != std::string_view::npos; }

}  // namespace

// The most specific source wins: the parameter's own page type, then a channel's message type,
// then a choice's texts, and last the plain type of the kind.
std::string page_type_of(const Param& param) {
    if (!param.page_type.empty()) return std::string(param.page_type);
    if (param.message != nullptr) return "Channel<" + type_text(param.message()) + ">";
    // A choice's texts, also those the page picks for a text kept as given.
    if (!param.choices.names.empty()) {
        std::string type;
        for (std::string_view name : param.choices.names) {
            if (!type.empty()) type += " | ";
            type += quoted(name);
        }
        return type;
    }
    return std::string(kind_type(param.kind));
}

std::string page_type_of(const support::JsonShape& shape) { return type_text(shape); }

std::string command_contract_typescript(std::span<const CommandEntry> table,
                                        std::span<const support::JsonShape> events) {
    // The table is read-only here, so pointers to its entries are sorted instead of the entries.
    std::vector<const CommandEntry*> entries;
    for (const auto& entry : table) entries.push_back(&entry);
    std::ranges::sort(entries, {}, &CommandEntry::name);

    Declarations declared;
    bool channel = false;
    std::string body;
    for (const CommandEntry* entry : entries) {
        std::vector<std::string> members;
        for (const Param& param : entry->params) {
            const std::string type = page_type_of(param);
            // A message has a shape, so its records can be declared in the output. Other
            // parameters are known only by their type text, whose names can at most be imported.
            if (param.message != nullptr) {
                collect(param.message(), declared);
            } else {
                add_type_names(type, declared.page_names);
            }
            channel = channel || uses_channel(type);
            // An optional key may be left out or sent as null, so an optional text named "dir"
            // becomes "dir?: string | null".
            members.push_back(std::string(param.key) +
                              (is_optional(param.kind) ? "?: " + type + " | null" : ": " + type));
        }
        collect(entry->result, declared);
        body += "  " + std::string(entry->name) + ": {\n";
        body += object_member("args", members);
        body += member_line("    ", "result", entry->result, false);
        body += "  };\n";
    }
    // Events add declarations but no entry in the command map. Names are erased from the imports
    // only after this loop, when every declaration is known; a name both imported and declared
    // would clash in TypeScript.
    for (const auto& shape : events) collect(shape, declared);
    // What the answers declare here, the page doesn't import.
    for (const auto& [name, record] : declared.records) declared.page_names.erase(name);
    for (const auto& [name, alias] : declared.aliases) declared.page_names.erase(name);

    std::string text =
        "// The native command table as the page sees it: each command's keys, their\n"
        "// types, the type of its answer and the records the answers (and events)\n"
        "// are made of. Written from the table and the records' bindings\n"
        "// themselves; the command contract test (tests/commands) fails when this\n"
        "// file differs and says how to write it anew. Don't edit it by hand.\n"
        "\n";
    if (channel) text += "import type { Channel } from \"./bridge\";\n";
    if (!declared.page_names.empty()) {
        text += "import type {\n";
        for (const auto& name : declared.page_names) text += "  " + name + ",\n";
        text += "} from \"./records\";\n";
    }
    text += "\n// A command that takes no arguments.\n";
    text += "export type NoArgs = Record<never, never>;\n\n";
    text += "export interface NativeCommandMap {\n" + body + "}\n";

    // Records and aliases go into one map so that interfaces and type aliases come out mixed, in a
    // single name order.
    std::map<std::string, std::string, std::less<>> declarations;
    for (const auto& [name, record] : declared.records) declarations[name] = interface_text(record);
    for (const auto& [name, alias] : declared.aliases) {
        declarations[name] = "export type " + name + " = " + alias + ";\n";
    }
    for (const auto& [name, declaration] : declarations) text += "\n" + declaration;
    return text;
}

}  // namespace qb::dispatch
