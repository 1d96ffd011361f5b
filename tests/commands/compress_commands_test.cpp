// The Compress stage's settings commands through the bridge: the state view,
// batch and per-file updates and the effective settings they give, presets
// applied and reverted to, overrides reset, the compress switch, and the
// queue lock of a file with a job in the queue.

#include <gtest/gtest.h>

#include "core/encode/encode_preset_store.h"
#include "core/encode/encode_settings_writer.h"
#include "core/encode/preset_catalogue.h"
#include "core/platform/data_dir.h"
#include "core/session/session_file.h"
#include "core/support/json_describe.h"
#include "tests/commands/command_bridge.h"

namespace qb::commands {
namespace {

using nlohmann::json;

// The tests compare this text word for word with the refusal of the update, reset and switch
// commands, so rewording it in the application means changing it here too.
constexpr std::string_view queue_lock_text =
    "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.";

// Commands go in through call(), and the tests check the reply, m_state or both. gtest builds a
// new fixture object for each test, but files on disk outlive it, so SetUp and TearDown both clear
// the data directory.
class CompressCommands : public test::CommandBridge {
protected:
    void SetUp() override {
        // The whole directory goes before the bridge is set up, so presets or a default left by an
        // interrupted run can't change what a test sees. A directory that doesn't exist is no
        // error for remove_all.
        std::filesystem::remove_all(*platform::app_data_dir());
        test::CommandBridge::SetUp();
        *m_state.compress.lock() = state::initial_compress_state();
        // The files the tests name, as a scan leaves them.
        auto files = m_state.files.lock();
        // Nothing exists on disk at these paths; an entry under the path is enough for a file to
        // count as known. The tests that use /v/unscanned.mkv rely on it not being listed here.
        for (const char* path : {"/v/a.mkv", "/v/b.mkv", "/v/c.mkv", "/v/q.mkv", "/v/remux.mkv"})
            files->emplace(path, session::placeholder_session_file(path));
    }
    void TearDown() override {
        // The reverse of the order in SetUp: the bridge is down before its directory is removed
        // from under it.
        test::CommandBridge::TearDown();
        std::filesystem::remove_all(*platform::app_data_dir());
    }

    // A failed command marks the test as failed but doesn't stop it, and gives JSON null. Null is
    // also the proper answer of commands such as reset_compress_override, so the EXPECT here is
    // what tells the two apart.
    json ok(std::string_view command, const json& args = json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.err.value_or("");
        return answer.ok.value_or(json());
    }
    // The counterpart of ok: an answer where a refusal was due fails the test, prints that answer
    // and gives an empty string.
    std::string err(std::string_view command, const json& args = json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.err) << command << " answered " << answer.ok.value_or(json()).dump();
        return answer.err.value_or("");
    }
    // Asks the command instead of working the settings out from m_state, so the order of job,
    // override and batch is decided by the code under test. The path needs an entry in
    // m_state.files.
    json effective(const std::string& path) { return ok("get_compress_effective_settings", {{"path", path}}); }
    // Returned by value, so a test can keep one as "before" and compare it after later commands.
    // No lock is held once this returns.
    state::CompressState compress() { return m_state.compress.snapshot(); }
    // Puts a job straight into the queue without a queue command. A value gives the settings
    // frozen for an encode; nullopt makes a remux job, which locks the file as well but freezes
    // nothing.
    void queue(const std::string& path, std::optional<encode::EncodeSettings> settings) {
        m_state.queue.lock()->jobs[path].settings = std::move(settings);
    }

    // Expected settings pass through the same writer as stored ones, so a comparison with a reply
    // is JSON against JSON and covers whatever fields the writer gives.
    static json value_of(const encode::EncodeSettings& settings) { return encode::encode_settings_to_value(settings); }
    static json balanced() { return value_of(encode::balanced_1080p_settings()); }
};

// The first reply is compared whole, so a member added to the view fails here until it is listed.
// The test holds only where amf, nvenc and qsv are reported as absent.
TEST_F(CompressCommands, the_state_view_names_the_active_preset_the_default_and_the_encoders_of_this_machine) {
    json view = ok("get_compress_state");
    EXPECT_EQ(view, (json{{"batch_settings", balanced()},
                          {"active_preset_id", "1080p-balanced"},
                          {"preset_name", "1080p Balanced"},
                          {"preset_dirty", false},
                          {"default_preset_id", "1080p-balanced"},
                          {"encoder_capabilities",
                           {{"amf", false},
                            {"copy", true},
                            {"nvenc", false},
                            {"qsv", false},
                            {"svtav1", true},
                            {"x264", true},
                            {"x265", true}}}}));

    // A saved preset made active and then deleted: its id stays, its name is
    // gone; a stored default shows as the default id.
    ASSERT_TRUE(ok("save_encode_preset", {{"name", "Film Night"}}).is_object());
    // The id comes from the name: "Film Night" became "custom-film-night". Saving has already made
    // the preset active, and this makes it the default too.
    ok("set_default_encode_preset", {{"id", "custom-film-night"}});
    view = ok("get_compress_state");
    EXPECT_EQ(view["active_preset_id"], "custom-film-night");
    EXPECT_EQ(view["preset_name"], "Film Night");
    EXPECT_EQ(view["default_preset_id"], "custom-film-night");
    // Deleting doesn't touch the active id, so the batch settings still say where they came from.
    // The default is different: with its preset gone, the view goes back to the built-in id.
    EXPECT_EQ(ok("delete_encode_preset", {{"id", "custom-film-night"}}), true);
    view = ok("get_compress_state");
    EXPECT_EQ(view["active_preset_id"], "custom-film-night");
    EXPECT_EQ(view["preset_name"], "—");
    EXPECT_EQ(view["default_preset_id"], "1080p-balanced");
}

TEST_F(CompressCommands, a_batch_update_changes_the_batch_settings_and_marks_the_preset_edited) {
    // In file scope this path would be refused with queue_lock_text, so a successful reply shows
    // that batch scope doesn't look at the queue.
    queue("/v/queued.mkv", std::nullopt);
    // The path is ignored and the queue is not asked.
    json reply = ok("update_compress_settings",
                    {{"scope", "batch"}, {"path", "/v/queued.mkv"}, {"updates", {{"quality", 21.0}}}});
    // Starts from the initial settings and changes one field, which proves that an update leaves
    // the fields it doesn't name as they were.
    auto expected = encode::balanced_1080p_settings();
    expected.quality = 21.0;
    EXPECT_EQ(reply, (json{{"batch_settings", value_of(expected)}, {"preset_dirty", true}}));
    EXPECT_EQ(compress().batch_settings, expected);
    EXPECT_TRUE(compress().overrides.empty());

    // A scope the page never sends is refused, not taken for the batch.
    m_state.compress.lock()->preset_dirty = false;
    // The match is exact: "File" and "Batch" fail on their capital alone. The flag was set back to
    // false just before, so an update wrongly taken for the batch would show in preset_dirty as
    // well as in the quality.
    for (const char* scope : {"File", "", "files", "Batch"}) {
        EXPECT_EQ(
            err("update_compress_settings", {{"scope", scope}, {"path", "/v/a.mkv"}, {"updates", {{"quality", 30.0}}}}),
            "invalid args `scope` for command `update_compress_settings`: invalid value: string " +
                support::quote_for_message(scope) + ", expected one of \"batch\", \"file\"");
        EXPECT_EQ(compress().batch_settings, expected) << scope;
        EXPECT_TRUE(compress().overrides.empty()) << scope;
        EXPECT_FALSE(compress().preset_dirty) << scope;
    }

    // Nothing to change still counts as an edit; per-track choices never
    // reach the batch.
    m_state.compress.lock()->preset_dirty = false;
    // Holds the quality of 21.0 from the first update, which neither of the next two updates may
    // change.
    const auto before = compress().batch_settings;
    // The flag is cleared on each round so that each update has to set it by itself. The second
    // update names only per-track choices; they are dropped, and the batch settings come back
    // equal to those before.
    for (const json& updates : {json::object(), json{{"audio_track_overrides", {{"1", {{"encoder", "aac"}}}}}}}) {
        m_state.compress.lock()->preset_dirty = false;
        json reply = ok("update_compress_settings", {{"scope", "batch"}, {"updates", updates}});
        EXPECT_EQ(reply, (json{{"batch_settings", value_of(before)}, {"preset_dirty", true}})) << updates.dump();
        EXPECT_EQ(compress().batch_settings, before);
    }
    // A whole field replaced: one layout named, the others take their defaults.
    ok("update_compress_settings",
       {{"scope", "batch"}, {"updates", {{"audio_preferences", {{"mono", {{"encoder", "aac"}, {"bitrate", "64"}}}}}}}});
    // The update left out the channels of the mono choice, and the reader filled in "keep".
    EXPECT_EQ(compress().batch_settings.audio_preferences.mono, encode::new_audio_choice("aac", "keep", "64"));
    EXPECT_EQ(compress().batch_settings.audio_preferences.stereo, encode::default_audio_preferences().stereo);
}

// Batch updates are read as settings before they are stored, unlike file updates, which store a
// bad value and fail later when the file is viewed.
TEST_F(CompressCommands, a_batch_update_the_reader_refuses_changes_nothing) {
    const auto before = compress();
    // The text is the settings reader's own. It lacks the "invalid args" opening that a wrongly
    // shaped command argument gets.
    EXPECT_EQ(err("update_compress_settings", {{"scope", "batch"}, {"updates", {{"quality", "high"}}}}),
              "invalid type: string \"high\", expected f64");
    // The number 1 is not taken for true, although a whole number is accepted where the reader
    // expects an f64, as with a quality of 30.
    EXPECT_EQ(err("update_compress_settings", {{"scope", "batch"}, {"updates", {{"two_pass", 1}}}}),
              "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(compress().batch_settings, before.batch_settings);
    // A refused update is no edit, so the preset must not be marked as changed either.
    EXPECT_FALSE(compress().preset_dirty);
}

// Follows one override through its life: built up by two updates, laid over a changing batch,
// broken by a bad value, repaired and reset. The steps build on each other, so their order
// matters.
TEST_F(CompressCommands, a_file_update_is_that_files_alone_until_it_is_reset) {
    // Without a path, null or left out, file scope refuses and changes nothing.
    EXPECT_EQ(err("update_compress_settings", {{"scope", "file"}, {"path", nullptr}, {"updates", {{"quality", 18}}}}),
              "file scope requires a path");
    // A missing path is handled like a null one; both reach the command's own check and don't fail
    // as a missing argument.
    EXPECT_EQ(err("update_compress_settings", {{"scope", "file"}, {"updates", {{"quality", 18}}}}),
              "file scope requires a path");
    EXPECT_TRUE(compress().overrides.empty());

    // The reply to a file update still carries the batch settings and flag. Both are unchanged
    // here, since an override is no edit of the preset.
    json reply = ok("update_compress_settings",
                    {{"scope", "file"}, {"path", "/v/a.mkv"}, {"updates", {{"quality", 18.5}, {"encoder", "x264"}}}});
    EXPECT_EQ(reply, (json{{"batch_settings", balanced()}, {"preset_dirty", false}}));
    ok("update_compress_settings", {{"scope", "file"}, {"path", "/v/a.mkv"}, {"updates", {{"container", "mp4"}}}});
    // The override keeps only the members that were named, merged over both updates. It is not a
    // full copy of the settings, which is what lets later batch changes through.
    EXPECT_EQ(compress().overrides.at("/v/a.mkv"),
              (json{{"quality", 18.5}, {"encoder", "x264"}, {"container", "mp4"}}));

    auto expected = encode::balanced_1080p_settings();
    expected.quality = 18.5;
    expected.encoder = "x264";
    expected.container = "mp4";
    EXPECT_EQ(effective("/v/a.mkv"), value_of(expected));
    // Another file, scanned or not, has the batch settings.
    EXPECT_EQ(effective("/v/b.mkv"), balanced());

    // A batch change shows through wherever the override says nothing.
    ok("update_compress_settings", {{"scope", "batch"}, {"updates", {{"two_pass", true}, {"quality", 30}}}});
    // The batch now has two_pass on and quality 30. The override doesn't name two_pass, so it
    // shows; it does name quality, so 18.5 stays.
    expected.two_pass = true;
    EXPECT_EQ(effective("/v/a.mkv"), value_of(expected));

    // A bad value is stored and fails only this file's views until replaced.
    ok("update_compress_settings", {{"scope", "file"}, {"path", "/v/a.mkv"}, {"updates", {{"quality", "high"}}}});
    // The value was stored unread, so the error comes up only when override and batch are put
    // together for this file.
    EXPECT_EQ(err("get_compress_effective_settings", {{"path", "/v/a.mkv"}}),
              "invalid type: string \"high\", expected f64");
    EXPECT_EQ(effective("/v/b.mkv")["quality"], 30.0);
    ok("update_compress_settings", {{"scope", "file"}, {"path", "/v/a.mkv"}, {"updates", {{"quality", 17}}}});
    EXPECT_EQ(effective("/v/a.mkv")["quality"], 17.0);

    // After the reset /v/a.mkv has quality 30 and two_pass on, the same as /v/b.mkv, which had no
    // override at any point.
    EXPECT_EQ(ok("reset_compress_override", {{"path", "/v/a.mkv"}}), nullptr);
    EXPECT_FALSE(compress().overrides.contains("/v/a.mkv"));
    EXPECT_EQ(effective("/v/a.mkv"), effective("/v/b.mkv"));
    // Resetting a file without an override is harmless.
    EXPECT_EQ(ok("reset_compress_override", {{"path", "/v/b.mkv"}}), nullptr);

    // An empty update leaves an empty override, which changes nothing.
    ok("update_compress_settings", {{"scope", "file"}, {"path", "/v/c.mkv"}, {"updates", json::object()}});
    // The entry exists and is an empty object, so code that asks whether a file has an override
    // must look at its contents too.
    EXPECT_EQ(compress().overrides.at("/v/c.mkv"), json::object());
    EXPECT_EQ(effective("/v/c.mkv"), effective("/v/b.mkv"));
}

// Updates merge by top-level member only. A new audio_track_overrides takes the place of the old
// one, so a caller that changes one track this way must send the others along.
TEST_F(CompressCommands, a_file_update_replaces_the_files_whole_set_of_track_choices) {
    ok("update_compress_settings",
       {{"scope", "file"},
        {"path", "/v/a.mkv"},
        {"updates", {{"audio_track_overrides", {{"1", {{"encoder", "aac"}}}, {"-3", {{"encoder", "flac"}}}}}}}});
    // Track indexes are JSON keys and so are strings. A negative index such as "-3" is accepted
    // like any other.
    json first = effective("/v/a.mkv");
    EXPECT_EQ(first["audio_track_overrides"].size(), 2u);
    EXPECT_EQ(first["audio_track_overrides"]["-3"]["encoder"], "flac");
    ok("update_compress_settings", {{"scope", "file"},
                                    {"path", "/v/a.mkv"},
                                    {"updates", {{"audio_track_overrides", {{"2", {{"encoder", "opus"}}}}}}}});
    // Tracks 1 and -3 are gone. The choice for track 2 named just its encoder, so the bitrate of
    // 160 and "keep" are filled in by the reader.
    json second = effective("/v/a.mkv");
    EXPECT_EQ(second["audio_track_overrides"],
              (json{{"2", {{"bitrate", "160"}, {"channels", "keep"}, {"encoder", "opus"}}}}));
    // The batch view never carries them.
    EXPECT_FALSE(effective("/v/b.mkv").contains("audio_track_overrides"));
}

TEST_F(CompressCommands, a_queued_file_keeps_its_settings_until_it_leaves_the_queue) {
    // Quality 27.0 differs from the batch, and the encoder differs from the override set next, so
    // effective shows plainly whether the job or the live settings were used.
    auto frozen = encode::balanced_1080p_settings();
    frozen.quality = 27.0;
    // The override and the switch have to be set before the job is put in the queue; afterwards
    // both commands would be refused.
    ok("update_compress_settings", {{"scope", "file"}, {"path", "/v/q.mkv"}, {"updates", {{"encoder", "x265"}}}});
    ok("toggle_compress_encode", {{"path", "/v/q.mkv"}, {"encodeEnabled", true}});
    queue("/v/q.mkv", frozen);
    const auto before = compress();

    struct Refused {
        std::string_view command;
        json args;
    };
    // One call for each way of changing a single file: merge into its override, drop the override,
    // flip its switch.
    const std::vector<Refused> refused = {
        {"update_compress_settings", {{"scope", "file"}, {"path", "/v/q.mkv"}, {"updates", {{"quality", 10}}}}},
        {"reset_compress_override", {{"path", "/v/q.mkv"}}},
        {"toggle_compress_encode", {{"path", "/v/q.mkv"}, {"encodeEnabled", false}}},
    };
    for (const auto& r : refused) EXPECT_EQ(err(r.command, r.args), queue_lock_text) << r.command;
    // Only overrides and switches are compared, since these are what the three refused commands
    // would have changed.
    EXPECT_EQ(compress().overrides, before.overrides);
    EXPECT_EQ(compress().encode_enabled, before.encode_enabled);

    // Its settings are those of the moment it was queued, whatever changes since.
    ok("update_compress_settings", {{"scope", "batch"}, {"updates", {{"quality", 35}}}});
    // Still quality 27.0, although the batch now has 35 and the file's override names x265.
    EXPECT_EQ(effective("/v/q.mkv"), value_of(frozen));

    // A remux job froze no settings: the live ones show.
    queue("/v/remux.mkv", std::nullopt);
    // The lock depends on there being a job, not on its settings: this file shows the live quality
    // and still refuses a reset.
    EXPECT_EQ(effective("/v/remux.mkv")["quality"], 35.0);
    EXPECT_EQ(err("reset_compress_override", {{"path", "/v/remux.mkv"}}), queue_lock_text);

    // Out of the queue, the lock lifts at once.
    m_state.queue.lock()->jobs.erase("/v/q.mkv");
    // The override survived the time in the queue. With the job gone, x265 comes from it and 35
    // from the batch.
    EXPECT_EQ(effective("/v/q.mkv")["encoder"], "x265");
    EXPECT_EQ(effective("/v/q.mkv")["quality"], 35.0);
    EXPECT_EQ(ok("toggle_compress_encode", {{"path", "/v/q.mkv"}, {"encodeEnabled", false}}), nullptr);
    EXPECT_FALSE(compress().encode_enabled.at("/v/q.mkv"));
}

TEST_F(CompressCommands, the_compress_switch_is_stored_either_way) {
    // Starts with false because a file that was not switched before has no entry, then goes
    // through a change in each direction. at() would throw if a value were left unstored.
    for (bool enabled : {false, true, false}) {
        EXPECT_EQ(ok("toggle_compress_encode", {{"path", "/v/a.mkv"}, {"encodeEnabled", enabled}}), nullptr);
        EXPECT_EQ(compress().encode_enabled.at("/v/a.mkv"), enabled);
    }
}

TEST_F(CompressCommands, the_per_file_commands_refuse_a_path_never_scanned_and_store_nothing) {
    struct Case {
        std::string_view command;
        json args;
    };
    const std::string path = "/v/unscanned.mkv";
    // The other arguments are well formed, so the path is the only thing a command can object to.
    const std::vector<Case> cases = {
        {"toggle_compress_encode", {{"path", path}, {"encodeEnabled", false}}},
        {"reset_compress_override", {{"path", path}}},
        {"set_compress_audio_override", {{"path", path}, {"trackIndex", 1}, {"choice", {{"encoder", "aac"}}}}},
        {"get_compress_summary", {{"path", path}}},
        {"get_compress_effective_settings", {{"path", path}}},
    };
    for (const auto& c : cases) EXPECT_EQ(err(c.command, c.args), "unknown file \u2014 scan it first") << c.command;
    // A refused command must not create an entry for the path on its way to the refusal.
    EXPECT_TRUE(compress().encode_enabled.empty());
    EXPECT_TRUE(compress().overrides.empty());
    // A file still being scanned is known: its compress choices are kept.
    m_state.files.lock()->emplace(path, session::placeholder_session_file(path));
    // A placeholder entry is enough, so a choice made before the scan has finished isn't lost.
    EXPECT_EQ(ok("toggle_compress_encode", {{"path", path}, {"encodeEnabled", false}}), nullptr);
}

TEST_F(CompressCommands, applying_a_preset_replaces_the_batch_settings_and_keeps_every_files_choices) {
    const auto builtins = encode::builtin_encode_presets();
    ok("update_compress_settings", {{"scope", "file"}, {"path", "/v/a.mkv"}, {"updates", {{"quality", 12}}}});
    ok("toggle_compress_encode", {{"path", "/v/b.mkv"}, {"encodeEnabled", false}});
    // Written straight into the state because measuring a crop needs a real file. Applying a
    // preset must leave it in place.
    m_state.compress.lock()->crop_cache["/v/a.mkv"] = "640:268:0:46";
    // Leaves the batch edited, so the false in the reply below shows that applying a preset clears
    // the flag.
    ok("update_compress_settings", {{"scope", "batch"}, {"updates", {{"quality", 40}}}});

    // at() makes a list of fewer than four built-in presets fail here with an exception.
    const auto& other = builtins.at(3);
    json reply = ok("apply_compress_preset", {{"presetId", other.id}});
    EXPECT_EQ(
        reply,
        (json{{"batch_settings", value_of(other.settings)}, {"active_preset_id", other.id}, {"preset_dirty", false}}));
    auto after = compress();
    EXPECT_EQ(after.batch_settings, other.settings);
    EXPECT_EQ(after.overrides.at("/v/a.mkv"), (json{{"quality", 12}}));
    EXPECT_FALSE(after.encode_enabled.at("/v/b.mkv"));
    EXPECT_EQ(after.crop_cache.at("/v/a.mkv"), "640:268:0:46");

    // A saved preset is found in encode_presets.json.
    auto saved_settings = encode::default_encode_settings();
    // A quality unlike the defaults, so the reply can't match by falling back to them. The preset
    // is written through the store, not a command, so the command has to find it on disk.
    saved_settings.quality = 33.0;
    ASSERT_TRUE(encode::save_stored_encode_preset("Mine", saved_settings));
    reply = ok("apply_compress_preset", {{"presetId", "custom-mine"}});
    EXPECT_EQ(reply["batch_settings"], value_of(saved_settings));
    EXPECT_EQ(reply["active_preset_id"], "custom-mine");

    // An unknown id changes nothing.
    ok("update_compress_settings", {{"scope", "batch"}, {"updates", {{"quality", 41}}}});
    const auto before = compress();
    // Ids are compared exactly: "Custom-Mine" differs from the saved id only in its capitals and
    // is unknown.
    for (const char* id : {"no-such-preset", "Custom-Mine", ""}) {
        EXPECT_EQ(err("apply_compress_preset", {{"presetId", id}}), "unknown preset") << id;
    }
    EXPECT_EQ(compress().batch_settings, before.batch_settings);
    EXPECT_EQ(compress().active_preset_id, "custom-mine");
    // Still true from the edit to 41 above, because a failed apply doesn't clear it.
    EXPECT_TRUE(compress().preset_dirty);
}

TEST_F(CompressCommands, reverting_restores_the_active_preset_and_drops_every_files_override) {
    ok("apply_compress_preset", {{"presetId", "1080p-balanced"}});
    ok("update_compress_settings", {{"scope", "batch"}, {"updates", {{"quality", 40}}}});
    ok("update_compress_settings", {{"scope", "file"}, {"path", "/v/a.mkv"}, {"updates", {{"quality", 12}}}});
    // This override comes before the queue call below, since the lock would refuse it afterwards.
    ok("update_compress_settings", {{"scope", "file"}, {"path", "/v/q.mkv"}, {"updates", {{"quality", 13}}}});
    ok("toggle_compress_encode", {{"path", "/v/a.mkv"}, {"encodeEnabled", false}});
    m_state.compress.lock()->crop_cache["/v/a.mkv"] = "640:268:0:46";
    auto frozen = encode::default_encode_settings();
    frozen.quality = 13.0;
    queue("/v/q.mkv", frozen);

    EXPECT_EQ(ok("revert_compress_settings"), (json{{"batch_settings", balanced()}, {"preset_dirty", false}}));
    auto after = compress();
    // Reverting passes over the queue lock: a reset of this one file would be refused, yet its
    // override goes here. The job isn't affected, because it holds its own copy of the settings.
    EXPECT_TRUE(after.overrides.empty());  // the queued file's too
    // The switch and the measured crop are facts about the file, not settings of the preset, so
    // they stay.
    EXPECT_FALSE(after.encode_enabled.at("/v/a.mkv"));
    EXPECT_EQ(after.crop_cache.at("/v/a.mkv"), "640:268:0:46");
    EXPECT_EQ(effective("/v/q.mkv"), value_of(frozen));

    // An active preset deleted since: the defaults.
    ASSERT_TRUE(ok("save_encode_preset", {{"name", "Gone"}}).is_object());
    // Saving made "custom-gone" active and deleting leaves that id in place, so the next revert
    // looks for a preset that is no longer there.
    ok("delete_encode_preset", {{"id", "custom-gone"}});
    ok("update_compress_settings", {{"scope", "batch"}, {"updates", {{"quality", 40}}}});
    EXPECT_EQ(ok("revert_compress_settings"),
              (json{{"batch_settings", value_of(encode::default_encode_settings())}, {"preset_dirty", false}}));
    // The id isn't changed to that of a built-in preset, even though the settings now are the
    // defaults.
    EXPECT_EQ(compress().active_preset_id, "custom-gone");
}

TEST_F(CompressCommands, saving_a_preset_stores_the_batch_settings_without_track_choices_and_makes_it_active) {
    ok("update_compress_settings", {{"scope", "batch"}, {"updates", {{"quality", 23.5}}}});
    // Set directly in the state, because a batch update drops per-track choices and so couldn't
    // put one here.
    m_state.compress.lock()->batch_settings.audio_track_overrides[1] = encode::new_audio_choice("aac", "stereo", "128");
    ok("save_encode_preset", {{"name", "Evening"}});
    auto stored = encode::load_stored_encode_presets();
    // Stops the test if the count is wrong, since stored[0] is read next.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].settings.quality, 23.5);
    EXPECT_TRUE(stored[0].settings.audio_track_overrides.empty());
    json view = ok("get_compress_state");
    EXPECT_EQ(view["active_preset_id"], "custom-evening");
    EXPECT_EQ(view["preset_name"], "Evening");
    // The quality edit had set the flag. Saving makes the batch equal to its preset again, so it
    // is cleared.
    EXPECT_EQ(view["preset_dirty"], false);
}

TEST_F(CompressCommands, arguments_of_the_wrong_kind_are_refused_before_anything_changes) {
    // Only the start of a message is compared. Entries that end in ": " leave the wording of the
    // type error open; those about a missing key give it in full.
    struct Case {
        std::string_view command;
        json args;
        std::string_view starts_with;
    };
    const std::vector<Case> cases = {
        {"update_compress_settings",
         {{"scope", "batch"}, {"updates", json::array()}},
         "invalid args `updates` for command `update_compress_settings`: "},
        {"update_compress_settings",
         {{"scope", "batch"}},
         "invalid args `updates` for command `update_compress_settings`: command update_compress_settings missing "
         "required key updates"},
        {"update_compress_settings",
         {{"updates", {{"quality", 1}}}},
         "invalid args `scope` for command `update_compress_settings`: command update_compress_settings missing "
         "required key scope"},
        {"update_compress_settings",
         {{"scope", "file"}, {"path", 3}, {"updates", json::object()}},
         "invalid args `path` for command `update_compress_settings`: "},
        {"toggle_compress_encode",
         {{"path", "/v/a.mkv"}, {"encodeEnabled", "yes"}},
         "invalid args `encodeEnabled` for command `toggle_compress_encode`: "},
        {"apply_compress_preset", json::object(),
         "invalid args `presetId` for command `apply_compress_preset`: command apply_compress_preset missing required "
         "key presetId"},
        {"reset_compress_override", {{"path", nullptr}}, "invalid args `path` for command `reset_compress_override`: "},
        {"get_compress_effective_settings", json::object(),
         "invalid args `path` for command `get_compress_effective_settings`: command get_compress_effective_settings "
         "missing required key path"},
    };
    const auto before = compress();
    for (const auto& c : cases) {
        const std::string text = err(c.command, c.args);
        EXPECT_TRUE(text.starts_with(c.starts_with)) << c.command << ": " << text;
    }
    // A reply that names the right argument isn't enough: the state must also be as it was before
    // the first call.
    EXPECT_EQ(compress().batch_settings, before.batch_settings);
    EXPECT_TRUE(compress().overrides.empty() && compress().encode_enabled.empty());
}

}  // namespace
}  // namespace qb::commands
