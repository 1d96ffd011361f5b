// The Naming & Tracks preset commands through the bridge: the active preset
// and its file, the preset library in presets.json, preset files in and
// out, and what damaged files, failed writes, hostile imports and
// concurrent calls leave behind.

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/naming/app_preset.h"
#include "core/naming/preset_files.h"
#include "core/naming/preset_store.h"
#include "core/platform/data_dir.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/file_size_limit.h"
#include "tests/fixtures/picked_film.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::write_file;

// Expected values come from the serialiser and not from a literal, so a changed default moves
// every expectation built on it. The tests compare against the defaults; they don't pin down what
// each default is.
json default_preset_json() { return naming::serialize_app_preset(naming::default_app_preset()); }

// Overlays the given members on the defaults, each replaced whole:
// preset_with({{"remove_commentary", false}}) is the default preset with that one member changed.
// An empty object gives the plain defaults.
json preset_with(const json& changes) {
    json preset = default_preset_json();
    // Indexing a JSON object adds a key it lacks, so a misspelt member in a test becomes an extra
    // one and fails the comparison instead of being passed over.
    for (const auto& [key, value] : changes.items()) preset[key] = value;
    return preset;
}

// Finds files whose full name isn't known beforehand, such as a copy kept aside under a generated
// suffix. The order is that of the directory listing, which is unspecified, so callers check the
// count before they take an element.
std::vector<fs::path> data_files_starting(std::string_view prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With an error code the iterator of a folder that can't be opened equals the end, so a
    // missing data folder gives an empty list and no exception.
    for (const auto& entry : fs::directory_iterator(*platform::app_data_dir(), ec)) {
        if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    }
    return found;
}

// Runs each test against an empty data folder and talks to the application only through bridge
// calls, then reads the files behind them to see what was really stored. The ok and err helpers
// state which kind of answer is expected, and update and save build the argument objects of the
// two most used commands.
class PresetCommands : public test::CommandBridge {
protected:
    void SetUp() override {
        // Removed before the bridge starts, so files that an earlier or aborted test left can't be
        // taken for this test's own.
        fs::remove_all(*platform::app_data_dir());
        test::CommandBridge::SetUp();
    }
    void TearDown() override {
        // The bridge goes down first: anything it still writes while closing is then removed along
        // with the folder.
        test::CommandBridge::TearDown();
        fs::remove_all(*platform::app_data_dir());
    }

    // The path lookup gives an optional and is dereferenced unchecked; a test can't run at all
    // where no data folder can be determined.
    static fs::path presets_file() { return *naming::presets_file_path(); }
    static fs::path active_file() { return *naming::active_preset_file_path(); }
    // What active_preset.json holds, or null when it can't be read.
    static json active_file_preset() {
        // The text goes through the real reader and back through the serialiser, so the comparison
        // is between presets and not between bytes. A file that is missing or damaged gives null,
        // which equals no expected preset.
        auto file = naming::read_preset_file(read_file(active_file()));
        return file ? naming::serialize_app_preset(file->preset) : json(nullptr);
    }

    // Expects success but doesn't end the test on an error: the placeholder string it then returns
    // makes the caller's comparison fail too. A command that answers null still counts as a
    // success, because the optional holds a value.
    json ok(std::string_view command, const json& args = json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.err.value_or("");
        return answer.ok.value_or(json("<error>"));
    }
    // The reverse of ok: a call that succeeds is reported with its answer, and the placeholder
    // text returned matches none of the expected errors.
    std::string err(std::string_view command, const json& args = json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.err) << command << " answered " << answer.ok.value_or(json()).dump();
        return answer.err.value_or("<no error>");
    }
    // Wraps the changed members under "updates" and returns the whole preset as it stands after
    // the update, not just those members.
    json update(const json& updates) { return ok("update_active_preset", {{"updates", updates}}); }
    // Returns the stored entry, with the id made from the name. The preset may be partial; members
    // left out take their defaults.
    json save(std::string_view name, const json& preset) {
        return ok("save_preset", {{"name", name}, {"preset", preset}});
    }
    // Succeeds only after the full 200 ms of silence, and the client can't be used for further
    // calls after that, so it belongs at the very end of a test.
    bool no_destinations_event() {
        return !m_client->wait_event("session:destinations", std::chrono::milliseconds(200));
    }

    // Holds the files that are imported and exported, apart from the data folder that the fixture
    // deletes and the tests inspect.
    test::TempDir m_dir;
};

TEST_F(PresetCommands, the_active_preset_starts_as_the_defaults) {
    EXPECT_EQ(ok("get_active_preset"), default_preset_json());
}

TEST_F(PresetCommands, refused_updates_change_nothing_and_save_and_send_nothing) {
    // The arguments are those of the whole call, not just the updates, so that a missing "updates"
    // key can be a case as well.
    struct Case {
        json args;
        std::string error;
    };
    // Some cases pair a valid member with a bad one: "remove_commentary": false must not be taken
    // over when the template beside it is refused. Where two members are wrong, the keys of the
    // object are sorted, so "auto_container_title" comes before "tv_template" and the error speaks
    // of "yes" and not of 3.
    const Case cases[] = {
        {json::object(),
         "invalid args `updates` for command `update_active_preset`: command update_active_preset "
         "missing required key updates"},
        {{{"updates", nullptr}},
         "invalid args `updates` for command `update_active_preset`: invalid type: null, expected a map"},
        {{{"updates", json::array()}},
         "invalid args `updates` for command `update_active_preset`: invalid type: sequence, expected a map"},
        {{{"updates", {{"confidence_threshold", "0.6"}}}}, "invalid type: string \"0.6\", expected f64"},
        {{{"updates", {{"remove_commentary", nullptr}}}}, "invalid type: null, expected a boolean"},
        {{{"updates", {{"naming_preset", 2}}}}, "invalid type: integer `2`, expected a string"},
        {{{"updates", {{"remove_duplicate_subtitles", 0.5}}}},
         "invalid type: floating point `0.5`, expected a boolean"},
        {{{"updates", {{"tv_template", 3}, {"auto_container_title", "yes"}, {"remove_commentary", false}}}},
         "invalid type: string \"yes\", expected a boolean"},
        // A template whose braces don't pair up would put the stray brace
        // in every name; a word in braces that is no token is fine.
        {{{"updates", {{"movie_template", "{title} ({year}) {foo"}}}},
         "The movie filename template can't be saved: it has a \"{\" that is never closed."},
        {{{"updates", {{"remove_commentary", false}, {"tv_template", "{title} - se} - {episode_title}"}}}},
         "The TV episode filename template can't be saved: it has a \"}\" with no \"{\" before it."},
        {{{"updates", {{"movie_folder_template", "{title {year}}"}}}},
         "The movie folder template can't be saved: it has a \"{\" inside another \"{\"."},
        {{{"updates", {{"tv_folder_template", "{title} ({year})/Season {season"}}}},
         "The TV show folder template can't be saved: it has a \"{\" that is never closed."},
    };
    // The state isn't reset between cases. A member that slipped through in one of them would stay
    // and show in the single check of the preset after the loop.
    for (const auto& c : cases) {
        EXPECT_EQ(err("update_active_preset", c.args), c.error) << c.args.dump();
    }
    // Nor does applying a preset that is not stored.
    save("Stored", {{"naming_preset", "jellyfin"}});
    // The preset just saved has the id "custom-stored". The second id differs from it in one
    // capital letter and is still unknown, so ids are matched by exact case.
    EXPECT_EQ(err("apply_preset", {{"id", "custom-none"}}), "no preset with id custom-none");
    EXPECT_EQ(err("apply_preset", {{"id", "Custom-stored"}}), "no preset with id Custom-stored");
    EXPECT_EQ(ok("get_active_preset"), default_preset_json());
    // Saving "Stored" wrote the library file, which is a different one. The active preset's file
    // must not exist, since no accepted change came before this point.
    EXPECT_FALSE(fs::exists(active_file()));
    // Last: a wait that times out ends the client's connection.
    EXPECT_TRUE(no_destinations_event());
}

TEST_F(PresetCommands, accepted_updates_change_the_preset_its_file_and_the_destinations_they_move) {
    // With the library switched on, the destination of a film depends on the folder template of
    // the active preset, so a change of layout shows up as a moved destination.
    m_state.settings.update([](settings::Settings& s) {
        s.organise_into_library = true;
        s.movies_library_folder = "/lib/Movies";
    });
    // The session entries are put in directly and there is no such file on disk: destinations are
    // worked out from the proposal alone. The picked film is the one that gives "Heat (1995)" in
    // the paths below.
    session::SessionFile heat;
    heat.rename = test::picked_film();
    heat.rename.original_filename = "heat.mkv";
    m_state.files.lock()->emplace("/films/heat.mkv", heat);
    m_state.files.lock()->emplace("/films/queued.mkv", session::SessionFile{});
    // This file has a job in the queue, and no step expects an event that names it.
    m_state.queue.lock()->jobs["/films/queued.mkv"] = write::WriteRequest{};

    // The steps build on each other. "updates" is what one call sends, while "changes" has to
    // repeat what all earlier steps left behind.
    struct Step {
        json updates;
        json changes;  // the preset after the step, against the defaults
        // The destination sent, none when it stays where it was.
        std::optional<std::string> destination;
    };
    // The third step sends an integer for a decimal number, which is accepted, and an unknown
    // member, which is dropped. "Plex" with a capital is no built-in layout, so the preset's own
    // "Films/{title}" applies and the film moves. The lower-case name brings the built-in layout
    // back; being the default value, it doesn't appear among the changes.
    const Step steps[] = {
        {json::object(), json::object(), std::nullopt},
        {{{"remove_commentary", false}}, {{"remove_commentary", false}}, std::nullopt},
        {{{"confidence_threshold", 1}, {"colour", "red"}},
         {{"remove_commentary", false}, {"confidence_threshold", 1.0}},
         std::nullopt},
        // The preset's own folder template counts only once no built-in layout is chosen.
        {{{"movie_folder_template", "Films/{title}"}},
         {{"remove_commentary", false}, {"confidence_threshold", 1.0}, {"movie_folder_template", "Films/{title}"}},
         std::nullopt},
        {{{"naming_preset", "Plex"}},
         {{"remove_commentary", false},
          {"confidence_threshold", 1.0},
          {"movie_folder_template", "Films/{title}"},
          {"naming_preset", "Plex"}},
         "/lib/Movies/Films/Heat/Heat (1995).mkv"},
        {{{"naming_preset", "plex"}},
         {{"remove_commentary", false}, {"confidence_threshold", 1.0}, {"movie_folder_template", "Films/{title}"}},
         "/lib/Movies/Heat (1995)/Heat (1995).mkv"},
    };
    for (const auto& step : steps) {
        const json expected = preset_with(step.changes);
        EXPECT_EQ(update(step.updates), expected) << step.updates.dump();
        EXPECT_EQ(ok("get_active_preset"), expected);
        EXPECT_EQ(active_file_preset(), expected);
        // An accepted update sends this event even when nothing moves, with an empty list. Each
        // step must take its own event, or the next step would compare against an old one.
        auto event = m_client->wait_event("session:destinations");
        ASSERT_TRUE(event) << step.updates.dump();
        // The explicit array calls matter: an empty list has to be an array and not null, and a
        // single moved file still has to be a list of one.
        const json sent = step.destination ? json::array({{{"path", "/films/heat.mkv"},
                                                           {"destination_path", *step.destination},
                                                           {"library_note", nullptr}}})
                                           : json::array();
        EXPECT_EQ(*event, sent) << step.updates.dump();
    }
    // Searched in the raw text, because reading the file as a preset could drop an unknown member
    // and hide that it had been written.
    EXPECT_EQ(read_file(active_file()).find("colour"), std::string::npos);
}

TEST_F(PresetCommands, an_active_preset_that_cannot_be_saved_stays_active_and_is_logged) {
    // The fixture removed the data folder, and its parent may be missing as well; without it the
    // blocking file couldn't be created.
    fs::create_directories(platform::app_data_dir()->parent_path());
    write_file(*platform::app_data_dir(), "a file where the data folder should be");
    const json expected = preset_with({{"remove_commentary", false}});
    // A failed save isn't an error of the command: the change holds in memory and is answered as
    // usual, and the event that follows is sent too.
    EXPECT_EQ(update({{"remove_commentary", false}}), expected);
    EXPECT_EQ(ok("get_active_preset"), expected);
    EXPECT_EQ(m_client->wait_event("session:destinations"), json::array());
    // The blocking file has to go first, since a folder can't be created over a file of the same
    // name.
    fs::remove(*platform::app_data_dir());
    // The log can't be written where the folder is blocked: fail the save
    // once more with the folder in place, by a size limit that lets the log
    // line through but not the preset file.
    fs::create_directories(*platform::app_data_dir());
    {
        test::FileSizeLimit limit(300);
        // An empty update changes no member but still writes the preset, which is enough to make
        // the save fail once more.
        EXPECT_EQ(update(json::object()), expected);
    }
    const std::string log = read_file(*log::diagnostics_log_path());
    EXPECT_NE(log.find("WARN  could not save the Naming & Tracks settings: File too large (os error 27)"),
              std::string::npos)
        << log;
}

TEST_F(PresetCommands, presets_are_saved_listed_made_default_applied_and_deleted) {
    EXPECT_EQ(ok("list_presets"), json::array());

    // The built-in layout that the first preset names is the default one, so its expected content
    // is the unchanged defaults.
    const json plex = default_preset_json();
    const json jellyfin = preset_with({{"naming_preset", "jellyfin"}, {"remove_other_languages", false}});
    const json custom = preset_with(
        {{"naming_preset", "custom"}, {"tv_template", "{title} S{season}E{episode}"}, {"confidence_threshold", 0.8}});
    // Builds the form in which a stored preset is answered, both by the save itself and in the
    // list.
    auto entry = [](std::string id, std::string name, bool is_default, const json& preset) {
        return json{{"id", id}, {"is_default", is_default}, {"name", name}, {"preset", preset}};
    };
    // An empty object is a complete argument: the stored preset holds every member with its
    // default.
    EXPECT_EQ(save("Plex", json::object()), entry("custom-plex", "Plex", false, plex));
    // The name is kept as typed, blanks and exclamation mark included, while the id is made from
    // it: "  Jelly Fin!" becomes "jelly-fin" behind the "custom-" prefix. Names that give the same
    // id therefore mean the same preset.
    EXPECT_EQ(save("  Jelly Fin!", {{"naming_preset", "jellyfin"}, {"remove_other_languages", false}}),
              entry("custom-jelly-fin", "  Jelly Fin!", false, jellyfin));
    EXPECT_EQ(save("Mine", custom), entry("custom-mine", "Mine", false, custom));
    EXPECT_EQ(ok("list_presets"), json::array({entry("custom-plex", "Plex", false, plex),
                                               entry("custom-jelly-fin", "  Jelly Fin!", false, jellyfin),
                                               entry("custom-mine", "Mine", false, custom)}));

    // An unknown id is refused here and by the apply command, whereas deleting one merely answers
    // false.
    EXPECT_EQ(err("set_default_preset", {{"id", "custom-none"}}), "no preset with id custom-none");
    EXPECT_EQ(ok("set_default_preset", {{"id", "custom-jelly-fin"}}), json(nullptr));
    // Still at index 1: choosing a default marks the entry without moving it.
    EXPECT_EQ(ok("list_presets")[1]["is_default"], true);
    // Saving over the default keeps it the default, at the end of the list.
    EXPECT_EQ(save("jelly-fin", jellyfin), entry("custom-jelly-fin", "jelly-fin", true, jellyfin));
    EXPECT_EQ(ok("list_presets")[2]["id"], "custom-jelly-fin");

    EXPECT_EQ(err("apply_preset", {{"id", "custom-none"}}), "no preset with id custom-none");
    EXPECT_EQ(ok("apply_preset", {{"id", "custom-mine"}}), json(nullptr));
    // No file is in the session, so the event sent on applying carries an empty list. Taking it
    // here also shows that applying sends one even then.
    EXPECT_EQ(m_client->wait_event("session:destinations"), json::array());
    EXPECT_EQ(ok("get_active_preset"), custom);
    EXPECT_EQ(active_file_preset(), custom);
    // The active preset is a copy: changing it leaves the stored one alone,
    // and deleting the stored one leaves the active one.
    update({{"tv_template", "{title}"}});
    // Index 1 is now "Mine": saving over the default moved that entry behind it.
    EXPECT_EQ(ok("list_presets")[1]["preset"], custom);

    EXPECT_EQ(ok("delete_preset", {{"id", "custom-none"}}), false);
    EXPECT_EQ(ok("delete_preset", {{"id", "custom-jelly-fin"}}), true);
    EXPECT_EQ(ok("delete_preset", {{"id", "custom-mine"}}), true);
    EXPECT_EQ(ok("list_presets"), json::array({entry("custom-plex", "Plex", false, plex)}));
    // The deleted entry was the default. The mark goes with it and doesn't pass to another preset.
    EXPECT_EQ(naming::stored_default_preset_id(), std::nullopt);
    EXPECT_EQ(ok("get_active_preset")["tv_template"], "{title}");
}

TEST_F(PresetCommands, applying_a_preset_sends_the_destinations_of_the_new_layout) {
    m_state.settings.update([](settings::Settings& s) {
        s.organise_into_library = true;
        s.movies_library_folder = "/lib/Movies";
    });
    session::SessionFile heat;
    heat.rename = test::picked_film();
    heat.rename.original_filename = "heat.mkv";
    m_state.files.lock()->emplace("/films/heat.mkv", heat);
    // A partial preset: the folder template is given, and the file name comes from the default
    // template. This is why the folder below has square brackets around the year and the file name
    // has round ones.
    save("Films", {{"naming_preset", "custom"}, {"movie_folder_template", "Films/{title} [{year}]"}});
    EXPECT_EQ(ok("apply_preset", {{"id", "custom-films"}}), json(nullptr));
    EXPECT_EQ(m_client->wait_event("session:destinations"),
              json::array({{{"path", "/films/heat.mkv"},
                            {"destination_path", "/lib/Movies/Films/Heat [1995]/Heat (1995).mkv"},
                            {"library_note", nullptr}}}));
}

TEST_F(PresetCommands, refused_save_arguments_store_nothing) {
    struct Case {
        json args;
        std::string error;
    };
    // A missing key and a null are told apart: the first is reported as a missing key, the second
    // as a value of the wrong type. A wrong member inside the preset is reported under the
    // argument "preset".
    const Case cases[] = {
        {{{"preset", json::object()}},
         "invalid args `name` for command `save_preset`: command save_preset missing required key name"},
        {{{"name", "A"}},
         "invalid args `preset` for command `save_preset`: command save_preset missing required key preset"},
        {{{"name", 1}, {"preset", json::object()}},
         "invalid args `name` for command `save_preset`: invalid type: integer `1`, expected a string"},
        {{{"name", "A"}, {"preset", nullptr}},
         "invalid args `preset` for command `save_preset`: invalid type: null, expected struct AppPreset"},
        {{{"name", "A"}, {"preset", {{"remove_commentary", "no"}}}},
         "invalid args `preset` for command `save_preset`: invalid type: string \"no\", expected a boolean"},
    };
    for (const auto& c : cases) EXPECT_EQ(err("save_preset", c.args), c.error) << c.args.dump();
    // The fixture starts without a data folder, so the mere existence of the library file would
    // mean that a refused call had written it.
    EXPECT_FALSE(fs::exists(presets_file()));
}

TEST_F(PresetCommands, an_exported_preset_imports_back_equal_and_keeps_its_default) {
    // The template holds an em dash as UTF-8 bytes, so the round trip also covers text outside
    // ASCII.
    const json custom = preset_with({{"naming_preset", "custom"}, {"movie_template", "{title} \xE2\x80\x94 {year}"}});
    save("Night Owl", custom);
    ok("set_default_preset", {{"id", "custom-night-owl"}});
    const fs::path out = m_dir / "night.qbpreset";
    EXPECT_EQ(err("export_preset", {{"id", "custom-none"}, {"path", out.string()}}), "no preset with id custom-none");
    EXPECT_EQ(ok("export_preset", {{"id", "custom-night-owl"}, {"path", out.string()}}), json(nullptr));
    auto file = naming::read_preset_file(read_file(out));
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->name, "Night Owl");
    EXPECT_EQ(naming::serialize_app_preset(file->preset), custom);

    // Exporting again replaces the file whole.
    write_file(out, std::string(5000, 'x'));
    ok("export_preset", {{"id", "custom-night-owl"}, {"path", out.string()}});
    EXPECT_EQ(read_file(out), naming::write_preset_file(*file));

    // Deletes the default and then saves a plain preset under the same name, so that the import
    // below meets an entry that has the same id but a different content.
    ok("delete_preset", {{"id", "custom-night-owl"}});
    EXPECT_EQ(err("set_default_preset", {{"id", "custom-night-owl"}}), "no preset with id custom-night-owl");
    EXPECT_EQ(ok("list_presets"), json::array());
    save("Night Owl", json::object());
    ok("set_default_preset", {{"id", "custom-night-owl"}});
    // The id comes from the name inside the file. The import replaces the entry of that id whole
    // and keeps its default mark, which leaves one preset in the list and not two.
    EXPECT_EQ(ok("import_preset", {{"path", out.string()}}),
              (json{{"id", "custom-night-owl"}, {"is_default", true}, {"name", "Night Owl"}, {"preset", custom}}));
    EXPECT_EQ(ok("list_presets").size(), 1u);
}

TEST_F(PresetCommands, an_export_into_a_missing_folder_fails_and_creates_nothing) {
    save("A", json::object());
    // Both the folder and the file are missing. The error is the system's own, and the folder
    // isn't created as a side effect.
    const fs::path out = m_dir / "missing" / "a.json";
    EXPECT_EQ(err("export_preset", {{"id", "custom-a"}, {"path", out.string()}}),
              "No such file or directory (os error 2)");
    EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

TEST_F(PresetCommands, an_import_without_a_usable_name_takes_the_file_name_without_its_extension) {
    // The escapes are inside raw strings, so the JSON reader decodes them: the third name is a
    // blank, a tab and an ideographic space, which counts as no name. " Late " has visible text
    // and is kept with its blanks.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"presetFormatVersion": 1, "preset": {}})", "Evening.v2"},
        {R"({"presetFormatVersion": 1, "name": null, "preset": {}})", "Evening.v2"},
        {R"({"presetFormatVersion": 1, "name": " \t\u3000", "preset": {}})", "Evening.v2"},
        {R"({"presetFormatVersion": 1, "name": " Late ", "preset": {}})", " Late "},
    };
    // Only the last extension is cut off: "Evening.v2.json" gives "Evening.v2" and not "Evening".
    const fs::path path = m_dir / "Evening.v2.json";
    for (const auto& [text, name] : cases) {
        write_file(path, text);
        auto answer = ok("import_preset", {{"path", path.string()}});
        EXPECT_EQ(answer["name"], name) << text;
        EXPECT_EQ(answer["preset"], default_preset_json());
    }
    write_file(m_dir / ".hidden", R"({"presetFormatVersion": 1, "preset": {}})");
    // A leading dot belongs to the name, and the id shows it as a dash.
    auto hidden = ok("import_preset", {{"path", (m_dir / ".hidden").string()}});
    EXPECT_EQ(hidden["name"], ".hidden");
    EXPECT_EQ(hidden["id"], "custom--hidden");
}

TEST_F(PresetCommands, hostile_imports_are_refused_with_a_clear_error_and_change_nothing) {
    // Gives the library file some content, so that an import that replaced or emptied it would be
    // seen in the byte comparison.
    save("Keep", json::object());
    const std::string before = read_file(presets_file());
    // These 27 characters open most of the cases, and the columns in the expected errors count
    // them.
    const std::string v1 = R"({"presetFormatVersion": 1, )";
    struct Case {
        const char* what;
        std::string bytes;
        std::string error;  // after "could not read <path>: " when `unreadable`, else whole
        // Set for files that fail before they are parsed, because of their size or encoding; those
        // errors name the path.
        bool unreadable = false;
    };
    // The columns can be worked out. In the nested case 27 + 19 = 46 characters come before the
    // first bracket, so column 174 is the 128th bracket, one level too many with the outer object
    // counted. In the duplicate case column 85 is the end of the second key: equal values don't
    // excuse a repeated key. The padded file holds 2 << 20 = 2097152 letters, twice the limit.
    const Case cases[] = {
        {"not JSON", "Night = dark", "not a valid QuillBarrow preset file: expected value at line 1 column 1"},
        {"empty", "", "not a valid QuillBarrow preset file: EOF while parsing a value at line 1 column 0"},
        {"nested too deep", v1 + R"("preset": {}, "x": )" + std::string(200, '[') + std::string(200, ']') + "}",
         "not a valid QuillBarrow preset file: recursion limit exceeded at line 1 column 174"},
        {"huge", v1 + R"("preset": {}, "pad": ")" + std::string(2 << 20, 'a') + "\"}", "larger than 1048576 bytes",
         true},
        {"duplicate keys", v1 + R"("preset": {"remove_commentary": false, "remove_commentary": false}})",
         "not a valid QuillBarrow preset file: duplicate field `remove_commentary` at line 1 column 85"},
        {"duplicate top keys", v1 + R"("presetFormatVersion": 1, "preset": {}})",
         "not a valid QuillBarrow preset file: duplicate field `presetFormatVersion` at line 1 column 48"},
        {"not UTF-8", v1 + "\"name\": \"\xFF\", \"preset\": {}}", "stream did not contain valid UTF-8", true},
        {"newer version", R"({"presetFormatVersion": 2, "preset": {}})",
         "this preset was exported by a newer version of QuillBarrow (format v2, this app understands up to v1) "
         "\xE2\x80\x94 update the app to import it"},
        {"a member of the wrong type", v1 + R"("preset": {"naming_preset": ["plex"]}})",
         "not a valid QuillBarrow preset file: invalid type: sequence, expected a string at line 1 column 63"},
        {"no preset", R"({"presetFormatVersion": 1, "name": "x"})",
         "not a valid QuillBarrow preset file: missing field `preset` at line 1 column 39"},
    };
    const fs::path path = m_dir / "hostile.json";
    for (const auto& c : cases) {
        write_file(path, c.bytes);
        const std::string expected = c.unreadable ? "could not read " + path.string() + ": " + c.error : c.error;
        EXPECT_EQ(err("import_preset", {{"path", path.string()}}), expected) << c.what;
        // Compared after every case and not once at the end, so that a failure names the input
        // that changed the library.
        EXPECT_EQ(read_file(presets_file()), before) << c.what;
    }
    EXPECT_EQ(err("import_preset", {{"path", (m_dir / "none.json").string()}}),
              "could not read " + (m_dir / "none.json").string() + ": No such file or directory (os error 2)");
    // A folder can be opened but not read as a file, so it has its own message in place of a
    // system error.
    EXPECT_EQ(err("import_preset", {{"path", m_dir.path().string()}}),
              "could not read " + m_dir.path().string() + ": not a regular file");
    EXPECT_EQ(read_file(presets_file()), before);
}

TEST_F(PresetCommands, unknown_members_of_an_imported_file_are_dropped_not_stored) {
    const fs::path path = m_dir / "extra.json";
    // There is an unknown member on each level, one beside "preset" and one within it. Both have
    // to go, while the known member next to them is taken over.
    write_file(path, R"({"comment": "from a friend", "presetFormatVersion": 1, "name": "Extra",
                         "preset": {"script": "rm -rf /", "remove_commentary": false}})");
    auto answer = ok("import_preset", {{"path", path.string()}});
    EXPECT_EQ(answer["preset"], preset_with({{"remove_commentary", false}}));
    // The answer alone would not prove it: the text of the library file is searched as well.
    const std::string stored = read_file(presets_file());
    EXPECT_EQ(stored.find("script"), std::string::npos);
    EXPECT_EQ(stored.find("from a friend"), std::string::npos);
}

TEST_F(PresetCommands, a_damaged_presets_file_is_kept_aside_when_a_preset_is_saved) {
    write_file(presets_file(), "{\"presets\": [truncated");
    // Reading damaged text gives an empty list and no error. Neither listing nor a delete that
    // finds nothing touches the file; it is set aside only when a save has something to write.
    EXPECT_EQ(ok("list_presets"), json::array());
    EXPECT_EQ(ok("delete_preset", {{"id", "custom-a"}}), false);
    EXPECT_EQ(read_file(presets_file()), "{\"presets\": [truncated");
    save("A", json::object());
    EXPECT_EQ(ok("list_presets").size(), 1u);
    // The suffix is generated, hence the search by prefix. The count is asserted before the first
    // element is used.
    const auto kept = data_files_starting("presets.json.unreadable-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), "{\"presets\": [truncated");
    const std::string log = read_file(*log::diagnostics_log_path());
    // The reason is taken from the reader itself, so this checks that the log passes it on and not
    // how it is worded.
    const std::string why = naming::read_preset_store_text("{\"presets\": [truncated").error();
    EXPECT_NE(log.find("WARN  presets.json could not be read (" + why + ") \xE2\x80\x94 kept as " +
                       kept[0].filename().string()),
              std::string::npos)
        << log;
}

TEST_F(PresetCommands, failed_writes_answer_an_error_and_leave_the_old_file_whole) {
    save("A", json::object());
    // The second preset keeps the library large: even with "custom-a" deleted, the file to be
    // written is well over the 64 bytes allowed below.
    save("C", json::object());
    ok("set_default_preset", {{"id", "custom-a"}});
    const std::string before = read_file(presets_file());
    const fs::path out = m_dir / "a.json";
    const fs::path in = m_dir / "b.json";
    // Written before the limit applies, since the file to import is itself longer than 64 bytes.
    write_file(in, R"({"presetFormatVersion": 1, "name": "B", "preset": {}})");
    {
        test::FileSizeLimit limit(64);
        EXPECT_EQ(err("save_preset", {{"name", "B"}, {"preset", json::object()}}), "File too large (os error 27)");
        EXPECT_EQ(err("import_preset", {{"path", in.string()}}), "File too large (os error 27)");
        EXPECT_EQ(err("delete_preset", {{"id", "custom-a"}}), "File too large (os error 27)");
        // This preset is already the default, yet the command still writes the library and so
        // meets the same error.
        EXPECT_EQ(err("set_default_preset", {{"id", "custom-a"}}), "File too large (os error 27)");
        EXPECT_EQ(err("export_preset", {{"id", "custom-a"}, {"path", out.string()}}), "File too large (os error 27)");
    }
    EXPECT_EQ(read_file(presets_file()), before);
    EXPECT_FALSE(fs::exists(out));
    // The final dot leaves out presets.json itself, so a match would be a leftover of a failed
    // write or a copy set aside without cause.
    EXPECT_TRUE(data_files_starting("presets.json.").empty());
    EXPECT_EQ(ok("list_presets").size(), 2u);
}

TEST_F(PresetCommands, concurrent_saves_and_deletes_leave_a_valid_file_with_exactly_the_survivors) {
    constexpr int count = 16;
    // Stored one after the other, so all sixteen exist before the concurrent part begins.
    for (int i = 0; i < count; ++i) save("old " + std::to_string(i), json::object());
    // Every save of a new preset and every delete of an even old one are in
    // flight at once on the dispatcher's threads.
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < count; ++i) {
        // The call is sent without waiting for its answer. Together with the eight deletes 24
        // calls are under way, and each one reads and rewrites the same file; a lost update would
        // drop a preset or bring a deleted one back.
        ids.push_back(m_client->send_call(
            "save_preset", {{"name", "new " + std::to_string(i)}, {"preset", {{"tv_template", std::to_string(i)}}}}));
        if (i % 2 == 0)
            ids.push_back(m_client->send_call("delete_preset", {{"id", "custom-old-" + std::to_string(i)}}));
    }
    // Answers are fetched by call id, so the order in which the commands finish doesn't matter.
    for (auto id : ids) {
        auto answer = m_client->wait_answer(id);
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
    }
    auto store = naming::read_preset_store_text(read_file(presets_file()));
    ASSERT_TRUE(store) << store.error();
    std::set<std::string> expected;
    // All sixteen new presets and the eight odd old ones remain, 24 in total.
    for (int i = 0; i < count; ++i) {
        expected.insert("custom-new-" + std::to_string(i));
        if (i % 2 == 1) expected.insert("custom-old-" + std::to_string(i));
    }
    std::set<std::string> stored;
    for (const auto& entry : store->presets) stored.insert(entry.id);
    // A set hides duplicates, so the number of stored entries is compared as well.
    EXPECT_EQ(store->presets.size(), expected.size());
    EXPECT_EQ(stored, expected);
}

TEST_F(PresetCommands, the_active_preset_and_the_library_survive_a_restart) {
    save("Kept", {{"naming_preset", "jellyfin"}});
    ok("set_default_preset", {{"id", "custom-kept"}});
    // With no active_preset.json the stored default is what starts.
    test::MemoryStore credentials;
    // Builds a second state from the same data folder, as a start of the application would. No
    // update has been made yet, so the active preset has no file of its own.
    EXPECT_EQ(naming::serialize_app_preset(state::build_app_state(credentials)->active_preset.snapshot()),
              preset_with({{"naming_preset", "jellyfin"}}));
    update({{"prefer_sdh_over_full", true}});
    // The update went to the running state, which had started with the defaults before "Kept" was
    // stored. The file it wrote therefore holds the defaults with one change, and on the next
    // start it wins over the stored default.
    EXPECT_EQ(naming::serialize_app_preset(state::build_app_state(credentials)->active_preset.snapshot()),
              preset_with({{"prefer_sdh_over_full", true}}));
    EXPECT_EQ(ok("list_presets")[0]["id"], "custom-kept");
}

}  // namespace
}  // namespace qb::commands
