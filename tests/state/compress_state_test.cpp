// The compress state's own services: start-up values, preset settings and
// names by id, a file's effective settings (batch with its override laid
// over), the queued job's frozen settings, and moving or dropping a file's
// entries.

#include <gtest/gtest.h>

#include "core/encode/encode_preset_store.h"
#include "core/encode/encode_settings_writer.h"
#include "core/encode/preset_catalogue.h"
#include "core/platform/data_dir.h"
#include "desktop/native/state/app_state.h"
#include "desktop/native/state/queued_job.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::state {
namespace {

using nlohmann::json;

// Both hooks delete the application data folder, where the preset store lives, so a test starts
// without saved presets and leaves none to the next. The folder is shared on disk, so these tests
// must not run side by side against the same one.
class CompressStateTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(*platform::app_data_dir()); }
    void TearDown() override { std::filesystem::remove_all(*platform::app_data_dir()); }

    // ASSERT_TRUE needs a void function. A failed save marks the test as failed but returns from
    // this helper alone, so the calling test still runs on.
    static void store(const encode::EncodePresetStoreFile& file) {
        ASSERT_TRUE(encode::save_encode_preset_store(*encode::encode_presets_path(), file));
    }
    // Apart from the quality, the settings are the defaults, so the quality number tells which
    // preset a lookup picked.
    static encode::StoredEncodePreset saved(std::string id, std::string name, double quality) {
        auto settings = encode::default_encode_settings();
        settings.quality = quality;
        return {std::move(id), std::move(name), settings};
    }
};

TEST_F(CompressStateTest, start_up_takes_the_stored_default_preset_or_the_balanced_one) {
    // SetUp removed the store file, so this is a first start.
    auto fresh = initial_compress_state();
    EXPECT_EQ(fresh.active_preset_id, "1080p-balanced");
    EXPECT_EQ(fresh.batch_settings, encode::balanced_1080p_settings());
    EXPECT_FALSE(fresh.preset_dirty);
    EXPECT_TRUE(fresh.overrides.empty() && fresh.encode_enabled.empty() && fresh.crop_cache.empty());

    store({.presets = {saved("custom-night", "Night", 31.0)}, .default_preset_id = "custom-night"});
    auto custom = initial_compress_state();
    EXPECT_EQ(custom.active_preset_id, "custom-night");
    EXPECT_EQ(custom.batch_settings.quality, 31.0);

    // A default that names a deleted preset keeps its id, with the defaults.
    store({.presets = {}, .default_preset_id = "custom-gone"});
    // The new store replaces the former one whole, so "Night" is gone too. The settings expected
    // here are default_encode_settings(), not the balanced ones of a start without a store.
    auto dangling = initial_compress_state();
    EXPECT_EQ(dangling.active_preset_id, "custom-gone");
    EXPECT_EQ(dangling.batch_settings, encode::default_encode_settings());
}

TEST_F(CompressStateTest, presets_are_found_by_exact_id_built_ins_first) {
    const auto builtins = encode::builtin_encode_presets();
    // The cases below read builtins[0] and builtins[1], so a shorter catalogue has to end the test
    // here.
    ASSERT_GE(builtins.size(), 2u);
    // A saved preset that takes a built-in id is never used.
    store({.presets = {saved("custom-night", "Night", 31.0), saved(std::string(builtins[1].id), "Impostor", 44.0)}});
    struct Case {
        std::optional<std::string> id;
        std::string name;
        std::optional<double> quality;
    };
    // An empty quality means that no settings may be found, and then the name is the dash.
    // "Custom-Night" differs from the saved id in case alone and must miss. The second row expects
    // the built-in's own quality, not the 44.0 saved under its id.
    const std::vector<Case> cases = {
        {std::string(builtins[0].id), std::string(builtins[0].name), builtins[0].settings.quality},
        {std::string(builtins[1].id), std::string(builtins[1].name), builtins[1].settings.quality},
        {"custom-night", "Night", 31.0},
        {"Custom-Night", "—", std::nullopt},
        {"custom-gone", "—", std::nullopt},
        {"", "—", std::nullopt},
        {std::nullopt, "—", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_preset_name(c.id), c.name) << c.id.value_or("(none)");
        // The settings lookup takes a plain id, so the row without one checks the name alone.
        if (!c.id) continue;
        auto settings = encode_preset_settings(*c.id);
        EXPECT_EQ(settings.has_value(), c.quality.has_value()) << *c.id;
        // EXPECT_EQ does not stop the test, so both sides are tested again before they are
        // dereferenced.
        if (settings && c.quality) {
            EXPECT_EQ(settings->quality, *c.quality) << *c.id;
        }
    }
    // An unreadable store holds no saved presets.
    test::write_file(*encode::encode_presets_path(), "{ not json");
    // This id was found with quality 31.0 before the file was spoilt, so a lookup has to notice
    // the change on disk. The built-in below does not depend on the store.
    EXPECT_EQ(encode_preset_name(std::string("custom-night")), "—");
    EXPECT_FALSE(encode_preset_settings("custom-night"));
    EXPECT_EQ(encode_preset_name(std::string(builtins[0].id)), builtins[0].name);
}

TEST_F(CompressStateTest, a_files_override_replaces_whole_fields_of_the_batch_settings) {
    CompressState state;
    state.batch_settings = encode::balanced_1080p_settings();
    // This choice differs from the default stereo choice. Without that, the audio check below
    // could not tell a default from a value taken over from the batch.
    state.batch_settings.audio_preferences.stereo = encode::new_audio_choice("opus", "keep", "96");
    state.overrides["/v/q.mkv"] = json{{"quality", 18.5}, {"encoder", "x264"}};
    state.overrides["/v/audio.mkv"] = json{{"audio_preferences", {{"mono", {{"encoder", "aac"}, {"bitrate", "64"}}}}}};
    state.overrides["/v/bad.mkv"] = json{{"quality", "high"}};
    state.overrides["/v/legacy.mkv"] = json{{"audio_encoder", "ac3"}, {"mixdown", "stereo"}, {"audio_bitrate", "320"}};
    state.overrides["/v/unknown.mkv"] = json{{"no_such_field", 7}};
    state.overrides["/v/empty.mkv"] = json::object();
    // JSON object keys are strings, so track -2 is written "-2" here and has to come back as the
    // integer key -2.
    state.overrides["/v/tracks.mkv"] = json{{"audio_track_overrides", {{"-2", {{"encoder", "flac"}}}}}};

    const auto batch = state.batch_settings;
    // No entry, an unknown field, an empty object and the flat audio fields must all leave the
    // batch settings as they are.
    for (const char* same : {"/v/none.mkv", "/v/unknown.mkv", "/v/empty.mkv", "/v/legacy.mkv"}) {
        auto effective = effective_encode_settings(state, same);
        ASSERT_TRUE(effective) << same << ": " << effective.error();
        EXPECT_EQ(*effective, batch) << same;
    }
    auto q = effective_encode_settings(state, "/v/q.mkv");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->quality, 18.5);
    EXPECT_EQ(q->encoder, "x264");
    // The override does not name the container, so the batch's value shows through.
    EXPECT_EQ(q->container, batch.container);

    // One layout named: the other three take their defaults, not the batch's.
    auto audio = effective_encode_settings(state, "/v/audio.mkv");
    ASSERT_TRUE(audio);
    // The override names the encoder and the bitrate; the value it leaves out is filled in as
    // "keep".
    EXPECT_EQ(audio->audio_preferences.mono, encode::new_audio_choice("aac", "keep", "64"));
    EXPECT_EQ(audio->audio_preferences.stereo, encode::default_audio_preferences().stereo);
    EXPECT_NE(audio->audio_preferences.stereo, batch.audio_preferences.stereo);

    auto tracks = effective_encode_settings(state, "/v/tracks.mkv");
    ASSERT_TRUE(tracks);
    ASSERT_EQ(tracks->audio_track_overrides.size(), 1u);
    EXPECT_EQ(tracks->audio_track_overrides.at(-2).encoder, "flac");

    // A bad value fails its own file only, with the reader's words.
    auto bad = effective_encode_settings(state, "/v/bad.mkv");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: string \"high\", expected f64");
    EXPECT_TRUE(effective_encode_settings(state, "/v/q.mkv"));
}

TEST_F(CompressStateTest, a_rewritten_file_keeps_its_override_without_track_choices_and_loses_its_crop) {
    CompressState state;
    state.overrides["/v/old.mkv"] = json{{"quality", 20.0}, {"audio_track_overrides", {{"1", {{"encoder", "aac"}}}}}};
    state.overrides["/v/new.mkv"] = json{{"encoder", "x265"}};
    state.encode_enabled["/v/old.mkv"] = false;
    state.crop_cache["/v/old.mkv"] = "640:268:0:46";
    state.overrides["/v/only-tracks.mkv"] = json{{"audio_track_overrides", {{"1", {{"encoder", "aac"}}}}}};

    // The target already has an override for the encoder. The moved one replaces it and is not
    // merged with it: the result is quality 20.0 alone, without "x265".
    rekey_compress_state(state, "/v/old.mkv", "/v/new.mkv");
    EXPECT_EQ(state.overrides.at("/v/new.mkv"), (json{{"quality", 20.0}}));
    EXPECT_FALSE(state.overrides.contains("/v/old.mkv"));
    EXPECT_FALSE(is_encode_enabled(state, "/v/new.mkv"));
    // A path without an entry counts as enabled, so true here shows that the stored false has left
    // the old path.
    EXPECT_TRUE(is_encode_enabled(state, "/v/old.mkv"));
    EXPECT_FALSE(state.crop_cache.contains("/v/old.mkv"));
    EXPECT_FALSE(state.crop_cache.contains("/v/new.mkv"));

    // Nothing left after the track choices: no override at all.
    rekey_compress_state(state, "/v/only-tracks.mkv", "/v/only-tracks.mkv");
    EXPECT_FALSE(state.overrides.contains("/v/only-tracks.mkv"));
    EXPECT_FALSE(has_file_override(state, "/v/only-tracks.mkv"));

    // This was the last path with entries, so two empty maps also show that the moves above left
    // nothing under another key.
    forget_compress_file(state, "/v/new.mkv");
    EXPECT_TRUE(state.overrides.empty());
    EXPECT_TRUE(state.encode_enabled.empty());
}

TEST_F(CompressStateTest, only_a_queued_encode_job_has_frozen_settings) {
    AppState app;
    auto frozen = encode::default_encode_settings();
    frozen.quality = 27.0;
    {
        // The guard ends with this block, so the lookups below, which get the whole AppState, are
        // free to lock the queue themselves.
        auto queue = app.queue.lock();
        queue->jobs["/v/encode.mkv"].settings = frozen;
        queue->jobs["/v/remux.mkv"].settings = std::nullopt;
    }
    EXPECT_EQ(queued_job_settings(app, "/v/encode.mkv"), frozen);
    // A job without settings and a path without a job both give nullopt. queued_job_for_path below
    // is what tells the two apart.
    EXPECT_EQ(queued_job_settings(app, "/v/remux.mkv"), std::nullopt);
    EXPECT_EQ(queued_job_settings(app, "/v/none.mkv"), std::nullopt);
    EXPECT_TRUE(queued_job_for_path(app, "/v/remux.mkv"));
    EXPECT_FALSE(queued_job_for_path(app, "/v/none.mkv"));
}

}  // namespace
}  // namespace qb::state
