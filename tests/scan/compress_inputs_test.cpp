// A file's encode inputs: from its scanned session entry and the current
// settings, or from the frozen copy in its queued job.

#include "desktop/native/scan/compress_inputs.h"

#include <thread>

#include <gtest/gtest.h>

#include "core/encode/preset_catalogue.h"
#include "core/naming/app_preset.h"
#include "core/write/compress_job.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/measured_crop.h"
#include "tests/commands/made_up_tracks.h"
#include "tests/fixtures/picked_film.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::scan {
namespace {

using nlohmann::json;
using state::auto_crop_for;
using write::settings_key;

// Fields not set here stay at their defaults. The index is what matters: `scanned_file` puts this
// track both in the probe's own list and in the plan under the same positive number, while
// attached subtitle files get negative ones.
media::AudioTrack made_up_audio(std::int64_t index) {
    media::AudioTrack track;
    track.track_index = index;
    track.codec = "AAC";
    track.language = "eng";
    return track;
}

// Pairs a track with the two marks the inputs are filtered by. They are independent: `remove` is a
// decision already made, `pending` says there is no decision yet. For an attached file, either one
// keeps it out of the inputs.
media::TrackAnalysis planned(media::Track track, bool remove, bool pending) {
    media::TrackAnalysis analysis;
    analysis.track = std::move(track);
    analysis.remove = remove;
    analysis.pending = pending;
    return analysis;
}

// A scanned file: audio 1 (to be removed), subtitle 2 (timed +500 ms), and
// three attached subtitle files: -1 kept with no planned language, -2
// removed, -3 still pending.
session::SessionFile scanned_file(const std::string& path) {
    session::SessionFile file;
    file.probed.path = path;
    file.probed.container = "Matroska";
    file.probed.duration_ms = 6000;
    file.probed.audio_tracks = {made_up_audio(1)};
    auto subtitle = test::made_up_subtitle(2, media::SubtitleKind::Full);
    subtitle.sync_offset_ms = 500;
    file.probed.subtitle_tracks = {subtitle};
    // The shift of an attached subtitle is held on its track, not in the `external_subtitles` list
    // below, so the -250 expected later can come only from joining the two.
    auto attached = test::made_up_subtitle(-1, media::SubtitleKind::Full, "fre");
    attached.sync_offset_ms = -250;
    // The order is relied on: the lines below change `tracks[2]`, the attached entry -1, and the
    // tests expect the audio track first and the file's own subtitle second once the three
    // attached entries are left out.
    file.tracks = {planned(made_up_audio(1), true, false), planned(subtitle, false, false),
                   planned(attached, false, false),
                   planned(test::made_up_subtitle(-2, media::SubtitleKind::Full), true, false),
                   planned(test::made_up_subtitle(-3, media::SubtitleKind::Full), false, true)};
    file.tracks[2].planned_name = "French";
    // Present but empty, which is not the same as unset. It makes the inputs fall back to the
    // "fre" listed with the attached file, where a planned language with text in it would have
    // been used.
    file.tracks[2].planned_language = "";
    file.tracks[2].flags.forced = true;
    // These entries meet their plan in `tracks` through the negative `track_index`. The name "own"
    // on the first differs from the planned "French", so a test can tell which of the two was
    // taken.
    file.external_subtitles = {{.path = "/subs/a.fr.srt", .name = "own", .language = "fre", .track_index = -1},
                               {.path = "/subs/b.srt", .language = "ger", .track_index = -2},
                               {.path = "/subs/c.srt", .language = "spa", .track_index = -3}};
    file.rename = test::picked_film();
    // Switched on so that the test of a job without its edits can see it being switched off.
    file.rename.apply_container_title = true;
    file.still_scanning = false;
    return file;
}

class CompressInputsTest : public ::testing::Test {
protected:
    // googletest builds a new fixture for each test, so `m_state` starts without scanned files,
    // jobs or overrides, and what a test changes here does not reach the next one.
    void SetUp() override {
        *m_state.active_preset.lock() = naming::default_app_preset();
        *m_state.compress.lock() = state::CompressState{.batch_settings = encode::balanced_1080p_settings()};
        // This lock lasts to the end of SetUp, while the two above are let go at the end of their
        // statements. The test body therefore starts with no lock held and can call code that
        // takes them.
        auto settings = m_state.settings.lock();
        settings->preferred_language = "fre";
        settings->output_folder = "/out";
        // Filing needs this switch and the movies folder below together. The output folder is set
        // as well, so a file that is not filed has a different place to go and the two outcomes
        // can be told apart.
        settings->organise_into_library = true;
        settings->movies_library_folder = "/lib/Movies";
    }
    // Changes the settings shared by files without an override of their own. The lock is a
    // temporary, released when the statement ends, so `compress_inputs_for_file` can be called
    // straight afterwards.
    void set_batch_quality(double quality) { m_state.compress.lock()->batch_settings.quality = quality; }

    state::AppState m_state;
};

TEST_F(CompressInputsTest, a_path_neither_queued_nor_scanned_is_refused) {
    // Neither the queue nor the session knows this path, and nothing is probed on the spot: the
    // caller gets an error to show, whose exact text is checked.
    auto inputs = compress_inputs_for_file(m_state, "/v/never.mkv");
    ASSERT_FALSE(inputs);
    EXPECT_EQ(inputs.error(), "unknown file — scan it first");
}

TEST_F(CompressInputsTest, a_scanned_file_gives_its_tracks_kept_attachments_destination_and_effective_settings) {
    const std::string path = "/v/heat.mkv";
    m_state.files.lock()->emplace(path, scanned_file(path));
    // An override is a JSON patch laid over the batch settings. It names the quality alone, so the
    // settings that come out carry 19.0 in place of the batch's own value.
    m_state.compress.lock()->overrides[path] = json{{"quality", 19.0}};

    auto inputs = compress_inputs_for_file(m_state, path);
    ASSERT_TRUE(inputs) << inputs.error();
    EXPECT_EQ(inputs->probed_file.path, path);
    // Own tracks with their marks, attached entries left out.
    ASSERT_EQ(inputs->tracks.size(), 2u);
    // A track marked for removal is passed on with its mark, not dropped. The session holds five
    // entries, three of them attached files, which leaves two here: audio 1, to be removed, and
    // subtitle 2.
    EXPECT_TRUE(inputs->tracks[0].remove);
    EXPECT_TRUE(std::holds_alternative<media::SubtitleTrack>(inputs->tracks[1].track));
    // Only the attached file whose entry is kept and decided, with its own
    // language when the planned one is empty.
    ASSERT_EQ(inputs->external_subtitles.size(), 1u);
    // One input is put together from two places. From the plan entry -1 come the name "French",
    // the forced flag and the -250 ms shift; from the attached file's entry come the path and the
    // language "fre", as the planned language is empty.
    EXPECT_EQ(inputs->external_subtitles[0], (edits::ExternalSubtitleInput{.path = "/subs/a.fr.srt",
                                                                           .name = "French",
                                                                           .language = "fre",
                                                                           .flags = {.forced = true},
                                                                           .track_index = -1,
                                                                           .sync_offset_ms = -250}));
    // As the encode job builder takes it.
    EXPECT_EQ(write::encode_external_subtitles(inputs->external_subtitles),
              (std::vector<encode::ExternalSubtitleFile>{{.path = "/subs/a.fr.srt",
                                                          .title = "French",
                                                          .language = "fre",
                                                          .flags = {.forced = true},
                                                          .sync_offset_ms = -250}}));
    EXPECT_EQ(inputs->settings.quality, 19.0);
    EXPECT_EQ(inputs->preferred_language, "fre");
    // The movies folder from the settings, with the folder that the default preset's layout makes
    // of the picked title and year below it.
    EXPECT_EQ(inputs->destination_folder, "/lib/Movies/Heat (1995)");
    EXPECT_TRUE(inputs->into_library);
    EXPECT_TRUE(inputs->rename_proposal.apply_rename);

    // Not to be filed: the output folder.
    m_state.files.lock()->at(path).rename.move_to_library = false;
    // The inputs are worked out anew from the session on each call, so the changed mark shows at
    // once. Organising is still on in the settings: the mark on this one file is enough to send it
    // to the output folder.
    inputs = compress_inputs_for_file(m_state, path);
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->destination_folder, "/out");
    EXPECT_FALSE(inputs->into_library);

    // The file's bad override is its error.
    m_state.compress.lock()->overrides[path] = json{{"quality", "high"}};
    // A value of the wrong type fails the whole call. It is not skipped in favour of the batch
    // quality, which would encode the file with settings the user did not choose.
    inputs = compress_inputs_for_file(m_state, path);
    ASSERT_FALSE(inputs);
    EXPECT_EQ(inputs.error(), "invalid type: string \"high\", expected f64");
}

TEST_F(CompressInputsTest, a_queued_file_is_described_by_its_job_even_after_its_session_entry_changed_or_went) {
    const std::string path = "/v/heat.mkv";
    // This entry is used only to fill the job. It is not put into `m_state.files`, so the session
    // knows nothing of the path and whatever comes back must have been read from the queue.
    auto file = scanned_file(path);
    auto frozen = encode::balanced_1080p_settings();
    frozen.quality = 26.0;
    // The job takes the unfiltered lists, five track entries and three attached files. Reading it
    // must narrow them just as for a scanned file, to the two tracks and one attached file
    // expected below.
    m_state.queue.lock()->jobs[path] = write::WriteRequest{
        .probed_file = file.probed,
        .tracks = file.tracks,
        .rename_proposal = file.rename,
        .external_subtitles = file.external_subtitles,
        .settings = frozen,
        .preset_name = "1080p Balanced",
        .destination_folder = "/frozen/dest",
        .preferred_language = "ger",
        .apply_edits = true,
        .into_library = true,
    };
    // Makes the live settings disagree with the frozen ones. Had they been read, the quality would
    // be 40 and not 26, or the broken override set next would turn the call into an error.
    set_batch_quality(40.0);
    m_state.compress.lock()->overrides[path] = json{{"quality", "high"}};

    auto inputs = compress_inputs_for_file(m_state, path);
    ASSERT_TRUE(inputs) << inputs.error();
    // Compares the whole settings object, so a single field taken from the live settings would
    // show, not just the quality.
    EXPECT_EQ(inputs->settings, frozen);
    EXPECT_EQ(inputs->destination_folder, "/frozen/dest");
    EXPECT_EQ(inputs->preferred_language, "ger");
    EXPECT_TRUE(inputs->into_library);
    EXPECT_EQ(inputs->tracks.size(), 2u);
    ASSERT_EQ(inputs->external_subtitles.size(), 1u);
    EXPECT_EQ(inputs->external_subtitles[0].sync_offset_ms, -250);
    EXPECT_TRUE(inputs->rename_proposal.apply_rename);

    // A remux job has no frozen settings: the live ones, errors included.
    m_state.queue.lock()->jobs[path].settings.reset();
    // With no settings in the job, the batch settings and the file's override count again, and the
    // broken override that was ignored a moment ago is now the answer.
    inputs = compress_inputs_for_file(m_state, path);
    ASSERT_FALSE(inputs);
    EXPECT_EQ(inputs.error(), "invalid type: string \"high\", expected f64");
    // With the override gone the batch quality shows through, first 40 and then 41. The second
    // value proves that the live settings are read at each call and not stored in the job the
    // first time.
    m_state.compress.lock()->overrides.erase(path);
    inputs = compress_inputs_for_file(m_state, path);
    ASSERT_TRUE(inputs);
    EXPECT_EQ(inputs->settings.quality, 40.0);
    set_batch_quality(41.0);
    EXPECT_EQ(compress_inputs_for_file(m_state, path)->settings.quality, 41.0);
}

TEST_F(CompressInputsTest, a_job_queued_without_its_edits_keeps_every_track_as_the_file_holds_it) {
    // Two containers, each as an encode and as a remux, give four cases. Three list the file's two
    // own tracks without any plan; the remux of the .mkv lists no tracks.
    for (const std::string source : {"/v/film.mp4", "/v/film.mkv"}) {
        auto file = scanned_file(source);
        // Set so the checks below can tell two things apart: dropping the edits clears the new
        // name and the container title, but where the file goes is no edit and stays as it was.
        file.rename.move_to_library = true;
        for (bool with_settings : {true, false}) {
            write::WriteRequest job{.probed_file = file.probed,
                                    .tracks = file.tracks,
                                    .rename_proposal = file.rename,
                                    .external_subtitles = file.external_subtitles,
                                    .apply_edits = false};
            // The presence of settings is what makes the job an encode; without them it is a
            // remux.
            if (with_settings) job.settings = encode::balanced_1080p_settings();
            auto tracks = write::tracks_of_request(job);
            const std::string what = source + (with_settings ? " encode" : " remux");
            EXPECT_TRUE(tracks.external_subtitles.empty()) << what;
            EXPECT_FALSE(tracks.rename_proposal.apply_rename) << what;
            EXPECT_FALSE(tracks.rename_proposal.apply_container_title) << what;
            EXPECT_TRUE(tracks.rename_proposal.move_to_library) << what;
            if (!with_settings && source.ends_with(".mkv")) {
                EXPECT_TRUE(tracks.tracks.empty()) << what;
                // The list is empty in this case, so the checks below, which index its first two
                // entries, must not run.
                continue;
            }
            ASSERT_EQ(tracks.tracks.size(), 2u) << what;
            for (const auto& track : tracks.tracks) {
                // Undecided is how a track without edits is described. The plan that went in had
                // audio 1 marked for removal, so a cleared `remove` shows that the plan was undone
                // and not passed through.
                EXPECT_TRUE(track.pending) << what;
                EXPECT_FALSE(track.remove) << what;
                EXPECT_TRUE(track.planned_name.empty()) << what;
                // Unset, not empty: the fixture shows that an empty string is a value of its own
                // here.
                EXPECT_FALSE(track.planned_language) << what;
                EXPECT_EQ(track.flags, media::TrackFlags{}) << what;
            }
            EXPECT_TRUE(std::holds_alternative<media::AudioTrack>(tracks.tracks[0].track));
            const auto& subtitle = std::get<media::SubtitleTrack>(tracks.tracks[1].track);
            EXPECT_EQ(subtitle.track_index, 2);
            // The fixture shifted this subtitle by 500 ms. The shift is an edit too, so it goes
            // back to 0, the timing in the file itself.
            EXPECT_EQ(subtitle.sync_offset_ms, 0) << what;
        }
    }
}

TEST_F(CompressInputsTest, equal_settings_give_the_same_key_and_any_difference_another) {
    const auto a = encode::balanced_1080p_settings();
    auto b = encode::balanced_1080p_settings();
    EXPECT_EQ(settings_key(a), settings_key(b));
    EXPECT_FALSE(settings_key(a).empty());
    // The key is one unbroken word, without spaces.
    EXPECT_EQ(settings_key(a).find(' '), std::string::npos);
    // The difference sits inside a map, in the choice for one track, so a key made from the
    // top-level fields alone would miss it.
    b.audio_track_overrides[3] = encode::new_audio_choice("aac", "stereo", "128");
    EXPECT_NE(settings_key(a), settings_key(b));
    // Starts again from equal settings, so that the half step in quality is the one difference and
    // the audio choice cannot be what changes the key.
    b = a;
    b.quality += 0.5;
    EXPECT_NE(settings_key(a), settings_key(b));
}

TEST_F(CompressInputsTest, the_automatic_crop_is_measured_once_and_only_when_the_settings_ask_for_it) {
    // A fake ffmpeg that counts its runs and reports a 2.39:1 picture in 16:9.
    test::TempDir dir;
    const auto count = dir / "runs.txt";
    // Each run adds a line to the count file and prints a crop on the error stream, where the real
    // ffmpeg reports it too. 1920:800:0:140 is width, height, left and top: 1080 - 800 leaves 280
    // lines, so 140 above and 140 below.
    test::write_script(dir / "ffmpeg", "echo run >> '" + count.string() + "'\necho 'crop=1920:800:0:140' >&2\n");
    tools::ToolPaths tools{.ffmpeg = dir / "ffmpeg"};
    // Each run writes "run" and a line break, four bytes, so a size of 8 means two runs. Before
    // the first run there is no file, which counts as 0.
    auto runs = [&] { return std::filesystem::exists(count) ? test::read_file(count).size() / 4 : 0u; };

    const std::string path = "/v/heat.mkv";
    write::CompressInputs inputs;
    inputs.probed_file.path = path;
    inputs.probed_file.duration_ms = 5000;
    inputs.probed_file.video_tracks.push_back({.width = 1920, .height = 1080});
    inputs.settings = encode::balanced_1080p_settings();

    struct Case {
        std::string crop_mode, encoder;
        bool measured;
    };
    // Three ways not to need a measuring: no crop, a crop given by hand, and a video stream that
    // is copied, which cannot be cropped because it is not encoded again.
    for (const Case& c : {Case{"off", "x265", false}, Case{"manual", "x265", false}, Case{"auto", "copy", false}}) {
        inputs.settings.crop_mode = c.crop_mode;
        inputs.settings.encoder = c.encoder;
        EXPECT_EQ(auto_crop_for(m_state, path, inputs, tools), std::nullopt) << c.crop_mode << " " << c.encoder;
    }
    EXPECT_EQ(runs(), 0u);
    // The answer "no crop wanted" is not remembered. If it were, switching the same file to "auto"
    // below would find it and ffmpeg would not run.
    EXPECT_TRUE(m_state.compress.lock()->crop_cache.empty());

    inputs.settings.crop_mode = "auto";
    inputs.settings.encoder = "x265";
    EXPECT_EQ(auto_crop_for(m_state, path, inputs, tools), "1920:800:0:140");
    EXPECT_EQ(runs(), 1u);
    // Other settings, same file: the remembered answer.
    inputs.settings.encoder = "x264";
    // The cache goes by path alone. The black bars belong to the picture, so a change of encoder
    // does not call for another run.
    EXPECT_EQ(auto_crop_for(m_state, path, inputs, tools), "1920:800:0:140");
    EXPECT_EQ(runs(), 1u);
    EXPECT_EQ(m_state.compress.lock()->crop_cache.at(path), "1920:800:0:140");
}

TEST_F(CompressInputsTest, callers_at_the_same_time_share_one_measuring_of_a_file) {
    // The fake ffmpeg takes a while, so the callers overlap; each caller
    // holds the compress lock across the measuring, so the later ones find
    // the first one's answer.
    test::TempDir dir;
    const auto count = dir / "runs.txt";
    test::write_script(dir / "ffmpeg",
                       "echo run >> '" + count.string() + "'\nsleep 0.3\necho 'crop=1920:800:0:140' >&2\n");
    tools::ToolPaths tools{.ffmpeg = dir / "ffmpeg"};
    write::CompressInputs inputs;
    inputs.probed_file.path = "/v/heat.mkv";
    inputs.probed_file.duration_ms = 5000;
    inputs.settings = encode::balanced_1080p_settings();
    inputs.settings.crop_mode = "auto";
    inputs.settings.encoder = "x265";

    // Sized before the threads start, because each one keeps a reference to its element and a
    // vector that grew would move them. As each thread writes its own element, the answers need no
    // lock.
    std::vector<std::optional<std::string>> answers(4);
    std::vector<std::thread> callers;
    for (auto& answer : answers) {
        callers.emplace_back([&] { answer = auto_crop_for(m_state, inputs.probed_file.path, inputs, tools); });
    }
    // The answers and the count file are read after the last join, when nobody writes to them any
    // more.
    for (auto& caller : callers) caller.join();
    for (const auto& answer : answers) EXPECT_EQ(answer, "1920:800:0:140");
    // The whole content is compared: one line is one run, while four callers measuring on their
    // own would leave four.
    EXPECT_EQ(test::read_file(count), "run\n");
}

// A measuring whose ffmpeg hangs holds no one: a caller waiting for it stops
// waiting on its own cancel, the measuring caller's cancel kills ffmpeg, and
// nothing is remembered, so the next caller measures again.
TEST_F(CompressInputsTest, a_cancel_ends_a_hung_measuring_or_the_wait_for_it_and_nothing_is_kept) {
    test::TempDir dir;
    const auto pid_file = dir / "pid";
    const auto hangs = dir / "hangs";
    test::write_file(hangs, "");
    // While the `hangs` file exists the script writes down its process id and turns into a sleep.
    // `exec` keeps the id, so the number in the file is that of the process to be killed. Once the
    // file is deleted, the same script answers at once.
    test::write_script(dir / "ffmpeg", "if [ -e '" + hangs.string() + "' ]; then echo $$ > '" + pid_file.string() +
                                           "'; exec sleep 30; fi\necho 'crop=1920:800:0:140' >&2\n");
    tools::ToolPaths tools{.ffmpeg = dir / "ffmpeg"};
    write::CompressInputs inputs;
    inputs.probed_file.path = "/v/heat.mkv";
    inputs.probed_file.duration_ms = 5000;
    inputs.settings = encode::balanced_1080p_settings();
    inputs.settings.crop_mode = "auto";
    inputs.settings.encoder = "x265";
    const std::string& path = inputs.probed_file.path;
    // Reads the state letter from /proc. The program name stands in brackets and may hold brackets
    // itself, hence the search from the end: in "1234 (sleep) S" the last one is at 11 and the
    // letter at 13. Z is a process that has ended but was not yet collected, which counts as gone.
    const auto alive = [](int pid) {
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        if (!std::filesystem::exists(stat)) return false;
        const std::string text = test::read_file(stat);
        const auto close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    };

    const auto measuring = support::Cancel::flag();
    const auto waiting = support::Cancel::flag();
    // Starts with text in it, so that an empty value after the join proves the call returned one
    // and the variable was not simply left alone.
    std::optional<std::string> measured = "unset";
    std::optional<std::string> waited = "unset";
    std::thread first([&] { measured = auto_crop_for(m_state, path, inputs, tools, measuring); });
    // The shell creates the file before it writes the number, so existing is not enough. The wait
    // also makes sure the first caller is the one measuring before the second one starts.
    ASSERT_TRUE(
        test::wait_until([&] { return std::filesystem::exists(pid_file) && !test::read_file(pid_file).empty(); },
                         std::chrono::seconds(10), std::chrono::milliseconds(10)));
    const int pid = std::stoi(test::read_file(pid_file));
    std::thread second([&] { waited = auto_crop_for(m_state, path, inputs, tools, waiting); });
    // The cancel may come before the second caller has begun to wait or while it does. Both must
    // give an empty answer, so no pause is needed here.
    waiting.request();
    second.join();
    EXPECT_EQ(waited, std::nullopt);
    EXPECT_TRUE(alive(pid)) << "the waiting caller came back before the measuring ended";

    measuring.request();
    first.join();
    EXPECT_EQ(measured, std::nullopt);
    EXPECT_FALSE(alive(pid)) << "the hung ffmpeg is gone";
    {
        // The braces end this lock before `auto_crop_for` is called again below, which needs the
        // same state.
        auto compress = m_state.compress.lock();
        EXPECT_FALSE(compress->crop_cache.contains(path)) << "a cancelled measuring is no finding";
        // The note that a measuring is under way must go with it, or later callers would wait for
        // a run that has ended.
        EXPECT_TRUE(compress->crop_measuring.empty());
    }
    std::filesystem::remove(hangs);
    // The empty answer of the cancelled run was not stored, so ffmpeg runs again and the crop is
    // found this time.
    EXPECT_EQ(auto_crop_for(m_state, path, inputs, tools), "1920:800:0:140");
}

}  // namespace
}  // namespace qb::scan
