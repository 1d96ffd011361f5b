// The encode-preset commands through the bridge: the list, saving the batch
// settings, delete, default, hide and show, export and import, and the
// store's faults (a damaged file, a failed write, many calls at once).

#include <future>

#include <gtest/gtest.h>

#include "core/encode/encode_preset_store.h"
#include "core/encode/preset_catalogue.h"
#include "core/log/diagnostics_log.h"
#include "core/platform/data_dir.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/file_size_limit.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

using nlohmann::json;
using test::read_file;
using test::write_file;

// Drives the preset commands through the bridge and checks their answers against the store file on
// disk and the compress state in m_state. Saving takes its settings from the batch settings in
// that state, so tests set those first and then call the command. The ok and err helpers fail the
// test when a command answers the other way, and the list helpers ask for a new list at each call.
// The data folder is deleted before and after a test, so presets don't leak between tests; m_files
// holds the exported and imported files.
class EncodePresetCommands : public test::CommandBridge {
protected:
    void SetUp() override {
        std::filesystem::remove_all(*platform::app_data_dir());
        test::CommandBridge::SetUp();
    }
    void TearDown() override {
        // The base is torn down first, the reverse of SetUp, so the folder is still there while
        // that runs.
        test::CommandBridge::TearDown();
        std::filesystem::remove_all(*platform::app_data_dir());
    }
    std::filesystem::path store_file() const { return *encode::encode_presets_path(); }

    // ASSERT macros can't be used in a function that returns a value, so a failed call is recorded
    // and the test goes on with a null JSON value. A command may also rightly answer null; the
    // EXPECT tells the two apart.
    json ok(std::string_view command, const json& args = json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.err.value_or("");
        return answer.ok.value_or(json());
    }
    // The counterpart of ok: an unexpected success is recorded together with what was answered,
    // and the caller gets an empty string.
    std::string err(std::string_view command, const json& args = json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.err) << command << " answered " << answer.ok.value_or(json()).dump();
        return answer.err.value_or("");
    }
    std::vector<std::string> listed_ids() {
        std::vector<std::string> ids;
        for (const auto& row : ok("list_encode_presets")) ids.push_back(row.at("id"));
        return ids;
    }
    // Gives null when no row has the id. Reading ["hidden"] from that gives null again, which
    // equals neither true nor false, so a missing row fails the caller's comparison.
    json row_of(const std::string& id) {
        for (const auto& row : ok("list_encode_presets")) {
            if (row.at("id") == id) return row;
        }
        return nullptr;
    }

    test::TempDir m_files;
};

TEST_F(EncodePresetCommands, without_a_store_the_list_is_the_twelve_built_ins_in_catalogue_order) {
    json rows = ok("list_encode_presets");
    const auto builtins = encode::builtin_encode_presets();
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i], (json{{"description", builtins[i].description},
                                 {"group", builtins[i].group},
                                 {"hidden", false},
                                 {"id", builtins[i].id},
                                 {"is_custom", false},
                                 {"name", builtins[i].name}}));
    }
    EXPECT_EQ(rows[0]["id"], "1080p-balanced");
    EXPECT_EQ(ok("get_default_encode_preset_id"), nullptr);
    // Listing and asking for the default must not create the store.
    EXPECT_FALSE(std::filesystem::exists(store_file()));
}

TEST_F(EncodePresetCommands, saving_stores_the_batch_settings_and_makes_the_preset_active) {
    {
        // The block releases the lock before the command is sent. Saving needs the same state, so
        // a lock held across the call could leave the test and the command waiting for each other.
        auto compress = m_state.compress.lock();
        compress->batch_settings.quality = 24.5;
        compress->batch_settings.audio_track_overrides[1] = encode::new_audio_choice("aac", "stereo", "128");
        compress->preset_dirty = true;
    }
    // The id is built from the trimmed, lower-case name with a dash for the space, while the name
    // itself keeps its outer blanks.
    EXPECT_EQ(ok("save_encode_preset", {{"name", "  Film Night  "}}),
              (json{{"id", "custom-film-night"}, {"is_custom", true}, {"name", "  Film Night  "}}));
    {
        auto compress = m_state.compress.lock();
        EXPECT_EQ(compress->active_preset_id, "custom-film-night");
        EXPECT_FALSE(compress->preset_dirty);
        // The batch settings themselves keep their per-file choices.
        EXPECT_EQ(compress->batch_settings.audio_track_overrides.size(), 1u);
        // A quality other than the 24.5 of the first save shows later which of the two saves the
        // store kept.
        compress->batch_settings.quality = 19.0;
        compress->preset_dirty = true;
    }
    ok("save_encode_preset", {{"name", "Other"}});
    // The same name again replaces the preset and moves it to the end.
    EXPECT_EQ(ok("save_encode_preset", {{"name", "Film Night"}})["id"], "custom-film-night");
    // Saved presets come before the 12 built-ins, which makes 14. "Other" was stored second, and
    // is first now because saving "Film Night" again moved that one behind it.
    auto ids = listed_ids();
    ASSERT_EQ(ids.size(), 14u);
    EXPECT_EQ(ids[0], "custom-other");
    EXPECT_EQ(ids[1], "custom-film-night");
    EXPECT_EQ(ids[2], "1080p-balanced");
    json row = row_of("custom-film-night");
    EXPECT_EQ(row, (json{{"description", ""},
                         {"group", "Your presets"},
                         {"hidden", false},
                         {"id", "custom-film-night"},
                         {"is_custom", true},
                         {"name", "Film Night"}}));
    auto saved = encode::load_stored_encode_presets();
    // Index 1 is the replaced preset, with the 19.0 of the second save. Its audio track overrides
    // are empty although the batch settings still had one: choices tied to a file's tracks don't
    // go into a preset.
    EXPECT_EQ(saved[1].settings.quality, 19.0);
    EXPECT_TRUE(saved[1].settings.audio_track_overrides.empty());

    // An empty name and a name of blanks both get the id "custom".
    EXPECT_EQ(ok("save_encode_preset", {{"name", ""}})["id"], "custom");
    EXPECT_EQ(ok("save_encode_preset", {{"name", "   "}}),
              (json{{"id", "custom"}, {"is_custom", true}, {"name", "   "}}));
    // Both blank names share the id "custom", so the second save replaced the first: 12 built-ins
    // and 3 saved presets.
    EXPECT_EQ(listed_ids().size(), 15u);
}

TEST_F(EncodePresetCommands, delete_removes_only_saved_presets_and_their_marks) {
    ok("save_encode_preset", {{"name", "Mine"}});
    ok("save_encode_preset", {{"name", "Second"}});
    ok("set_default_encode_preset", {{"id", "custom-mine"}});
    ok("set_encode_preset_hidden", {{"id", "custom-mine"}, {"hidden", true}});
    ok("set_encode_preset_hidden", {{"id", "4k-hdr"}, {"hidden", true}});
    // No preset has this id, yet the mark is stored. It must survive the deletion of another
    // preset below.
    ok("set_encode_preset_hidden", {{"id", "custom-gone"}, {"hidden", true}});

    // Built-in ids and ids no saved preset has: false, file untouched.
    ok("set_default_encode_preset", {{"id", "1080p-balanced"}});
    // Taken while the default is a built-in, so the comparison also shows that a refused delete
    // leaves the default alone.
    const std::string before = read_file(store_file());
    EXPECT_EQ(ok("delete_encode_preset", {{"id", "1080p-balanced"}}), false);
    EXPECT_EQ(ok("delete_encode_preset", {{"id", "custom-gone"}}), false);
    // Ids are compared with case: custom-mine exists, but this spelling doesn't match it.
    EXPECT_EQ(ok("delete_encode_preset", {{"id", "CUSTOM-MINE"}}), false);
    EXPECT_EQ(read_file(store_file()), before);

    // Makes custom-mine the default again, so that the delete has both a default and a hidden mark
    // to clear.
    ok("set_default_encode_preset", {{"id", "custom-mine"}});
    EXPECT_EQ(ok("delete_encode_preset", {{"id", "custom-mine"}}), true);
    auto store = encode::load_encode_preset_store(store_file());
    EXPECT_EQ(store.default_preset_id, std::nullopt);
    // Only the mark of the deleted preset goes; the others keep their order, including the one
    // without a preset.
    EXPECT_EQ(store.hidden_preset_ids, (std::vector<std::string>{"4k-hdr", "custom-gone"}));
    EXPECT_EQ(ok("get_default_encode_preset_id"), nullptr);
    EXPECT_EQ(listed_ids().size(), 13u);
    EXPECT_EQ(row_of("4k-hdr")["hidden"], true);
    EXPECT_EQ(row_of("custom-second")["hidden"], false);
}

TEST_F(EncodePresetCommands, the_default_is_stored_as_given_and_earlier_ids_are_reported_as_today_s) {
    struct Case {
        std::string set, reported;
    };
    // Ids are accepted without a check that a preset has them. "hq1080p" is reported as
    // "1080p-high-quality", but "HQ1080P" comes back as it is, since the match depends on case.
    const Case cases[] = {
        {"no-such-preset", "no-such-preset"},
        {"hq1080p", "1080p-high-quality"},
        {"remux", "keep-video-shrink-audio"},
        {"4k-hdr", "4k-hdr"},
        {"HQ1080P", "HQ1080P"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ok("set_default_encode_preset", {{"id", c.set}}), nullptr);
        EXPECT_EQ(ok("get_default_encode_preset_id"), c.reported) << c.set;
        // Reading the file directly shows that the earlier id stays stored as given; the
        // translation happens when the default is asked for.
        EXPECT_EQ(encode::load_encode_preset_store(store_file()).default_preset_id, c.set);
    }
}

TEST_F(EncodePresetCommands, hiding_keeps_one_mark_last_and_showing_removes_it) {
    ok("set_encode_preset_hidden", {{"id", "4k-hdr"}, {"hidden", true}});
    ok("set_encode_preset_hidden", {{"id", "animation"}, {"hidden", true}});
    // Hiding 4k-hdr again takes its old mark out and adds it at the end: 4k-hdr, animation becomes
    // animation, 4k-hdr, with no duplicate.
    ok("set_encode_preset_hidden", {{"id", "4k-hdr"}, {"hidden", true}});
    EXPECT_EQ(encode::load_encode_preset_store(store_file()).hidden_preset_ids,
              (std::vector<std::string>{"animation", "4k-hdr"}));
    EXPECT_EQ(row_of("4k-hdr")["hidden"], true);
    EXPECT_EQ(row_of("animation")["hidden"], true);
    ok("set_encode_preset_hidden", {{"id", "animation"}, {"hidden", false}});
    // Showing an id that has no mark succeeds and leaves the list as it was.
    ok("set_encode_preset_hidden", {{"id", "never-hidden"}, {"hidden", false}});
    EXPECT_EQ(encode::load_encode_preset_store(store_file()).hidden_preset_ids, std::vector<std::string>{"4k-hdr"});
    EXPECT_EQ(row_of("animation")["hidden"], false);

    // A missing or mistyped argument is refused before anything is read or written.
    const std::string before = read_file(store_file());
    EXPECT_TRUE(err("set_encode_preset_hidden", {{"id", "animation"}, {"hidden", "yes"}}).starts_with("invalid args"));
    EXPECT_TRUE(err("set_encode_preset_hidden", {{"id", "animation"}}).starts_with("invalid args `hidden`"));
    EXPECT_EQ(read_file(store_file()), before);
}

TEST_F(EncodePresetCommands, presets_exported_one_by_one_and_all_together_import_back_equal) {
    // The temporary lock lasts until the end of this statement, so it is free again before the
    // save on the next line.
    m_state.compress.lock()->batch_settings = encode::builtin_encode_presets()[8].settings;
    ok("save_encode_preset", {{"name", "Tapes"}});
    // The second preset differs from the first in its name and this one option, so mixing up the
    // two on import would show in the comparison.
    m_state.compress.lock()->batch_settings.extra_options = "aq-mode=3";
    ok("save_encode_preset", {{"name", "Tapes AQ"}});
    const auto saved = encode::load_stored_encode_presets();

    const auto one = m_files / "tapes.json";
    const auto all = m_files / "all.json";
    const auto builtin = m_files / "animation.json";
    EXPECT_EQ(ok("export_encode_preset", {{"id", "custom-tapes"}, {"path", one.string()}}), nullptr);
    // The answer is the number of presets written: the two saved ones, without the built-ins.
    EXPECT_EQ(ok("export_all_encode_presets", {{"path", all.string()}}), 2);
    EXPECT_EQ(ok("export_encode_preset", {{"id", "animation"}, {"path", builtin.string()}}), nullptr);
    // The path is that of the good export above. It is imported further down and still has to hold
    // Tapes, so a failed export must leave an existing file alone.
    EXPECT_EQ(err("export_encode_preset", {{"id", "custom-none"}, {"path", one.string()}}),
              "no encode preset with id custom-none");

    // Without the store, what is loaded after the import can have come from the exported file
    // alone. The refused export on the next line must also leave all.json as it was, because it is
    // imported right after.
    std::filesystem::remove(store_file());
    EXPECT_EQ(err("export_all_encode_presets", {{"path", all.string()}}), "there are no saved presets to export yet");
    EXPECT_EQ(ok("import_encode_presets", {{"path", all.string()}}),
              (json{{{"id", "custom-tapes"}, {"is_custom", true}, {"name", "Tapes"}},
                    {{"id", "custom-tapes-aq"}, {"is_custom", true}, {"name", "Tapes AQ"}}}));
    // Compares whole presets, settings and order included, with those loaded before the export.
    EXPECT_EQ(encode::load_stored_encode_presets(), saved);

    std::filesystem::remove(store_file());
    EXPECT_EQ(ok("import_encode_presets", {{"path", one.string()}}),
              (json{{{"id", "custom-tapes"}, {"is_custom", true}, {"name", "Tapes"}}}));
    EXPECT_EQ(encode::load_stored_encode_presets(), std::vector<encode::StoredEncodePreset>{saved[0]});

    // An exported built-in comes back as a saved preset with an id of its own, so it stands beside
    // the built-in instead of replacing it. The list then has 12 built-ins, Tapes and this one, 14
    // in all.
    EXPECT_EQ(ok("import_encode_presets", {{"path", builtin.string()}})[0]["id"], "custom-animation");
    EXPECT_TRUE(encode::load_stored_encode_presets()[1].settings ==
                encode::find_builtin_encode_preset("animation")->settings);
    EXPECT_EQ(listed_ids().size(), 14u);
}

TEST_F(EncodePresetCommands, a_damaged_store_is_set_aside_when_a_command_changes_it) {
    // SetUp deleted the data folder, and writing the file by hand needs its folder to exist.
    std::filesystem::create_directories(store_file().parent_path());
    const std::string damaged = "{\"presets\": [";
    write_file(store_file(), damaged);
    // Commands that only read treat the damaged store as an empty one and leave its bytes alone.
    EXPECT_EQ(listed_ids().size(), 12u);
    EXPECT_EQ(ok("get_default_encode_preset_id"), nullptr);
    EXPECT_EQ(read_file(store_file()), damaged);

    // The first change moves the damaged file aside under a new name before a new store takes its
    // place, so its contents aren't lost.
    EXPECT_EQ(ok("set_default_encode_preset", {{"id", "4k-hdr"}}), nullptr);
    EXPECT_EQ(ok("get_default_encode_preset_id"), "4k-hdr");
    int kept = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store_file().parent_path())) {
        // The end of the name isn't fixed here, so copies are found by their prefix. There must be
        // exactly one, with the damaged bytes unchanged.
        if (entry.path().filename().string().starts_with("encode_presets.json.unreadable-")) {
            ++kept;
            EXPECT_EQ(read_file(entry.path()), damaged);
        }
    }
    EXPECT_EQ(kept, 1);
    EXPECT_NE(read_file(*log::diagnostics_log_path()).find("WARN  encode_presets.json could not be read ("),
              std::string::npos);
}

TEST_F(EncodePresetCommands, a_write_that_fails_is_reported_and_changes_nothing) {
    ok("save_encode_preset", {{"name", "Before"}});
    const std::string before = read_file(store_file());
    m_state.compress.lock()->preset_dirty = true;
    // Copied out of the state, because the lock ends with this statement.
    const std::optional<std::string> active = m_state.compress.lock()->active_preset_id;
    auto bundle = m_files / "bundle.json";
    // Written before the limit starts, since this file is itself longer than 16 bytes.
    write_file(bundle, R"({"presetFormatVersion":3,"presets":[{"name":"In","settings":{}}]})");
    {
        // Files may not grow past 16 bytes while it lives.
        test::FileSizeLimit limit(16);
        // The arguments are valid and the preset to delete exists, so the commands get as far as
        // writing and fail there, not at an earlier check.
        for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
                 {"save_encode_preset", {{"name", "After"}}},
                 {"delete_encode_preset", {{"id", "custom-before"}}},
                 {"set_default_encode_preset", {{"id", "4k-hdr"}}},
                 {"set_encode_preset_hidden", {{"id", "4k-hdr"}, {"hidden", true}}},
                 {"import_encode_presets", {{"path", bundle.string()}}},
             }) {
            // On Linux, error 27 is EFBIG, "File too large", which a write past the limit gives.
            EXPECT_NE(err(command, args).find("(os error 27)"), std::string::npos) << command;
            // The old store must still be whole after each failure, so it can't be cut short or
            // overwritten before the new content is complete.
            EXPECT_EQ(read_file(store_file()), before) << command;
        }
    }
    {
        auto compress = m_state.compress.lock();
        // A failed save must not make the preset active or clear the dirty flag, or the unsaved
        // settings would look saved.
        EXPECT_EQ(compress->active_preset_id, active);
        EXPECT_TRUE(compress->preset_dirty);
    }
    // Only the store itself may have this prefix: a failed write leaves no half-written or
    // set-aside file behind.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(store_file().parent_path())) {
        if (entry.path().filename().string().starts_with("encode_presets")) ++files;
    }
    EXPECT_EQ(files, 1u);
}

TEST_F(EncodePresetCommands, eight_clients_changing_the_store_at_once_lose_nothing) {
    constexpr int clients = 8;
    std::vector<std::future<bool>> runs;
    for (int c = 0; c < clients; ++c) {
        // The async policy gives each client its own thread; the default policy could put the work
        // off until get() and run the clients one after another. The loop variable c is captured
        // by value because it changes while the threads run.
        runs.push_back(std::async(std::launch::async, [this, c] {
            auto client = test::BridgeClient::connect({.port = m_server->port(), .token = m_server->token()});
            if (!client) return false;
            bool all_ok = true;
            for (int i = 0; i < 4; ++i) {
                const std::string name = "C" + std::to_string(c) + "-" + std::to_string(i);
                // Unlike &&, the &= operator still evaluates its right side after a failure, so
                // the remaining calls are made as well.
                all_ok &= (*client)->call("save_encode_preset", {{"name", name}}).ok.has_value();
                all_ok &=
                    (*client)->call("set_encode_preset_hidden", {{"id", "h-" + name}, {"hidden", true}}).ok.has_value();
            }
            return all_ok;
        }));
    }
    // get() waits for its client, so the store is read below only when all of them have finished.
    for (auto& run : runs) EXPECT_TRUE(run.get());
    auto store = encode::load_encode_preset_store(store_file());
    // 8 clients with 4 rounds each must leave 32 presets and 32 marks. If two commands read the
    // store at the same time and both wrote it back, the later write would drop the other's change
    // and a count would fall short.
    EXPECT_EQ(store.presets.size(), static_cast<std::size_t>(clients * 4));
    EXPECT_EQ(store.hidden_preset_ids.size(), static_cast<std::size_t>(clients * 4));
    // The 12 built-ins and 32 saved presets make 44 rows; the marks name ids without a preset and
    // add none.
    EXPECT_EQ(listed_ids().size(), static_cast<std::size_t>(12 + clients * 4));
}

}  // namespace
}  // namespace qb::commands
