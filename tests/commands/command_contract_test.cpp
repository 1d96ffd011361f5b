// The page compiles against a TypeScript copy of the command table
// (desktop/web/src/bridge/nativeCommands.ts). The copy is written from the
// table: a command, a key, a key's type or an answer's type that differs
// on either side fails here.

#include "desktop/native/dispatch/command_contract.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "desktop/native/commands/command_table.h"
#include "desktop/native/dispatch/command_binding.h"

namespace qb::commands {
namespace {

const std::filesystem::path page_copy =
    std::filesystem::path(QB_SOURCE_DIR) / "desktop/web/src/bridge/nativeCommands.ts";

std::string page_copy_text() {
    std::ifstream in(page_copy, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first line where the two texts part, for the failure message.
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
    const std::string written = dispatch::command_contract_typescript(table);
    const std::string copy = page_copy_text();
    if (written != copy) {
        const auto fresh = std::filesystem::path(QB_TEST_BIN_DIR) / "nativeCommands.ts";
        std::ofstream(fresh, std::ios::binary) << written;
        FAIL() << "the page's command list differs from the native table at " << first_difference(written, copy)
               << "\nThe table's version is in " << fresh.string() << "; if the table is right, copy it over "
               << page_copy.string();
    }
}

TEST(CommandContract, every_command_has_one_entry_and_an_answer_type_and_no_key_twice) {
    std::set<std::string_view> names;
    for (const auto& entry : command_table()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name << " is in the table twice";
        EXPECT_NE(entry.result.kind, support::JsonShape::Kind::Unknown)
            << entry.name << " has no answer type for the page";
        std::set<std::string_view> keys;
        for (const auto& param : entry.params) {
            EXPECT_TRUE(keys.insert(param.key).second) << entry.name << " declares " << param.key << " twice";
        }
    }
}

TEST(CommandContract, keys_are_written_with_their_kinds_optional_ones_nullable) {
    using enum dispatch::ArgKind;
    static constexpr std::string_view sides[] = {"before", "after"};
    const std::vector<dispatch::CommandEntry> table = {
        {"zeta", dispatch::RunOn::Task, {}, {}, dispatch::page_named("null")},
        {"alpha",
         dispatch::RunOn::Task,
         {{"path", Text},
          {"note", OptionalText},
          {"count", UnsignedInteger},
          {"paths", TextList},
          {"updates", JsonObject, "Partial<AppPreset>"},
          {"side", OptionalChoice, {}, {sides}},
          {"onProgress", Channel, "Channel<ConvertProgress>"}},
         {},
         dispatch::page_named("RenameReply | null")},
        {"beta",
         dispatch::RunOn::Task,
         {{"path", Text}, {"count", OptionalUnsignedInteger}},
         {},
         dispatch::page_named("string[]")},
    };
    const std::string written = dispatch::command_contract_typescript(table);
    EXPECT_NE(written.find("import type { Channel } from \"./bridge\";\n"), std::string::npos) << written;
    EXPECT_NE(written.find("import type {\n  AppPreset,\n  ConvertProgress,\n  RenameReply,\n} from \"./records\";\n"),
              std::string::npos)
        << written;
    // A member a line once the one-line form passes 120 columns, as the
    // page's formatter would lay it out.
    EXPECT_NE(written.find("  alpha: {\n    args: {\n      path: string;\n      note?: string | null;\n      count: "
                           "number;\n      paths: string[];\n      updates: Partial<AppPreset>;\n      side?: "
                           "\"before\" | \"after\" | null;\n      onProgress: Channel<ConvertProgress>;\n    };\n"
                           "    result: RenameReply | null;\n  };\n"),
              std::string::npos)
        << written;
    EXPECT_NE(
        written.find("  beta: {\n    args: { path: string; count?: number | null };\n    result: string[];\n  };\n"),
        std::string::npos)
        << written;
    EXPECT_NE(written.find("  zeta: {\n    args: NoArgs;\n    result: null;\n  };\n"), std::string::npos) << written;
    // In name order, whatever the table's order.
    EXPECT_LT(written.find("  alpha: {"), written.find("  zeta: {"));
}

}  // namespace
}  // namespace qb::commands
