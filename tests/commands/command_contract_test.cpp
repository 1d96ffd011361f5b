// The page compiles against a TypeScript copy of the command table and of
// the records the answers are made of (desktop/web/src/bridge/
// nativeCommands.ts). The copy is written from the table and from each
// record's binding, the same binding that writes the answer: a command, a
// key, a key's type, an answer's type or an answer's key that differs on
// either side fails here.

#include "desktop/native/dispatch/command_contract.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/native/commands/command_table.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {
namespace {

using support::JsonShape;

const std::filesystem::path page_copy =
    std::filesystem::path(QB_SOURCE_DIR) / "desktop/web/src/bridge/nativeCommands.ts";

std::string page_copy_text() {
    std::ifstream in(page_copy, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line where the two texts part, for the failure message; "none"
// when they don't.
std::string first_difference(const std::string& want, const std::string& have) {
    std::istringstream a(want), b(have);
    std::string line_a, line_b;
    for (int line = 1;; ++line) {
        const bool more_a = static_cast<bool>(std::getline(a, line_a));
        const bool more_b = static_cast<bool>(std::getline(b, line_b));
        if (!more_a && !more_b) return "none";
        if (line_a != line_b || more_a != more_b) {
            return "line " + std::to_string(line) + ": table says \"" + (more_a ? line_a : "<end>") +
                   "\", page says \"" + (more_b ? line_b : "<end>") + "\"";
        }
    }
}

TEST(CommandContract, the_pages_copy_of_the_command_table_is_the_one_the_table_writes) {
    const auto table = command_table();
    const std::string written = dispatch::command_contract_typescript(table, event_records());
    const std::string copy = page_copy_text();
    if (written != copy) {
        const auto fresh = std::filesystem::path(QB_TEST_BIN_DIR) / "nativeCommands.ts";
        std::ofstream(fresh, std::ios::binary) << written;
        FAIL() << "the page's command list differs from the native table at " << first_difference(written, copy)
               << "\nThe table's version is in " << fresh.string() << "; if the table is right, copy it over "
               << page_copy.string();
    }
}

// Named forms a record's binding didn't write: the page's own names.
void collect_hand_named(const JsonShape& shape, std::set<std::string>& seen, std::vector<std::string>& named) {
    if (shape.kind == JsonShape::Kind::Named && shape.text.empty()) named.emplace_back(shape.name);
    if (shape.kind == JsonShape::Kind::Record) {
        if (!seen.insert(std::string(shape.name)).second) return;
        for (const auto& member : shape.members()) collect_hand_named(member.shape, seen, named);
        if (shape.bases) {
            for (const auto& base : shape.bases()) collect_hand_named(base, seen, named);
        }
    }
    for (const auto& item : shape.items) collect_hand_named(item, seen, named);
}

TEST(CommandContract, every_command_has_one_entry_an_answer_bound_natively_and_no_key_twice) {
    std::set<std::string_view> names;
    for (const auto& entry : command_table()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " is in the table twice";
        EXPECT_NE(entry.result.kind, JsonShape::Kind::Unknown) << entry.name << " has no answer type for the page";
        // No answer is typed by hand: every name in it comes from a binding,
        // but the picture bytes' own type.
        std::set<std::string> seen;
        std::vector<std::string> named;
        collect_hand_named(entry.result, seen, named);
        for (const auto& name : named) EXPECT_EQ(name, "Uint8Array") << entry.name << " answers " << name;
        std::set<std::string_view> keys;
        for (const auto& param : entry.params) {
            EXPECT_TRUE(keys.insert(param.key).second) << entry.name << " declares " << param.key << " twice";
        }
    }
}

// Records of a test answer, one with a key renamed.
enum class Side { Left, Right };

struct Reply {
    std::string title;
    std::optional<std::int64_t> year;
    Side side = Side::Left;
    bool moved = false;
    std::vector<std::string> notes;
};

struct RenamedReply {
    std::string title;
    std::optional<std::int64_t> release_year;
    Side side = Side::Left;
    bool moved = false;
    std::vector<std::string> notes;
};

struct Wide {
    Reply reply;
    std::optional<Side> lean;
};

}  // namespace
}  // namespace qb::commands

template <>
struct qb::support::EnumNames<qb::commands::Side> {
    static constexpr std::array<std::string_view, 2> names{
        "left_of_a_very_long_corridor_that_runs_from_the_hall_past_every_door_of_the_house",
        "right_of_the_same_corridor"};
};

namespace qb::commands {
namespace {

constexpr auto json_keys(std::type_identity<Reply>) {
    using support::key;
    return support::json_record<Reply>("Reply", key("title", &Reply::title), key("year", &Reply::year),
                                       key("side", &Reply::side), support::key_if_set("moved", &Reply::moved),
                                       support::key_if_set("notes", &Reply::notes));
}

constexpr auto json_keys(std::type_identity<RenamedReply>) {
    using support::key;
    using R = RenamedReply;
    return support::json_record<R>("Reply", key("title", &R::title), key("release_year", &R::release_year),
                                   key("side", &R::side), support::key_if_set("moved", &R::moved),
                                   support::key_if_set("notes", &R::notes));
}

constexpr auto json_keys(std::type_identity<Wide>) {
    return support::json_record<Wide>("Wide", support::keys_of(&Wide::reply), support::key("lean", &Wide::lean));
}

struct TitleArgs {
    std::string path;
};

dispatch::Answered<Reply> reply_of(dispatch::CommandContext&, const TitleArgs& args) {
    return Reply{.title = args.path, .year = 1995};
}

dispatch::Answered<RenamedReply> renamed_reply_of(dispatch::CommandContext&, const TitleArgs& args) {
    return RenamedReply{.title = args.path, .release_year = 1995};
}

dispatch::Answered<std::optional<std::vector<Wide>>> wide_of(dispatch::CommandContext&) { return std::nullopt; }

dispatch::Answered<void> nothing(dispatch::CommandContext&) { return {}; }

TEST(CommandContract, an_answer_s_keys_come_from_its_binding_in_the_answer_and_in_the_page_s_type_alike) {
    using dispatch::arg;
    using dispatch::bind_args;
    const auto task = dispatch::RunOn::Task;
    const std::vector<dispatch::CommandEntry> table = {
        bind_args("title", task, reply_of, arg("path", &TitleArgs::path))};
    const std::vector<dispatch::CommandEntry> renamed = {
        bind_args("title", task, renamed_reply_of, arg("path", &TitleArgs::path))};

    const std::string written = dispatch::command_contract_typescript(table);
    EXPECT_NE(written.find("export interface Reply {\n  title: string;\n  year: number | null;\n"), std::string::npos)
        << written;
    // The answer holds the very keys the page's type names.
    const auto answer = support::json_value(Reply{.title = "Heat", .year = 1995});
    EXPECT_EQ(
        answer,
        (nlohmann::json{{"title", "Heat"}, {"year", 1995}, {"side", std::string(support::EnumNames<Side>::names[0])}}));

    // A key renamed in the binding is renamed on both sides at once, so the
    // page's copy no longer matches: the first test above fails on it.
    const std::string after = dispatch::command_contract_typescript(renamed);
    EXPECT_EQ(first_difference(after, written),
              "line " +
                  std::to_string(std::count(written.begin(), written.begin() + written.find("  year:"), '\n') + 1) +
                  ": table says \"  release_year: number | null;\", page says \"  year: number | null;\"");
    // And a key renamed in the page's copy alone differs from the table too.
    std::string edited = written;
    edited.replace(edited.find("  title: string;"), 7, "  name");
    EXPECT_NE(first_difference(written, edited), "none");
}

TEST(CommandContract, keys_are_written_with_their_kinds_optional_ones_nullable_and_records_once_in_name_order) {
    using enum dispatch::ArgKind;
    static constexpr std::string_view sides[] = {"before", "after"};
    const std::vector<dispatch::CommandEntry> table = {
        dispatch::bind_args("zeta", dispatch::RunOn::Task, nothing),
        {"alpha",
         dispatch::RunOn::Task,
         {{"path", Text},
          {"note", OptionalText},
          {"count", UnsignedInteger},
          {"paths", TextList},
          {"updates", JsonObject, "Partial<AppPreset>"},
          {"side", OptionalChoice, {}, {sides}},
          {"onProgress", Channel, {}, {}, &support::json_shape<Reply>}},
         {},
         support::json_shape<Reply>()},
        dispatch::bind_args("beta", dispatch::RunOn::Task, wide_of),
    };
    const std::string written = dispatch::command_contract_typescript(table);
    EXPECT_NE(written.find("import type { Channel } from \"./bridge\";\n"), std::string::npos) << written;
    // Only what the page declares itself is imported from its records.
    EXPECT_NE(written.find("import type {\n  AppPreset,\n} from \"./records\";\n"), std::string::npos) << written;
    // A member a line once the one-line form passes 120 columns, as the
    // page's formatter would lay it out.
    EXPECT_NE(written.find("  alpha: {\n    args: {\n      path: string;\n      note?: string | null;\n      count: "
                           "number;\n      paths: string[];\n      updates: Partial<AppPreset>;\n      side?: "
                           "\"before\" | \"after\" | null;\n      onProgress: Channel<Reply>;\n    };\n"
                           "    result: Reply;\n  };\n"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("  beta: {\n    args: NoArgs;\n    result: Wide[] | null;\n  };\n"), std::string::npos)
        << written;
    EXPECT_NE(written.find("  zeta: {\n    args: NoArgs;\n    result: null;\n  };\n"), std::string::npos) << written;
    // In name order, whatever the table's order, then the records.
    EXPECT_LT(written.find("  alpha: {"), written.find("  zeta: {"));
    EXPECT_LT(written.find("export interface Reply"), written.find("export interface Wide"));
    EXPECT_EQ(written.find("export interface Reply"), written.rfind("export interface Reply"));
    // A key present only when set is optional, a flag set only so is true; a
    // union too long for its line has a part a line.
    EXPECT_NE(written.find("  moved?: true;\n  notes?: string[];\n}\n"), std::string::npos) << written;
    EXPECT_NE(
        written.find("  side:\n    | \"left_of_a_very_long_corridor_that_runs_from_the_hall_past_every_door_of_the_"
                     "house\"\n    | \"right_of_the_same_corridor\";\n"),
        std::string::npos)
        << written;
    EXPECT_NE(written.find("export interface Wide extends Reply {\n  lean:\n"), std::string::npos) << written;
    EXPECT_NE(written.find("    | \"right_of_the_same_corridor\"\n    | null;\n}\n"), std::string::npos) << written;
}

TEST(CommandContract, two_records_the_page_would_know_by_one_name_are_refused) {
    const std::vector<dispatch::CommandEntry> table = {
        dispatch::bind_args("one", dispatch::RunOn::Task, reply_of, dispatch::arg("path", &TitleArgs::path)),
        dispatch::bind_args("two", dispatch::RunOn::Task, renamed_reply_of, dispatch::arg("path", &TitleArgs::path)),
    };
    EXPECT_THROW((void)dispatch::command_contract_typescript(table), std::logic_error);
}

}  // namespace
}  // namespace qb::commands
