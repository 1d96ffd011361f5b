// Faults injected into every write road of the real executable, driven
// through its bridge on generated media: the application killed (-9) at
// moments spread over an apply and over a queue run, the tool killed while
// it writes, a full disk, read-only and cross-device destinations, and a
// source cut short after its scan. After the next start every source is
// either its original bytes or its complete edited output, no temporary file
// of ours is left in a user's folder, and every result reported is what is
// on disk.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/edits/file_edits.h"
#include "core/edits/header_undo.h"
#include "core/edits/reserved_outputs.h"
#include "core/encode/encode_preset_store.h"
#include "core/support/file_display_name.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/app_process.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/shell/write_trials.h"

namespace qb::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// ffmpeg-muxed (so little room is left in its headers), long enough that a
// write takes a while: video, then an English and a French audio track.
// Under eight seconds, so that the queue's crop detection reads it once
// (a longer film is read in six stretches of eight seconds, which overlap
// here): the thirty queue trials spend their time writing.
fs::path film() {
    // clang-format off
    return test::ffmpeg_fixture(
        "fault-film.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=7.5",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=7.5",
         "-f", "lavfi", "-i", "sine=frequency=660:duration=7.5",
         "-map", "0:v", "-map", "1:a", "-map", "2:a",
         "-c:v", "libx264", "-preset", "ultrafast", "-qp", "8", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fre"});
    // clang-format on
}

const std::string& film_bytes() {
    static const std::string bytes = test::read_file(film());
    return bytes;
}

// A name longer than the room ffmpeg leaves in the track headers.
constexpr const char* long_track_name = "Director's commentary, restored";

// What is written into one source.
enum class Edit { DropTrack, RenameTrack, Encode };

struct Source {
    std::string stem;
    Edit edit = Edit::DropTrack;
    // Renamed to "{stem} moved.mkv" as well.
    bool new_name = false;
};

// mkvmerge's reading of a file; none when it can't read it.
std::optional<json> identify(const fs::path& path) {
    FILE* pipe = ::popen(("mkvmerge -J " + quoted(path.string()) + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    ::pclose(pipe);
    auto parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.value("container", json::object()).value("recognized", false)) {
        return std::nullopt;
    }
    return parsed;
}

double duration_seconds(const json& identified) {
    return identified["container"]["properties"].value("duration", 0.0) / 1e9;
}

// Whether `path` holds the whole result of `edit` written into the film.
bool is_complete_output(const fs::path& path, Edit edit) {
    static const double film_duration = duration_seconds(identify(film()).value_or(json::object()));
    const auto found = identify(path);
    if (!found) return false;
    const json& tracks = (*found)["tracks"];
    if (std::abs(duration_seconds(*found) - film_duration) > 0.3) return false;
    switch (edit) {
    case Edit::DropTrack: return tracks.size() == 2 && tracks[1]["properties"].value("language", "") == "eng";
    case Edit::RenameTrack:
        return tracks.size() == 3 && tracks[1]["properties"].value("track_name", "") == long_track_name &&
               tracks[2]["properties"].value("language", "") == "fre";
    case Edit::Encode: return tracks.size() >= 2 && tracks[0].value("type", "") == "video";
    }
    return false;
}

// What mkvmerge sees in a file, for a failure message.
std::string describe(const fs::path& path) {
    const auto found = identify(path);
    if (!found) return "not a readable container";
    std::string text = std::to_string(duration_seconds(*found)) + " s;";
    for (const auto& track : (*found)["tracks"]) {
        text += " " + track.value("type", std::string()) + " " + track["properties"].value("language", std::string()) +
                " \"" + track["properties"].value("track_name", std::string()) + "\"";
    }
    return text;
}

bool holds_original(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && fs::file_size(path, error) == film_bytes().size() &&
           test::read_file(path) == film_bytes();
}

bool is_ours(const fs::path& path) { return path.filename().string().find(".quillbarrow") != std::string::npos; }

std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code error;
    for (fs::directory_iterator it{folder, error}, end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file()) found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Which write a kill trial starts.
enum class Writer { Apply, Queue };

// A result the page was given: the path, ok, the error and the final path.
struct Reported {
    std::string path;
    bool ok = false;
    std::string error;
    std::optional<std::string> final_path;
};

// One batch of sources in their own folder, the application that writes
// them, and what it reported.
class Batch {
public:
    Batch(const fs::path& folder, std::vector<Source> sources, fs::path output = {})
        : m_folder(folder), m_output(output.empty() ? folder : output), m_sources(std::move(sources)) {
        fs::create_directories(m_folder);
        for (const auto& source : m_sources) fs::copy_file(film(), path_of(source));
    }

    fs::path path_of(const Source& source) const { return m_folder / (source.stem + ".mkv"); }
    const std::vector<Source>& sources() const { return m_sources; }
    const fs::path& folder() const { return m_folder; }

    // Scans the batch and sets every source's edit, as the page would.
    void prepare(test::BridgeClient& page) const {
        std::vector<std::string> paths;
        for (const auto& source : m_sources) paths.push_back(path_of(source).string());
        const auto scanned = page.call("scan_files", {{"paths", paths}});
        ASSERT_TRUE(scanned.ok) << scanned.err.value_or("no answer");
        ASSERT_TRUE(page.wait_event("scan:done", 120s)) << "the scan did not finish";
        if (std::ranges::any_of(m_sources, [](const Source& source) { return source.edit == Edit::Encode; })) {
            // The quickest encode there is.
            const auto set = page.call(
                "update_compress_settings",
                {{"scope", "batch"},
                 {"updates",
                  {{"encoder", "x264"}, {"vpreset", "ultrafast"}, {"crop_mode", "off"}, {"container", "mkv"}}}});
            ASSERT_TRUE(set.ok) << set.err.value_or("");
        }
        for (const auto& source : m_sources) {
            const std::string path = path_of(source).string();
            test::BridgeAnswer answer;
            switch (source.edit) {
            case Edit::DropTrack:
                answer = page.call("update_track_field",
                                   {{"path", path}, {"trackIndex", 2}, {"field", "action"}, {"value", true}});
                break;
            case Edit::RenameTrack:
                // The French track is kept (the plan would drop it), so that
                // the only change is in the headers.
                answer = page.call("update_track_field",
                                   {{"path", path}, {"trackIndex", 2}, {"field", "action"}, {"value", false}});
                ASSERT_TRUE(answer.ok) << answer.err.value_or("");
                answer = page.call("update_track_field",
                                   {{"path", path}, {"trackIndex", 1}, {"field", "name"}, {"value", long_track_name}});
                break;
            case Edit::Encode:
                answer = page.call("toggle_compress_encode", {{"path", path}, {"encodeEnabled", true}});
                break;
            }
            ASSERT_TRUE(answer.ok) << answer.err.value_or("");
            if (source.new_name) {
                answer =
                    page.call("update_rename",
                              {{"path", path}, {"newFilename", source.stem + " moved.mkv"}, {"applyRename", true}});
                ASSERT_TRUE(answer.ok) << answer.err.value_or("");
            }
        }
    }

    std::vector<std::string> paths() const {
        std::vector<std::string> paths;
        for (const auto& source : m_sources) paths.push_back(path_of(source).string());
        return paths;
    }

    // Keeps the results among the frames the page has, until `last_event`
    // or until the connection ends.
    void collect(test::BridgeClient& page, std::string_view last_event, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = page.next_frame(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!frame) return;
            const json message = frame->json();
            if (!message.is_object() || !message.contains("event")) continue;
            const std::string name = message["event"];
            const json& payload = message["payload"];
            if (name == "apply:file-result" || name == "queue:file-done") {
                Reported reported{.path = payload.value("path", ""), .ok = payload.value("ok", false)};
                if (payload.contains("error") && payload["error"].is_string()) reported.error = payload["error"];
                if (payload.contains("final_path") && payload["final_path"].is_string()) {
                    reported.final_path = payload["final_path"].get<std::string>();
                }
                m_reported.push_back(std::move(reported));
            }
            if (name == last_event) return;
        }
    }

    const std::vector<Reported>& reported() const { return m_reported; }
    void written_by(Writer writer) { m_writer = writer; }

    // The whole check, on the disk as the next start left it: `keep_original`
    // as the write was asked for.
    void expect_disk_is_whole(bool keep_original, const std::string& label) const {
        std::vector<fs::path> present = files_in(m_folder);
        if (m_output != m_folder) {
            for (auto& file : files_in(m_output)) present.push_back(file);
        }
        for (const auto& file : present) EXPECT_FALSE(is_ours(file)) << label << ": left behind: " << file;

        for (const auto& source : m_sources) {
            const fs::path path = path_of(source);
            const bool original = holds_original(path);
            // Outputs are the source's own name, or a name beginning with its
            // stem (a new name, a kept original's copy, an encode).
            std::vector<fs::path> outputs;
            for (const auto& file : present) {
                if (is_ours(file)) continue;
                // The scan's own rename proposal may capitalise the name.
                std::string name = file.filename().string();
                std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
                const bool named_after = name == source.stem + ".mkv" || name.starts_with(source.stem + " ");
                if (file == path ? !original : named_after) outputs.push_back(file);
            }
            for (const auto& output : outputs) {
                EXPECT_TRUE(is_complete_output(output, source.edit))
                    << label << ": " << output << " is neither the original nor a whole edit: " << describe(output);
            }
            EXPECT_TRUE(original || !outputs.empty())
                << label << ": nothing is left of " << path << " among " << testing::PrintToString(present);
            if (keep_original) {
                EXPECT_TRUE(original) << label << ": the kept original " << path << " changed";
            }

            for (const auto& reported : m_reported) {
                if (reported.path != path.string()) continue;
                if (reported.ok) {
                    ASSERT_TRUE(reported.final_path) << label;
                    EXPECT_TRUE(is_complete_output(*reported.final_path, source.edit))
                        << label << ": reported written to " << *reported.final_path << ": "
                        << describe(*reported.final_path);
                    // An apply that does not keep the original leaves one file.
                    if (m_writer == Writer::Apply && !keep_original && *reported.final_path != path.string()) {
                        EXPECT_FALSE(fs::exists(path)) << label << ": reported replaced, yet " << path << " is there";
                    }
                } else {
                    EXPECT_TRUE(original) << label << ": reported failed (" << reported.error << "), yet " << path
                                          << " is not the original";
                }
            }
        }
    }

private:
    fs::path m_folder;
    fs::path m_output;
    std::vector<Source> m_sources;
    std::vector<Reported> m_reported;
    Writer m_writer = Writer::Apply;
};

// The data folder holds no entry of a process that is gone.
void expect_record_empty(const fs::path& config, const std::string& label) {
    const fs::path record = config / "QuillBarrow" / "reserved_outputs.json";
    if (!fs::exists(record)) return;
    const auto entries = edits::parse_reserved_outputs(test::read_file(record));
    ASSERT_TRUE(entries) << label;
    EXPECT_TRUE(entries->empty()) << label << ": " << test::read_file(record);
}

// Nor an undo record of a header edit made on the file itself: every one was
// dropped once its edit was whole, or rolled back at the next start.
void expect_no_undo_record(const fs::path& config, const std::string& label) {
    const fs::path folder = config / "QuillBarrow" / "header_edits";
    if (!fs::exists(folder)) return;
    EXPECT_EQ(files_in(folder), std::vector<fs::path>{}) << label;
}

// The queue's trials encode with H.264 at its fastest: the moments killed
// are spread over the same steps (probe, crop, encode, placing the output),
// and thirty of them take minutes rather than a quarter of an hour.
void write_fast_default_encode_preset(const fs::path& config) {
    encode::EncodeSettings fast = encode::default_encode_settings();
    fast.encoder = "x264";
    fast.vpreset = "ultrafast";
    const encode::EncodePresetStoreFile store{
        .presets = {{.id = "custom-fast-trial", .name = "Fast trial", .settings = fast}},
        .default_preset_id = "custom-fast-trial"};
    const auto saved = encode::save_encode_preset_store(config / "QuillBarrow" / "encode_presets.json", store);
    ASSERT_TRUE(saved) << saved.error();
}

std::vector<std::string> removal_lines(const fs::path& config) {
    std::vector<std::string> lines;
    for (const auto& message : test::log_messages(config / "QuillBarrow" / "diagnostics.log")) {
        if (message.starts_with("INFO removed …/")) lines.push_back(message);
    }
    return lines;
}

struct KillTrials {
    Writer writer = Writer::Apply;
    std::vector<Source> sources;
    int trials = 30;
    // Every third trial writes to a folder on another file system.
    bool cross_device = false;
    // The queue runs with the original kept on odd trials, apply too.
    bool alternate_keep = true;
};

// Starts the write of `batch` on `page`; the event that ends it.
std::string_view start_writer(Writer writer, test::BridgeClient& page, Batch& batch, bool keep_original) {
    batch.written_by(writer);
    if (writer == Writer::Apply) {
        page.send_call("apply_files", {{"paths", batch.paths()}, {"keepOriginal", keep_original}});
        return "apply:done";
    }
    // Enqueueing an encode may first probe the encoders, which takes a while.
    const auto queued =
        page.wait_answer(page.send_call("enqueue_files", {{"paths", batch.paths()}, {"applyEdits", true}}), 120s);
    EXPECT_TRUE(queued.ok) << queued.err.value_or("");
    page.send_call("run_queue", {{"paths", batch.paths()}, {"keepOriginal", keep_original}});
    return "queue:done";
}

// The last lines of the application's log, for a trial that went wrong.
std::string log_tail(const fs::path& config) {
    const auto messages = test::log_messages(config / "QuillBarrow" / "diagnostics.log");
    std::string tail;
    for (std::size_t i = messages.size() > 15 ? messages.size() - 15 : 0; i < messages.size(); ++i) {
        tail += messages[i] + "\n";
    }
    return tail;
}

// Trial 0 runs to its end and times the write; trial k is killed at k/N of
// that time (and a little past it). The next trial's start is the "next
// start" of the one before, and is checked as such.
void run_kill_trials(const KillTrials& plan) {
    const tools::ToolPaths found = tools::tool_paths();
    QB_REQUIRE(found.ffmpeg && found.mkvmerge && found.mkvpropedit, "ffmpeg and MKVToolNix needed");
    test::TempDir config;
    test::TempDir media;
    std::unique_ptr<SmallDisk> other_disk;
    if (plan.cross_device) {
        other_disk = SmallDisk::mount(film_bytes().size() * (plan.sources.size() + 2) * 2);
        if (!other_disk) std::cerr << "no tmpfs could be mounted: the cross-device trials write to the same disk\n";
    }

    if (plan.writer == Writer::Queue) {
        write_fast_default_encode_preset(config.path());
        if (::testing::Test::HasFatalFailure()) return;
    }
    std::chrono::steady_clock::duration full{};
    std::optional<Batch> previous;
    bool previous_keep = false;
    std::string previous_label;
    std::size_t leftovers_seen = 0;
    for (int trial = 0; trial <= plan.trials; ++trial) {
        const bool keep_original = plan.alternate_keep && trial % 2 == 1;
        const bool elsewhere = other_disk && trial % 3 == 2;
        const fs::path output = elsewhere ? other_disk->path() / ("t" + std::to_string(trial)) : fs::path();
        write_settings(config.path(), output);

        auto app = test::ServedApp::start(config.path());
        ASSERT_TRUE(app) << app.error();
        if (previous) {
            previous->expect_disk_is_whole(previous_keep, previous_label);
            expect_record_empty(config.path(), previous_label);
            expect_no_undo_record(config.path(), previous_label);
            fs::remove_all(previous->folder());
            if (other_disk) {
                for (const auto& entry : fs::directory_iterator(other_disk->path())) fs::remove_all(entry.path());
            }
        }
        const std::string label = "trial " + std::to_string(trial) + (keep_original ? " keeping originals" : "") +
                                  (elsewhere ? " to another file system" : "");
        Batch batch(media / ("t" + std::to_string(trial)), plan.sources, output);
        batch.prepare(*app->page);
        if (::testing::Test::HasFatalFailure()) {
            // How the application ended, and what it last logged.
            const int status = app->process->stop(SIGKILL);
            ADD_FAILURE() << label << ": the application "
                          << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                  : "exited with " + std::to_string(WEXITSTATUS(status)))
                          << "; its log ends:\n"
                          << log_tail(config.path());
            return;
        }

        const auto started = std::chrono::steady_clock::now();
        const std::string_view last = start_writer(plan.writer, *app->page, batch, keep_original);
        if (trial == 0) {
            batch.collect(*app->page, last, 300s);
            full = std::chrono::steady_clock::now() - started;
            ASSERT_EQ(batch.reported().size(), plan.sources.size()) << "the timed run did not finish";
            for (const auto& reported : batch.reported()) EXPECT_TRUE(reported.ok) << reported.error;
        } else {
            std::this_thread::sleep_until(started + full * trial * 11 / (plan.trials * 10));
            app->process->stop(SIGKILL);
            batch.collect(*app->page, last, 2s);
        }
        // What a killed run left in the user's folders: the next start must
        // remove every one of them, naming each in the log.
        for (const auto& file : files_in(batch.folder())) leftovers_seen += is_ours(file) ? 1 : 0;
        previous.emplace(std::move(batch));
        previous_keep = keep_original;
        previous_label = label;
    }
    auto last_start = test::ServedApp::start(config.path());
    ASSERT_TRUE(last_start) << last_start.error();
    previous->expect_disk_is_whole(previous_keep, previous_label);
    expect_record_empty(config.path(), previous_label);
    expect_no_undo_record(config.path(), previous_label);
    last_start->process->stop(SIGTERM);
    EXPECT_GE(removal_lines(config.path()).size(), leftovers_seen);
}

TEST(AppKilled, at_thirty_moments_of_an_apply_on_the_remux_and_move_roads_nothing_is_lost_or_left) {
    run_kill_trials({.writer = Writer::Apply,
                     .sources = {{"heat", Edit::DropTrack, false}, {"moved", Edit::DropTrack, true}},
                     .trials = 30,
                     .cross_device = true});
}

TEST(AppKilled, at_thirty_moments_of_an_apply_of_header_edits_nothing_is_lost_or_left) {
    run_kill_trials({.writer = Writer::Apply,
                     .sources = {{"named", Edit::RenameTrack, false}, {"named-moved", Edit::RenameTrack, true}},
                     .trials = 30});
}

TEST(AppKilled, at_thirty_moments_of_a_queue_run_nothing_is_lost_or_left) {
    run_kill_trials({.writer = Writer::Queue,
                     .sources = {{"heat", Edit::DropTrack, true}, {"casino", Edit::DropTrack, true}},
                     .trials = 30,
                     .cross_device = true});
}

// An edit of a file's headers made on the file itself, cut short with its
// undo record still in the data folder: the next start puts the file back,
// byte for byte, and says so.
TEST(AppKilled, a_header_edit_made_on_the_file_itself_is_put_back_at_the_next_start) {
    test::TempDir config;
    test::TempDir media;
    write_settings(config.path());
    const fs::path path = media / "named.mkv";
    fs::copy_file(film(), path);
    {
        const test::ScopedEnv data("XDG_CONFIG_HOME", config.path().c_str());
        const auto spans = edits::header_spans(path);
        ASSERT_TRUE(spans) << spans.error();
        // The edit: a track name too long for its place, so that the track
        // headers go to the end and the old ones are voided.
        const fs::path mkvpropedit = tools::tool_paths().mkvpropedit.value_or("mkvpropedit");
        const fs::path whole = media / "whole.mkv";
        fs::copy_file(film(), whole);
        const std::vector<std::string> options = {"--edit", "track:a1", "--set", "name=" + std::string(300, 'n')};
        std::vector<std::string> line = {mkvpropedit.string(), path.string()};
        line.insert(line.end(), options.begin(), options.end());
        auto undo = edits::HeaderUndo::save(path, *spans, edits::planned_header_edit(line));
        ASSERT_TRUE(undo) << undo.error();
        std::vector<std::string> on_whole = {whole.string()};
        on_whole.insert(on_whole.end(), options.begin(), options.end());
        const auto edited = tools::run_tool_output({.program = mkvpropedit, .args = on_whole});
        ASSERT_TRUE(edited && edited->exit_code == 0);
        // What a killed mkvpropedit may leave: new headers half written at
        // the end, and the old ones half overwritten.
        const std::string done = test::read_file(whole);
        ASSERT_GT(done.size(), film_bytes().size());
        std::string bytes = film_bytes();
        bytes.replace(100, 200, done.substr(100, 200));
        test::write_file(path, bytes + done.substr(bytes.size(), (done.size() - bytes.size()) / 2));
        // The application dies here: the record stays.
    }
    ASSERT_FALSE(holds_original(path));
    auto app = test::ServedApp::start(config.path());
    ASSERT_TRUE(app) << app.error();
    EXPECT_TRUE(holds_original(path));
    expect_no_undo_record(config.path(), "after the next start");
    const auto messages = test::log_messages(config.path() / "QuillBarrow" / "diagnostics.log");
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "INFO restored \u2026/named.mkv as it was before an edit of its headers was interrupted"),
              messages.end())
        << testing::PrintToString(messages);
    app->process->stop(SIGTERM);
}

// Wrappers of the writing tools, first on the application's PATH: with a
// delay in `delay_file` a write (not a read: "-J") runs that long, then the
// tool is killed and the wrapper dies by SIGKILL too, as a tool killed from
// outside would.
std::vector<std::pair<std::string, std::string>> killing_tools(const fs::path& folder, const fs::path& delay_file) {
    const tools::ToolPaths found = tools::tool_paths();
    const std::vector<std::pair<std::string, std::optional<fs::path>>> wrapped = {
        {"mkvmerge", found.mkvmerge}, {"mkvpropedit", found.mkvpropedit}, {"ffmpeg", found.ffmpeg}};
    for (const auto& [name, real] : wrapped) {
        // clang-format off
        test::write_script(folder / name,
                           "real=" + quoted(real.value_or(fs::path(name)).string()) + "\n"
                           "delay=$(cat " + quoted(delay_file.string()) + " 2>/dev/null)\n"
                           "case \" $* \" in *\" -J \"*|*\" --identify \"*|*\" --version\"*|*\" -version\"*) delay= ;; esac\n"
                           "[ -z \"$delay\" ] && exec \"$real\" \"$@\"\n"
                           "\"$real\" \"$@\" &\n"
                           "child=$!\n"
                           "sleep \"$delay\"\n"
                           "kill -9 $child 2>/dev/null\n"
                           "wait $child\n"
                           "kill -9 $$\n");
        // clang-format on
    }
    const char* path = std::getenv("PATH");
    return {{"PATH", folder.string() + ":" + (path ? path : "/usr/bin:/bin")}};
}

// For each delay, one batch per way of writing, the tool killed that long
// into each write; checked at once and again after the next start.
void run_tool_kills(const std::vector<Source>& sources, Writer writer) {
    const tools::ToolPaths found = tools::tool_paths();
    QB_REQUIRE(found.ffmpeg && found.mkvmerge && found.mkvpropedit, "ffmpeg and MKVToolNix needed");
    test::TempDir config;
    test::TempDir media;
    test::TempDir wrappers;
    const fs::path delay_file = wrappers / "delay";
    write_settings(config.path());
    const auto env = killing_tools(wrappers.path(), delay_file);
    auto app = test::ServedApp::start(config.path(), env);
    ASSERT_TRUE(app) << app.error();

    std::vector<std::pair<Batch, bool>> batches;
    int number = 0;
    for (const char* delay : {"0", "0.02", "0.08", "0.2", "0.5"}) {
        for (const bool keep_original : {false, true}) {
            fs::remove(delay_file);
            Batch batch(media / ("b" + std::to_string(number++)), sources);
            batch.prepare(*app->page);
            if (::testing::Test::HasFatalFailure()) return;
            test::write_file(delay_file, delay);
            const std::string_view last = start_writer(writer, *app->page, batch, keep_original);
            batch.collect(*app->page, last, 120s);
            const std::string label = std::string("killed after ") + delay + " s" + (keep_original ? ", kept" : "");
            ASSERT_EQ(batch.reported().size(), sources.size()) << label;
            for (const auto& reported : batch.reported()) {
                EXPECT_FALSE(reported.ok) << label << ": " << reported.path << " reported written by a killed tool";
            }
            batch.expect_disk_is_whole(keep_original, label);
            batches.emplace_back(std::move(batch), keep_original);
        }
    }
    app->process->stop(SIGKILL);
    app = test::ServedApp::start(config.path());
    ASSERT_TRUE(app) << app.error();
    for (const auto& [batch, keep_original] : batches)
        batch.expect_disk_is_whole(keep_original, "after the next start");
    expect_record_empty(config.path(), "after the next start");
    expect_no_undo_record(config.path(), "after the next start");
}

TEST(ToolKilled, mid_write_on_the_remux_move_and_encode_roads_the_original_stays_and_the_result_says_failed) {
    run_tool_kills({{"heat", Edit::DropTrack, false}, {"moved", Edit::DropTrack, true}}, Writer::Apply);
    run_tool_kills({{"heat", Edit::DropTrack, false}, {"encode", Edit::Encode, false}}, Writer::Queue);
}

TEST(ToolKilled, mid_write_of_a_header_edit_the_original_stays_and_the_result_says_failed) {
    run_tool_kills({{"named", Edit::RenameTrack, false}, {"named-moved", Edit::RenameTrack, true}}, Writer::Apply);
}

// Fills the disk at `folder` up to its last byte.
void fill_disk(const fs::path& folder) {
    FILE* filler = std::fopen((folder / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    FILE* last = std::fopen((folder / "filler-bytes").c_str(), "wb");
    if (last != nullptr) {
        while (std::fputc('x', last) != EOF && std::fflush(last) == 0) {
        }
        std::fclose(last);
    }
}

// A write that runs out of room, on the source's own disk and on the output
// folder's: refused, the original whole, nothing of ours left.
TEST(FullDisk, a_remux_a_header_edit_with_a_longer_track_name_and_an_encode_fail_and_leave_the_original) {
    const tools::ToolPaths found = tools::tool_paths();
    QB_REQUIRE(found.ffmpeg && found.mkvmerge && found.mkvpropedit, "ffmpeg and MKVToolNix needed");
    auto disk = SmallDisk::mount(film_bytes().size() * 4 + (1 << 20));
    if (!disk) GTEST_SKIP() << "no tmpfs can be mounted here (mount needs root or CAP_SYS_ADMIN)";
    auto output_disk = SmallDisk::mount(1 << 20);
    ASSERT_TRUE(output_disk);
    test::TempDir config;
    test::TempDir media;
    write_settings(config.path());
    auto app = test::ServedApp::start(config.path());
    ASSERT_TRUE(app) << app.error();

    const std::vector<std::pair<Source, bool>> cases = {
        {{"heat", Edit::DropTrack, false}, false},
        {{"named", Edit::RenameTrack, false}, false},
        {{"named-kept", Edit::RenameTrack, false}, true},
    };
    std::vector<std::pair<Batch, bool>> batches;
    for (const auto& [source, keep_original] : cases) {
        Batch batch(disk->path() / source.stem, {source});
        batch.prepare(*app->page);
        if (::testing::Test::HasFatalFailure()) return;
        fill_disk(disk->path());
        start_writer(Writer::Apply, *app->page, batch, keep_original);
        batch.collect(*app->page, "apply:done", 120s);
        ASSERT_EQ(batch.reported().size(), 1u) << source.stem;
        // A remux needs the room of a whole file; a header edit may fit.
        if (source.edit == Edit::DropTrack) {
            EXPECT_FALSE(batch.reported()[0].ok) << source.stem;
        }
        batch.expect_disk_is_whole(keep_original, source.stem + " on a full disk");
        fs::remove(disk->path() / "filler");
        fs::remove(disk->path() / "filler-bytes");
        batches.emplace_back(std::move(batch), keep_original);
    }

    // An encode into a full output folder.
    app->process->stop(SIGTERM);
    write_settings(config.path(), output_disk->path());
    app = test::ServedApp::start(config.path());
    ASSERT_TRUE(app) << app.error();
    Batch encode(media / "encode", {{"encode", Edit::Encode, false}}, output_disk->path());
    encode.prepare(*app->page);
    if (::testing::Test::HasFatalFailure()) return;
    fill_disk(output_disk->path());
    start_writer(Writer::Queue, *app->page, encode, false);
    encode.collect(*app->page, "queue:done", 120s);
    ASSERT_EQ(encode.reported().size(), 1u);
    EXPECT_FALSE(encode.reported()[0].ok);
    encode.expect_disk_is_whole(false, "an encode into a full folder");
    EXPECT_EQ(files_in(output_disk->path()),
              (std::vector<fs::path>{output_disk->path() / "filler", output_disk->path() / "filler-bytes"}));

    app->process->stop(SIGKILL);
    app = test::ServedApp::start(config.path());
    ASSERT_TRUE(app) << app.error();
    for (const auto& [batch, keep_original] : batches)
        batch.expect_disk_is_whole(keep_original, "after the next start");
    expect_record_empty(config.path(), "after the next start");
    expect_no_undo_record(config.path(), "after the next start");
}

// Destinations: a read-only folder refuses every write and leaves the
// source; a folder on another file system receives a whole file.
TEST(Destinations, a_read_only_folder_refuses_and_another_file_system_receives_a_whole_file) {
    const tools::ToolPaths found = tools::tool_paths();
    QB_REQUIRE(found.ffmpeg && found.mkvmerge && found.mkvpropedit, "ffmpeg and MKVToolNix needed");
    auto read_only = SmallDisk::mount(1 << 20, true);
    if (!read_only) GTEST_SKIP() << "no tmpfs can be mounted here (mount needs root or CAP_SYS_ADMIN)";
    auto other = SmallDisk::mount(film_bytes().size() * 6);
    ASSERT_TRUE(other);
    test::TempDir config;
    test::TempDir media;
    const std::vector<Source> sources = {{"heat", Edit::DropTrack, false},
                                         {"moved", Edit::DropTrack, true},
                                         {"named", Edit::RenameTrack, false},
                                         {"named-moved", Edit::RenameTrack, true}};
    int number = 0;
    for (const auto* folder : {&read_only, &other}) {
        for (const bool keep_original : {false, true}) {
            const bool refused = folder == &read_only;
            write_settings(config.path(), (*folder)->path());
            auto app = test::ServedApp::start(config.path());
            ASSERT_TRUE(app) << app.error();
            Batch batch(media / ("d" + std::to_string(number++)), sources, (*folder)->path());
            batch.prepare(*app->page);
            if (::testing::Test::HasFatalFailure()) return;
            start_writer(Writer::Apply, *app->page, batch, keep_original);
            batch.collect(*app->page, "apply:done", 120s);
            const std::string label =
                std::string(refused ? "read-only" : "another file system") + (keep_original ? ", kept" : "");
            ASSERT_EQ(batch.reported().size(), sources.size()) << label;
            for (const auto& reported : batch.reported()) {
                EXPECT_EQ(reported.ok, !refused) << label << ": " << reported.path << " " << reported.error;
                if (reported.ok) {
                    EXPECT_TRUE(reported.final_path->starts_with((*folder)->path().string())) << label;
                }
            }
            batch.expect_disk_is_whole(keep_original, label);
            app->process->stop(SIGTERM);
            for (const auto& entry : fs::directory_iterator(other->path())) fs::remove_all(entry.path());
        }
    }
    expect_record_empty(config.path(), "after the runs");
}

// A source cut to half its length after it was scanned is not written, by
// apply or by the queue, and the page is told to scan it again; one moved
// away since is reported missing, and stays whole where it went.
TEST(ChangedSource, a_source_truncated_or_moved_after_its_scan_is_refused_by_apply_and_by_the_queue) {
    const tools::ToolPaths found = tools::tool_paths();
    QB_REQUIRE(found.ffmpeg && found.mkvmerge && found.mkvpropedit, "ffmpeg and MKVToolNix needed");
    test::TempDir config;
    test::TempDir media;
    write_settings(config.path());
    auto app = test::ServedApp::start(config.path());
    ASSERT_TRUE(app) << app.error();
    int number = 0;
    for (const bool moved : {false, true}) {
        for (const Writer writer : {Writer::Apply, Writer::Queue}) {
            for (const Source& source :
                 {Source{"heat", Edit::DropTrack, false}, Source{"named", Edit::RenameTrack, false},
                  Source{"encode", Edit::Encode, false}}) {
                if (writer == Writer::Apply && source.edit == Edit::Encode) continue;
                Batch batch(media / ("c" + std::to_string(number++)), {source});
                batch.prepare(*app->page);
                if (::testing::Test::HasFatalFailure()) return;
                const fs::path path = batch.path_of(source);
                const fs::path moved_to = fs::path(path.string() + ".moved");
                const std::string half = film_bytes().substr(0, film_bytes().size() / 2);
                // Cut to half its length, or moved aside whole.
                const auto change = [&] {
                    if (moved) {
                        fs::rename(path, moved_to);
                    } else {
                        test::write_file(path, half);
                    }
                };
                if (writer == Writer::Queue) {
                    const auto queued = app->page->wait_answer(
                        app->page->send_call("enqueue_files", {{"paths", {path.string()}}, {"applyEdits", true}}),
                        120s);
                    ASSERT_TRUE(queued.ok) << queued.err.value_or("");
                    change();
                    app->page->send_call("run_queue", {{"paths", {path.string()}}, {"keepOriginal", false}});
                    batch.collect(*app->page, "queue:done", 120s);
                } else {
                    change();
                    start_writer(writer, *app->page, batch, false);
                    batch.collect(*app->page, "apply:done", 120s);
                }
                ASSERT_EQ(batch.reported().size(), 1u) << source.stem;
                EXPECT_FALSE(batch.reported()[0].ok) << source.stem;
                if (moved) {
                    EXPECT_EQ(batch.reported()[0].error, edits::missing_since_scan_text) << source.stem;
                    EXPECT_EQ(test::read_file(moved_to), film_bytes()) << source.stem;
                    EXPECT_EQ(files_in(batch.folder()), std::vector<fs::path>{moved_to}) << source.stem;
                } else {
                    EXPECT_EQ(batch.reported()[0].error, edits::changed_since_scan_text) << source.stem;
                    EXPECT_EQ(test::read_file(path), half) << source.stem;
                    EXPECT_EQ(files_in(batch.folder()), std::vector<fs::path>{path}) << source.stem;
                }
            }
        }
    }
}

}  // namespace
}  // namespace qb::app
