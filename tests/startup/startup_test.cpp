// Start-up: the command line, the theme script, the state it builds, the
// order of its log lines as the real executable writes them, and the exit
// code when the application context can't be built.

#include "desktop/native/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "core/edits/reserved_outputs.h"
#include "core/metadata/http_agent.h"
#include "core/tools/tool_lookup.h"
#include "core/utf8/utf8.h"
#include "desktop/native/state/app_state.h"
#include "tests/fixtures/app_process.h"
#include "tests/fixtures/bridge_client.h"
#include "tests/fixtures/https_stub.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::app {
namespace {

using nlohmann::json;
using test::Executable;

// A credential store with nothing in it, for start-ups inside the test.
class EmptyStore final : public platform::CredentialStore {
public:
    // Success with an empty optional means that no credential is stored, which callers can tell
    // apart from the error string of a failed read.
    std::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
        return std::optional<std::string>{};
    }
    // Writing and removing report success but keep nothing, so a read after a write still finds no
    // credential.
    std::expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override { return {}; }
    std::expected<void, std::string> remove(std::string_view, std::string_view) override { return {}; }
};

TEST(ThemeInitScript, only_the_exact_words_dark_and_light_give_a_script) {
    // The expected script is compared byte for byte. It sets the attribute at once if the root
    // element exists and again on DOMContentLoaded, so the theme is in place whichever comes
    // first. The word goes between the two halves with its double quotes.
    const std::string before =
        "(function() { function set() { if (document.documentElement) "
        "document.documentElement.setAttribute('data-theme', ";
    const std::string after = "); } set(); document.addEventListener('DOMContentLoaded', set); })();";
    EXPECT_EQ(theme_init_script("dark"), before + "\"dark\"" + after);
    EXPECT_EQ(theme_init_script("light"), before + "\"light\"" + after);
    // Near misses in case, spaces and line ends count as other words: the setting is matched as it
    // stands, without trimming or folding. The empty result means that no script is to be
    // injected.
    for (std::string other : {"system", "", "DARK", "Dark", " dark", "dark ", "light\n", "blue"}) {
        EXPECT_EQ(theme_init_script(other), "") << '"' << other << '"';
    }
}

TEST(CommandLine, serve_and_port_are_read_and_anything_else_is_refused) {
    struct Case {
        std::vector<std::string_view> args;
        std::optional<RunMode> mode;  // none: refused
        std::uint16_t port = 0;
    };
    // The cases hold the edges of the port range: 65535 still fits 16 bits and 65536 does not. The
    // whole value must be a number, so "80x" is refused rather than read as 80. Both ways of
    // writing the option, two words or one with "=", are accepted, in either order with --serve,
    // and a port without --serve leaves the mode at Window.
    const std::vector<Case> cases = {
        {{}, RunMode::Window, 0},
        {{"--serve"}, RunMode::Serve, 0},
        {{"--serve", "--port", "8123"}, RunMode::Serve, 8123},
        {{"--port=0", "--serve"}, RunMode::Serve, 0},
        {{"--port", "65535"}, RunMode::Window, 65535},
        {{"--port"}, std::nullopt},
        {{"--port", "65536"}, std::nullopt},
        {{"--port", "-1"}, std::nullopt},
        {{"--port", "80x"}, std::nullopt},
        {{"--port", ""}, std::nullopt},
        {{"--Serve"}, std::nullopt},
        {{"serve"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto options = parse_command_line(c.args);
        std::string shown;
        for (auto a : c.args) shown += std::string(a) + " ";
        // A refused line has no options to compare, so the case ends here, before `options` is
        // dereferenced.
        if (!c.mode) {
            EXPECT_FALSE(options) << shown;
            continue;
        }
        ASSERT_TRUE(options) << shown << options.error();
        EXPECT_EQ(options->mode, *c.mode) << shown;
        EXPECT_EQ(options->port, c.port) << shown;
    }
}

TEST(AppStateAtStart, parts_start_from_the_settings_the_default_presets_and_nothing_running) {
    test::TempDir config;
    // The variable has to be set before build_app_state runs, because the settings are looked up
    // under it; the "light" checked below shows that this file was the one read.
    test::ScopedEnv env("XDG_CONFIG_HOME", config.path().c_str());
    test::write_file(config / "QuillBarrow" / "settings.json", R"({"theme": "light"})");
    EmptyStore store;
    auto state = state::build_app_state(store);
    EXPECT_EQ(state->settings.snapshot().theme, "light");
    EXPECT_EQ(state->active_preset.snapshot(), naming::default_app_preset());
    auto compress = state->compress.snapshot();
    EXPECT_EQ(compress.active_preset_id, "1080p-balanced");
    EXPECT_FALSE(compress.preset_dirty);
    EXPECT_TRUE(compress.overrides.empty());
    // This guard and the one for the preview below stay locked until the test ends, so a later
    // check that locks either part again must first let them go.
    auto queue = state->queue.lock();
    EXPECT_FALSE(queue->running);
    EXPECT_TRUE(queue->pending.empty());
    EXPECT_FALSE(state->sample_cancel.snapshot().has_value());
    EXPECT_FALSE(state->health_cancel.snapshot().has_value());
    auto preview = state->sync_preview.lock();
    EXPECT_EQ(preview->token, "");
    // The stop handle is live from the start though no preview has run: it can be asked to stop
    // and has not been. A handle without that ability would make the next check pass for nothing,
    // hence the ASSERT.
    ASSERT_TRUE(preview->stop.can_request());
    EXPECT_FALSE(preview->stop.requested());
    EXPECT_FALSE(preview->stopped_token);
}

TEST(Run, a_context_that_fails_to_build_ends_start_up_with_exit_code_101) {
    test::clear_log();
    EmptyStore store;
    RunOptions options;
    options.mode = RunMode::Serve;
    options.credentials = &store;
    // The return type has to be written out: the body only throws, so it would be deduced as void
    // and would not fit a builder that returns an AppContext.
    options.build_context = []() -> config::AppContext { throw std::runtime_error("the icon is missing"); };
    // Capture covers run() alone, so the text compared below is everything that start-up wrote to
    // stderr. The exception's own message ends it, after a fixed beginning.
    testing::internal::CaptureStderr();
    int code = run(options);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, "the generated application context panicked during creation: the icon is missing\n");
    // Start-up got as far as the context and no further: no set-up hook ran.
    EXPECT_EQ(test::log_messages(), (std::vector<std::string>{"INFO QuillBarrow 1.0.1 starting",
                                                              "INFO Theme init script: none (system theme)"}));
}

using test::Executable;
using test::free_port;

TEST(ServeMode, starts_in_order_prints_the_ready_line_answers_calls_and_stops_on_sigterm) {
    test::TempDir config;
    // Both files are written before the process starts, since the theme and the active preset are
    // read from them during start-up.
    test::write_file(config / "QuillBarrow" / "settings.json", R"({"theme": "dark"})");
    test::write_file(config / "QuillBarrow" / "active_preset.json",
                     R"({"presetFormatVersion": 1, "name": null, "preset": {"naming_preset": "jellyfin"}})");
    Executable app(config.path(), {"--serve"});
    auto line = app.first_line();
    ASSERT_TRUE(line);
    std::smatch m;
    // regex_match takes the whole line, so nothing may stand before or after the address. The
    // token is 64 lower-case hexadecimal digits, which is 32 bytes, and the port is whatever the
    // system gave, as none was asked for.
    ASSERT_TRUE(std::regex_match(
        *line, m, std::regex(R"(QuillBarrow is ready at http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64}))")))
        << *line;
    auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
    std::string token = m[2];

    auto client = test::BridgeClient::connect({.port = port, .token = token});
    ASSERT_TRUE(client) << client.error();
    EXPECT_EQ((*client)->call("core_version").ok, json("0.1.0"));
    EXPECT_EQ((*client)->call("list_presets").ok, json::array());
    // The active preset comes from active_preset.json.
    EXPECT_EQ((*client)->call("get_active_preset").ok.value_or(json::object()).value("naming_preset", ""), "jellyfin");
    // Command names are case-sensitive, and the error repeats the name as it was sent.
    EXPECT_EQ((*client)->call("Core_version").err, "Command Core_version not found");
    EXPECT_FALSE(test::BridgeClient::connect({.port = port, .token = std::string(64, '0')}));

    // The process is ended before its log is read, so the list below is complete. stop() gives a
    // raw wait status: WIFEXITED must hold before WEXITSTATUS means anything, and it shows that
    // SIGTERM led to an orderly exit rather than killing the process.
    int status = app.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto tools_dir = std::filesystem::path(QB_APP_EXECUTABLE).parent_path() / "tools";
    // Equality with the whole list fixes both the order and the absence of other lines. The tools
    // folder is looked for beside the executable and is expected to be missing there, so a build
    // that puts one there changes the third line.
    EXPECT_EQ(test::log_messages(config / "QuillBarrow" / "diagnostics.log"),
              (std::vector<std::string>{
                  "INFO QuillBarrow 1.0.1 starting",
                  "INFO Theme init script: " + theme_init_script("dark"),
                  "WARN bundled tools directory missing at " + tools_dir.string() + " — falling back to PATH",
                  "INFO loopback bridge listening on 127.0.0.1:" + std::to_string(port),
              }));
}

TEST(ServeMode, the_text_files_of_converted_tracks_are_deleted_at_exit) {
    const tools::ToolPaths found = tools::tool_paths();
    QB_REQUIRE(found.tesseract && found.mkvextract && found.mkvmerge, "Tesseract and MKVToolNix needed");
    const std::string video = test::pgs_mkv().string();
    test::TempDir config;
    test::TempDir tmp;
    test::write_file(config / "QuillBarrow" / "settings.json", R"({"offline_mode": true})");
    // A process takes its environment when it starts, so TMPDIR is set before the application is
    // launched; from then on its temporary files land in a folder that the test can list.
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    Executable app(config.path(), {"--serve"});
    auto line = app.first_line();
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64}))"))) << *line;
    auto client = test::BridgeClient::connect({.port = static_cast<std::uint16_t>(std::stoi(m[1])), .token = m[2]});
    ASSERT_TRUE(client) << client.error();

    ASSERT_TRUE((*client)->call("scan_files", {{"paths", {video}}}).ok);
    // The answer to scan_files does not mean that the scan is over, so the event is awaited before
    // a track of the film is asked for.
    ASSERT_TRUE((*client)->wait_event("scan:done", std::chrono::seconds(120)));
    // Sending and waiting are separate steps here, which lets the wait have a limit of its own, 60
    // seconds for the text recognition.
    auto converted = (*client)->wait_answer(
        (*client)->send_call("convert_subtitle_to_text",
                             {{"path", video}, {"trackIndex", 1}, {"onProgress", {{"__channel", 1}}}}),
        std::chrono::seconds(60));
    ASSERT_TRUE(converted.ok) << converted.err.value_or("");
    // The track's text lives in a private file of the session's own.
    const auto srt_files = [&] {
        // This list hides the tool paths of the same name above. Only the top level of the folder
        // is searched.
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
            if (entry.path().extension() == ".srt") found.push_back(entry.path());
        }
        return found;
    };
    // One file must exist now, or the empty list after exit would prove nothing.
    ASSERT_EQ(srt_files().size(), 1u);

    // `client` holds a unique_ptr, so the arrow reaches the pointer and reset() destroys the
    // client: the connection is gone before the application is told to stop.
    client->reset();
    const int status = app.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(srt_files().empty());
}

TEST(ServeMode, samples_previews_and_a_sample_test_cut_short_leave_no_temporary_file_after_exit) {
    const tools::ToolPaths found = tools::tool_paths();
    QB_REQUIRE(found.ffmpeg && found.ffprobe && found.mkvmerge, "ffmpeg and MKVToolNix needed");
    const std::string clip = test::ffmpeg_tagged_mkv().string();
    test::TempDir config;
    test::TempDir tmp;
    // The film gets a folder apart from TMPDIR, so that listing the temporary folder shows the
    // application's files alone, and it is a copy, so that the shared clip stays as it is.
    test::TempDir films;
    const std::string video = (films / "Film.mkv").string();
    std::filesystem::copy_file(clip, video);
    test::write_file(config / "QuillBarrow" / "settings.json", R"({"offline_mode": true})");
    test::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    // Every entry counts, whatever its name or kind, so a leftover of a sort not thought of here
    // also fails the test. The names are kept to make that failure readable.
    const auto temporary_files = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    };

    Executable app(config.path(), {"--serve"});
    auto line = app.first_line();
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64}))"))) << *line;
    auto client = test::BridgeClient::connect({.port = static_cast<std::uint16_t>(std::stoi(m[1])), .token = m[2]});
    ASSERT_TRUE(client) << client.error();
    // This reference points into the client that client->reset() destroys further down, so it must
    // not be used after that line.
    auto& bridge = **client;
    // Encoding can be slow, so each of these commands may take up to 120 seconds to answer.
    const auto answer = [&](std::string_view command, const json& args) {
        return bridge.wait_answer(bridge.send_call(command, args), std::chrono::seconds(120));
    };

    ASSERT_TRUE(bridge.call("scan_files", {{"paths", {video}}}).ok);
    ASSERT_TRUE(bridge.wait_event("scan:done", std::chrono::seconds(120)));
    // Two passes, so the encode has logs of its own to clean up.
    ASSERT_TRUE(answer("update_compress_settings", {{"scope", "batch"},
                                                    {"updates",
                                                     {{"encoder", "x264"},
                                                      {"vpreset", "ultrafast"},
                                                      {"quality_mode", "bitrate"},
                                                      {"bitrate", 300},
                                                      {"two_pass", true},
                                                      {"crop_mode", "auto"}}}})
                    .ok);
    auto sample = answer("test_encode_sample", {{"path", video}});
    ASSERT_TRUE(sample.ok) << sample.err.value_or("");
    ASSERT_TRUE(answer("get_compress_command", {{"path", video}}).ok);
    ASSERT_TRUE(answer("get_compress_preview_frame", {{"path", video}, {"positionIndex", 4}}).ok);
    // A frame comes back as raw bytes rather than as JSON, which is why `bytes` is checked here
    // and `ok` elsewhere.
    EXPECT_TRUE(answer("get_sample_frame", {{"path", video}, {"frame", 1}, {"side", "before"}}).bytes);
    // The sample alone is kept while the application runs.
    const auto kept = temporary_files();
    // By now an encode in two passes, a preview frame and a sample frame have been made. One
    // remaining entry means that the pass logs and the frames' files were removed as each command
    // finished, not merely at exit.
    ASSERT_EQ(kept.size(), 1u) << testing::PrintToString(kept);
    EXPECT_TRUE(kept[0].starts_with("quillbarrow_")) << kept[0];

    // A second sample still encoding when the application is told to stop.
    bridge.send_call("update_compress_settings", {{"scope", "batch"}, {"updates", {{"vpreset", "veryslow"}}}});
    // The answer is not awaited, because the encode has to be under way when the signal arrives;
    // the "veryslow" preset sent just before draws it out.
    bridge.send_call("test_encode_sample", {{"path", video}});
    // Gives the encode up to five seconds to show progress. The result is not checked, so the stop
    // follows in either case.
    bridge.wait_event("compress:sample-progress", std::chrono::seconds(5));
    client->reset();
    const int status = app.stop(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status));
    // Two things must be gone: the finished sample that was kept while the application ran, and
    // whatever the interrupted encode had written.
    EXPECT_TRUE(temporary_files().empty()) << testing::PrintToString(temporary_files());
}

TEST(ServeMode, listens_on_the_port_asked_for_and_stops_on_sigint) {
    test::TempDir config;
    // The port is chosen before the start, so the ready line can be compared with a known number
    // instead of being searched for one.
    auto port = free_port();
    Executable app(config.path(), {"--serve", "--port", std::to_string(port)});
    auto line = app.first_line();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("QuillBarrow is ready at http://127.0.0.1:" + std::to_string(port) + "/#token="))
        << *line;
    int status = app.stop(SIGINT);
    // WTERMSIG has a meaning only when the process was ended by a signal, which is just the case
    // in which this message is printed.
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ServeMode, a_bad_command_line_exits_with_code_2_and_a_busy_port_with_1) {
    test::TempDir config;
    Executable bad(config.path(), {"--serve", "--port", "http"});
    // The process is expected to end by itself, so the test waits for it and sends no signal.
    int status = bad.wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);

    // The first application stays alive until the end of the test and so keeps its port taken
    // while the second one tries it.
    Executable first(config.path(), {"--serve"});
    auto line = first.first_line();
    ASSERT_TRUE(line);
    auto port = line->substr(line->find("127.0.0.1:") + 10);
    port = port.substr(0, port.find('/'));
    Executable second(config.path(), {"--serve", "--port", port});
    status = second.wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// The data folder of an older version: open to everyone, with the temporary
// file of a settings write that a kill cut short (a key may be in it).
TEST(ServeMode, at_start_the_data_folder_becomes_private_and_leftover_temporary_files_go) {
    test::TempDir config;
    const auto folder = config / "QuillBarrow";
    test::write_file(folder / "diagnostics.log", "[2026-01-01 00:00:00.000Z] INFO  before\n");
    test::write_file(folder / "history.jsonl", "");
    // This name and the next both contain ".qbtmp-", but they differ in what follows it: six
    // characters here, one there. The first is to be deleted and the second kept, so the clean-up
    // has to match the whole form of the name and not just that part.
    test::write_file(folder / "settings.json.qbtmp-Ab12Cd", R"({"tmdb_api_key": "secret"})");
    test::write_file(folder / "notes.qbtmp-x", "not ours: the wrong form of name");
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder / "diagnostics.log").c_str(), 0644);
    ::chmod((folder / "history.jsonl").c_str(), 0664);

    Executable app(config.path(), {"--serve"});
    // The ready line shows that start-up got through before the signal is sent; a stop sent too
    // early could leave the folder as it was.
    ASSERT_TRUE(app.first_line());
    app.stop(SIGTERM);

    auto mode = [](const std::filesystem::path& path) {
        // The mask drops the file type and keeps the permission bits, so a plain file's 0100600
        // becomes 0600. lstat reads the entry itself, so a link would not pass with the mode of
        // its target.
        struct stat info {};
        ::lstat(path.c_str(), &info);
        return info.st_mode & 07777;
    };
    // The modes were loosened above to 0755, 0644 and 0664, so these values can only come from the
    // start-up.
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / "diagnostics.log"), 0600u);
    EXPECT_EQ(mode(folder / "history.jsonl"), 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder / "settings.json.qbtmp-Ab12Cd"));
    EXPECT_TRUE(std::filesystem::exists(folder / "notes.qbtmp-x"));
    const auto messages = test::log_messages(folder / "diagnostics.log");
    // The line is searched for, because the log also holds the entry from before the start and the
    // run's other lines. The count of 1 again shows that the second file was left out.
    EXPECT_NE(std::ranges::find(messages,
                                "INFO removed 1 temporary file(s) left in the data folder by an "
                                "interrupted write"),
              messages.end());

    // A data folder made afresh is private from the start.
    test::TempDir fresh;
    // Nothing was written under `fresh` beforehand, so the folder and the log get their modes from
    // the application alone.
    Executable second(fresh.path(), {"--serve"});
    ASSERT_TRUE(second.first_line());
    second.stop(SIGTERM);
    EXPECT_EQ(mode(fresh / "QuillBarrow"), 0700u);
    EXPECT_EQ(mode(fresh / "QuillBarrow" / "diagnostics.log"), 0600u);
}

// A run killed while writing left a half output beside a film; the record
// names it, and another name that now holds a file of the user's.
TEST(ServeMode, at_start_the_recorded_leftovers_of_a_killed_run_go_and_nothing_else) {
    test::TempDir config;
    test::TempDir films;
    const auto half = films / "Heat.quillbarrow.mkv";
    const auto users = films / "Ronin.quillbarrow.mkv";
    test::write_file(half, "half a film");
    test::write_file(users, "the user's own");
    // The name has the same form as the two in the record, so its survival shows that start-up
    // goes by the record and does not sweep the folder for such names.
    test::write_file(films / "Alien.quillbarrow.mkv", "not in the record");
    struct stat info {};
    ASSERT_EQ(::stat(half.c_str(), &info), 0);
    // Its birth time too, where the file system keeps one, as the record
    // keeps it.
    struct statx birth {};
    ASSERT_EQ(::statx(AT_FDCWD, half.c_str(), 0, STATX_BTIME, &birth), 0);
    // Seconds and nanoseconds become one count of nanoseconds: 1,700,000,000 s and 5 ns give
    // 1,700,000,000,000,000,005. The mask says whether the file system filled in the field at all;
    // without it the value is 0, for no birth time known.
    const std::int64_t born =
        (birth.stx_mask & STATX_BTIME) != 0 ? birth.stx_btime.tv_sec * 1'000'000'000LL + birth.stx_btime.tv_nsec : 0;
    // pid 0 is never a process of ours: the run that wrote these has ended.
    // The second name holds another file now (its inode is not the one made).
    std::vector<edits::ReservedOutput> entries = {
        {.path = half, .device = info.st_dev, .inode = info.st_ino, .born_ns = born, .pid = 0, .process_start = 1},
        {.path = users, .device = info.st_dev, .inode = info.st_ino, .born_ns = born, .pid = 0, .process_start = 1},
    };
    // The record is written with the program's own writer, so the test follows its format, and
    // before the launch, since it is read at start.
    test::write_file(config / "QuillBarrow" / "reserved_outputs.json", edits::reserved_outputs_text(entries));

    Executable app(config.path(), {"--serve"});
    ASSERT_TRUE(app.first_line());
    app.stop(SIGTERM);

    EXPECT_FALSE(std::filesystem::exists(half));
    // The file is read back rather than just looked for, so a file emptied or replaced under the
    // same name would fail as well.
    EXPECT_EQ(test::read_file(users), "the user's own");
    EXPECT_TRUE(std::filesystem::exists(films / "Alien.quillbarrow.mkv"));
    // The record ends up empty although one of its files was left in place: an entry is settled
    // once it has been judged, and is not tried again at the next start.
    EXPECT_EQ(edits::parse_reserved_outputs(test::read_file(config / "QuillBarrow" / "reserved_outputs.json")),
              std::vector<edits::ReservedOutput>{});
    const auto messages = test::log_messages(config / "QuillBarrow" / "diagnostics.log");
    // The log shortens the folder to "…", so the expected line holds the file name alone.
    EXPECT_NE(std::ranges::find(messages,
                                "INFO removed …/Heat.quillbarrow.mkv, a temporary file left by an interrupted write"),
              messages.end());
}

// A record that names a user's film, episode and notes with their real
// device and inode, no birth time and a process that has ended (as a damaged
// or planted record would): at start nothing of them is deleted, and the log
// says why for each.
TEST(ServeMode, at_start_a_record_naming_the_users_files_deletes_none_of_them) {
    test::TempDir config;
    test::TempDir library;
    const std::vector<std::filesystem::path> users = {library / "Heat (1995).mkv", library / "The Office S02E03.mkv",
                                                      library / "notes.txt"};
    std::vector<edits::ReservedOutput> entries;
    for (const auto& path : users) {
        test::write_file(path, "the user's " + path.filename().string());
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // Device and inode are the file's real ones, so unlike in the test before they cannot be
        // what protects it; only the name is left to decide.
        entries.push_back({.path = path, .device = info.st_dev, .inode = info.st_ino, .pid = 0, .process_start = 1});
    }
    test::write_file(config / "QuillBarrow" / "reserved_outputs.json", edits::reserved_outputs_text(entries));

    Executable app(config.path(), {"--serve"});
    ASSERT_TRUE(app.first_line());
    app.stop(SIGTERM);

    const auto messages = test::log_messages(config / "QuillBarrow" / "diagnostics.log");
    for (const auto& path : users) {
        EXPECT_EQ(test::read_file(path), "the user's " + path.filename().string());
        // One line is built for each file, so a single warning for the whole record would not be
        // enough.
        const std::string why = "WARN left …/" + path.filename().string() +
                                " alone: the record of temporary files names it, but its name is not one of "
                                "QuillBarrow's temporary names";
        EXPECT_NE(std::ranges::find(messages, why), messages.end()) << why << "\n" << testing::PrintToString(messages);
    }
    // Refused entries are dropped too, so the same warnings do not come back at every start.
    EXPECT_EQ(edits::parse_reserved_outputs(test::read_file(config / "QuillBarrow" / "reserved_outputs.json")),
              std::vector<edits::ReservedOutput>{});
}

// Started from a folder whose name is not UTF-8, the executable names that
// folder in a WARN line. The log stays UTF-8, so it is still read and cut:
// here a log of an older version, past the limit and with bad bytes of its
// own, is cut at the first entry of the run.
TEST(ServeMode, a_start_from_a_folder_whose_name_is_not_utf8_leaves_a_log_that_is_read_and_cut) {
    test::TempDir place;
    // The bytes FF and FE occur nowhere in valid UTF-8, yet Linux allows them in a file name.
    const auto odd_folder = place / "bin-\xFF\xFE";
    std::filesystem::create_directory(odd_folder);
    const auto program = odd_folder / "quillbarrow";
    std::error_code linked;
    // A hard link gives the program a real path inside the odd folder, where a symbolic link could
    // be resolved back to the build folder. Hard links cannot cross file systems, so when the
    // temporary folder is on another one the file is copied instead.
    std::filesystem::create_hard_link(QB_APP_EXECUTABLE, program, linked);
    if (linked) std::filesystem::copy_file(QB_APP_EXECUTABLE, program);

    test::TempDir config;
    const auto log = config / "QuillBarrow" / "diagnostics.log";
    // Filled until it reaches the rotation threshold, with C0 in every entry, a byte that valid
    // UTF-8 never contains.
    std::string old;
    while (old.size() < log::log_rotation_threshold) old += "[2026-01-01 00:00:00.000Z] INFO  old \xC0 entry\n";
    test::write_file(log, old);

    Executable app(config.path(), {"--serve"}, program.string());
    const auto line = app.first_line();
    ASSERT_TRUE(line);
    std::smatch m;
    // The matches in `m` point into the string that was searched, so it is kept in a variable that
    // outlives their use below.
    const std::string ready = *line;
    ASSERT_TRUE(std::regex_search(ready, m, std::regex(R"(127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]+))")));
    auto client = test::BridgeClient::connect({.port = static_cast<std::uint16_t>(std::stoi(m[1])), .token = m[2]});
    ASSERT_TRUE(client) << client.error();
    // Asked for while the application runs, so the log passes through its own reader and then
    // through JSON, which has to be UTF-8. Reading the file from the test would not cover that
    // path.
    const auto lines = (*client)->call("get_diagnostics_log", {{"maxLines", 3}});
    app.stop(SIGTERM);

    const std::string text = test::read_file(log);
    // The old text alone had reached the threshold, so a smaller file proves that it was cut, and
    // a valid one that no old entry with its C0 byte remains.
    EXPECT_LT(text.size(), log::log_rotation_threshold);
    EXPECT_TRUE(utf8::is_valid_utf8(text));
    // Each of the two bad bytes becomes one replacement character, so FF FE shows as two of them.
    const std::string shown = "bundled tools directory missing at " + (place / "bin-\uFFFD\uFFFD").string() + "/tools";
    EXPECT_NE(text.find(shown), std::string::npos);
    ASSERT_TRUE(lines.ok) << lines.err.value_or("");
    ASSERT_EQ(lines.ok->size(), 3u);
    bool warned = false;
    // The warning may be any of the three lines returned, so the check does not depend on which
    // lines follow it at start.
    for (const auto& entry : *lines.ok) warned = warned || entry.get<std::string>().find(shown) != std::string::npos;
    EXPECT_TRUE(warned) << lines.ok->dump();
}

// A test of the whole program reaches a local stub through the two test
// variables alone; the run says so in its log.
TEST(ServeMode, the_test_connection_variables_send_requests_to_a_local_stub_and_are_logged) {
    test::HttpsStub stub;
    // The length is given by hand and must follow the text: 8 bytes of PNG signature and 13 of
    // "-poster-bytes" make 21.
    const std::string png("\x89PNG\r\n\x1A\n-poster-bytes", 21);
    stub.set_handler([&png](const test::StubRequest&) {
        return test::StubReply{.status = 200, .body = png, .content_type = "image/png"};
    });
    // The entry reads as host and port asked for, then host and port to connect to: requests for
    // image.tmdb.org on 443 go to the stub's port on this machine.
    const std::string entry = "image.tmdb.org:443:127.0.0.1:" + std::to_string(stub.port());
    // The stub answers over HTTPS, so the application is given the authority of the test
    // certificates to check it against.
    const std::string ca = test::test_certificates().ca_cert.string();
    test::TempDir config;
    // Held in an optional so that it can be started inside the block below and still live after
    // it. The variables are set just for the launch: the child keeps its own copy, and the test
    // process gets its environment back.
    std::optional<Executable> app;
    {
        test::ScopedEnv connect_to(metadata::test_connect_to_variable, entry.c_str());
        test::ScopedEnv ca_file(metadata::test_ca_file_variable, ca.c_str());
        app.emplace(config.path(), std::vector<std::string>{"--serve"});
    }
    auto line = app->first_line();
    ASSERT_TRUE(line);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64}))"))) << *line;
    auto client = test::BridgeClient::connect({.port = static_cast<std::uint16_t>(std::stoi(m[1])), .token = m[2]});
    ASSERT_TRUE(client) << client.error();

    const auto poster = (*client)->call("get_poster", {{"url", "https://image.tmdb.org/t/p/w92/poster.png"}});
    client->reset();
    app->stop(SIGTERM);

    ASSERT_TRUE(poster.ok) << poster.err.value_or("");
    // The picture comes back as a data URL. Its 21 bytes make 28 base64 characters, a multiple of
    // three bytes, so there is no padding at the end.
    EXPECT_EQ(*poster.ok, json("data:image/png;base64,iVBORw0KGgotcG9zdGVyLWJ5dGVz"));
    const auto requests = stub.requests();
    ASSERT_EQ(requests.size(), 1u);
    // Just the connection is redirected: the request still names the public host and carries the
    // path of the original address.
    EXPECT_EQ(requests[0].host, "image.tmdb.org");
    EXPECT_EQ(requests[0].path, "/t/p/w92/poster.png");
    const auto messages = test::log_messages(config / "QuillBarrow" / "diagnostics.log");
    ASSERT_GE(messages.size(), 2u);
    // The warning must be the second line, right after "starting", so that a log from such a run
    // shows it before any other work.
    EXPECT_EQ(messages[1], "WARN test connection settings in use: connect-to " + entry + "; CA file " + ca);
}

}  // namespace
}  // namespace qb::app
