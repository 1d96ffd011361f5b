// Files dragged from another program onto the real window (WebKitGTK on a
// private X server): a small GTK drag source offers a text/uri-list, xdotool
// moves the pointer from it onto the window and lets go, and the page gets
// the paths and scans them into the session. Everything this needs is
// installed by scripts/setup, so a missing piece fails the test.

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/tools/tool_runner.h"
#include "desktop/native/config/page_policy.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/shell/window.h"
#include "desktop/native/startup.h"
#include "desktop/native/state/app_state.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/shell/main_loop.h"
#include "tests/shell/private_display.h"
#include "tests/shell/served_page.h"

namespace qb::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class EmptyStore final : public platform::CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
        return std::optional<std::string>{};
    }
    std::expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override { return {}; }
    std::expected<void, std::string> remove(std::string_view, std::string_view) override { return {}; }
};

// The drag source program, its lines read as they come.
class DragSource {
public:
    DragSource(const std::string& title, const std::vector<std::string>& paths) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> args = {"/usr/bin/python3", QB_SOURCE_DIR "/tests/shell/drag_source.py", title, "1400",
                                         "800"};
        args.insert(args.end(), paths.begin(), paths.end());
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~DragSource() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) ::close(m_out);
    }
    // Waits for this line; false when the program ends or the time runs out.
    bool wait_for(const std::string& line, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (auto end = m_text.find('\n'); end != std::string::npos) {
                const std::string got = m_text.substr(0, end);
                m_text.erase(0, end + 1);
                if (got == line) return true;
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_out < 0) return false;
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buffer[256];
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) return false;
            m_text.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

// xdotool with these arguments; its error text when it fails.
std::optional<std::string> xdotool(std::vector<std::string> args) {
    auto run = tools::run_tool_output({.program = "/usr/bin/xdotool", .args = std::move(args)});
    if (!run) return run.error();
    if (run->exit_code != 0) return "xdotool: " + run->stderr_bytes;
    return std::nullopt;
}

std::string window_id(const std::string& title) {
    auto run = tools::run_tool_output(
        {.program = "/usr/bin/xdotool", .args = {"search", "--sync", "--onlyvisible", "--name", "^" + title + "$"}});
    if (!run || run->exit_code != 0) return {};
    std::string id = run->stdout_bytes.substr(0, run->stdout_bytes.find('\n'));
    return id;
}

// The drag events the window sends the page, as they pass to the bridge.
struct DragEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> seen;

    bool wait_for(const std::string& type, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] {
            return std::ranges::any_of(seen, [&](const json& e) { return e.value("type", "") == type; });
        });
    }
};

// A fresh batch opens on Compress; the window roads work in Organise, so a
// page script starts by choosing its tab once the stage tabs are shown.
const std::string open_organise = R"JS(
    for (const until = Date.now() + 60000; Date.now() < until; await new Promise((r) => setTimeout(r, 100))) {
      const tab = [...document.querySelectorAll("nav[aria-label=Stages] button")].find((b) => b.textContent?.startsWith("Organise"));
      if (tab) { tab.click(); break; }
    }
)JS";

// Runs a page script from another thread on the main loop and waits for
// its answer.
std::expected<std::string, std::string> ask_page(AppWindow& window, const std::string& script,
                                                 std::chrono::seconds limit) {
    auto answer = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto got = answer->get_future();
    on_main_loop([&window, script, answer] {
        window.evaluate(
            script, [answer](std::expected<std::string, std::string> result) { answer->set_value(std::move(result)); });
    });
    if (got.wait_for(limit) != std::future_status::ready) return std::unexpected("the page did not answer in time");
    return got.get();
}

// Asks the page again and again until its answer is no longer `before`
// (a key typed into the window has taken effect), or the time is up; the
// last answer either way.
std::expected<std::string, std::string> ask_page_until_changed(AppWindow& window, const std::string& script,
                                                               const std::string& before, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto answer = ask_page(window, script, limit);
        if (!answer || *answer != before || std::chrono::steady_clock::now() > deadline) return answer;
        std::this_thread::sleep_for(50ms);
    }
}

// Drags these paths from a GTK source program of its own onto the window
// with this title and lets go; the empty text is success.
std::string drop_onto(const std::string& title, const std::vector<std::string>& paths, DragEvents& drags) {
    DragSource source("QuillBarrow folder source", paths);
    if (!source.wait_for("ready", 20s)) return "the drag source did not start (python3-gi missing?)";
    const std::string from = window_id("QuillBarrow folder source");
    const std::string to = window_id(title);
    if (from.empty() || to.empty()) return "xdotool found no windows";
    if (auto e = xdotool({"mousemove", "--sync", "--window", from, "80", "80"})) return *e;
    if (auto e = xdotool({"mousedown", "1"})) return *e;
    for (int step = 1; step <= 4; ++step) {
        if (auto e = xdotool({"mousemove", "--window", from, std::to_string(80 - 10 * step), "80"})) return *e;
    }
    bool over = false;
    for (int step = 0; step < 40 && !over; ++step) {
        if (auto e = xdotool({"mousemove", "--window", to, std::to_string(600 + step % 2 * 7), "380"})) return *e;
        over = drags.wait_for("over", 250ms);
    }
    if (!over) {
        (void)xdotool({"mouseup", "1"});
        return "the window never saw the drag";
    }
    // Let go once the source has the window's answer that it takes the
    // drop (it comes a while after the window sees the drag): a button let
    // go before then ends the drag without one.
    bool accepted = false;
    for (int step = 0; step < 80 && !accepted; ++step) {
        accepted = source.wait_for("accepted", 250ms);
        if (accepted) break;
        if (auto e = xdotool({"mousemove", "--window", to, std::to_string(600 + step % 2 * 7), "380"})) return *e;
    }
    if (!accepted) {
        (void)xdotool({"mouseup", "1"});
        return "the drag source never heard that the window takes the drop";
    }
    if (auto e = xdotool({"mouseup", "1"})) return *e;
    if (!drags.wait_for("drop", 20s)) return "the window saw no drop";
    if (!source.wait_for("drag-end", 20s)) return "the drag never ended";
    return "";
}

// Where a window road opens the window, and how long it may take.
struct WindowRoad {
    std::string title;
    std::string url;
    std::string token;
    int limit_seconds = 120;
};

struct WindowRun {
    std::string failure;  // why the road stopped, or "" when it ran to its end
    bool timed_out = false;
};

// Opens the app's window on the page, waits for the page to start, runs the
// road on a thread of its own (it talks to the page through ask_page) and
// closes the window when the road ends or its time runs out.
WindowRun run_window_road(const WindowRoad& at, const std::function<std::string(AppWindow&)>& road) {
    WindowRun run;
    std::thread driver;
    bool started = false;
    auto window = AppWindow::open({
        .title = at.title,
        .url = at.url,
        .init_scripts = {config::freeze_prototype_script, app::token_init_script(at.token)},
        .on_close_request = {},
        .on_page_loaded =
            [&](AppWindow& w) {
                if (started) return;
                started = true;
                driver = std::thread([&] {
                    std::string verdict;
                    auto ready = ask_page(w, R"JS(
                        const deadline = Date.now() + 20000;
                        const version = () => document.querySelector("[data-testid=core-version]")?.textContent ?? "";
                        while (version() === "" && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
                        return version();
                    )JS",
                                          30s);
                    if (!ready || ready->find("core") == std::string::npos) {
                        verdict = "the page did not start: " + (ready ? *ready : ready.error());
                    } else {
                        verdict = road(w);
                    }
                    on_main_loop([&, verdict] {
                        run.failure = verdict;
                        w.destroy();
                    });
                });
            },
    });
    if (!window) return {.failure = "the window did not open: " + window.error()};
    const WindowEnd end = run_with_limit(**window, std::chrono::seconds(at.limit_seconds));
    if (end.exit_code != 0 && run.failure.empty()) run.failure = "the window's loop ended with an error";
    run.timed_out = end.timed_out;
    if (driver.joinable()) driver.join();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return run;
}

// A private X display, a data folder with the test's settings, and the real
// page served to the window over a state of its own; the drag events pass
// through here on their way to the page.
class WindowDrop : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists("/usr/bin/xdotool")) << "xdotool is missing (run scripts/setup)";
        const PrivateDisplay& xvfb = shared_private_display();
        ASSERT_FALSE(xvfb.display().empty()) << "no X server could be started (Xvfb missing; run scripts/setup)";
        m_display.emplace("DISPLAY", xvfb.display().c_str());
        m_no_wayland.emplace("WAYLAND_DISPLAY", nullptr);
    }
    void TearDown() override { set_event_sink({}); }

    // Starts the application's side with these stored settings.
    void serve(const std::string& settings_json) {
        test::write_file(m_config_home / "QuillBarrow" / "settings.json", settings_json);
        m_xdg.emplace("XDG_CONFIG_HOME", m_config_home.path().c_str());
        m_state = state::build_app_state(m_store);
        m_served.emplace(*m_state, m_finish);
        ASSERT_TRUE(m_served->has_real_page()) << "this build embeds the stand-in page (run scripts/setup)";
        ASSERT_EQ(m_served->error(), "");
        set_event_sink([this](std::string_view event, const json& payload) {
            if (event == "shell:drag-drop") {
                std::lock_guard lock(m_drags.mutex);
                m_drags.seen.push_back(payload);
                m_drags.changed.notify_all();
            }
            m_served->bridge().broadcast_event(event, payload);
        });
    }

    WindowRoad road_at(const std::string& title, int limit_seconds) const {
        return {.title = title, .url = m_served->url(), .token = m_served->token(), .limit_seconds = limit_seconds};
    }

    std::optional<test::ScopedEnv> m_display;
    std::optional<test::ScopedEnv> m_no_wayland;
    test::TempDir m_config_home;
    std::optional<test::ScopedEnv> m_xdg;
    EmptyStore m_store;
    std::unique_ptr<state::AppState> m_state;
    state::FinishCountdown m_finish;
    std::optional<ServedPage> m_served;
    DragEvents m_drags;
};

TEST_F(WindowDrop, files_dragged_from_another_program_reach_the_page_as_paths_and_are_scanned) {
    ASSERT_NO_FATAL_FAILURE(serve(R"({"offline_mode": true})"));

    // A video and a second file in a folder whose name needs escaping in a URI.
    test::TempDir media;
    const auto folder = media / "Dropped films #1";
    std::filesystem::create_directories(folder);
    const auto clip = folder / "First Clip.mkv";
    std::filesystem::copy_file(test::ffmpeg_tagged_mkv(), clip);
    const auto second = folder / "Second Clip.mkv";
    std::filesystem::copy_file(test::ffmpeg_tagged_mkv(), second);

    const std::string title = "QuillBarrow drop target";
    std::optional<std::string> shown;
    const WindowRun run = run_window_road(road_at(title, 150), [&](AppWindow& w) -> std::string {
        if (auto e = drop_onto(title, {clip.string(), second.string()}, m_drags); !e.empty()) return e;
        // What the session shows once the drop is in: both files, scanned.
        auto answer = ask_page(w, open_organise + R"JS(
            const deadline = Date.now() + 60000;
            const rows = () => [...document.querySelectorAll("[data-testid=file-group]")];
            const scanned = () => rows().filter((row) => /\d+ keep · \d+ remove/.test(row.textContent ?? "")).length;
            while ((rows().length < 2 || scanned() < 2) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
            return JSON.stringify({ paths: rows().map((row) => row.getAttribute("data-path")).sort(), scanned: scanned() });
        )JS",
                               90s);
        if (!answer) return "the session: " + answer.error();
        shown = *answer;
        return "";
    });

    EXPECT_FALSE(run.timed_out) << "the drop test ran out of time";
    ASSERT_EQ(run.failure, "");
    ASSERT_TRUE(shown);
    const json page = json::parse(*shown);
    EXPECT_EQ(page["paths"], json::array({clip.string(), second.string()}));
    EXPECT_EQ(page["scanned"], 2);
    {
        std::lock_guard lock(m_drags.mutex);
        ASSERT_FALSE(m_drags.seen.empty());
        EXPECT_EQ(m_drags.seen.front()["type"], "over");
        const auto drop = std::ranges::find_if(m_drags.seen, [](const json& e) { return e["type"] == "drop"; });
        ASSERT_NE(drop, m_drags.seen.end());
        EXPECT_EQ((*drop)["paths"], json::array({clip.string(), second.string()}));
    }
    auto files = m_state->files.lock();
    EXPECT_TRUE(files->contains(clip.string()));
    EXPECT_TRUE(files->contains(second.string()));
}

// The Organise road in the real window: a folder dragged in from another
// program, the tracks decided with keys typed into the window, and Apply
// writing the files; the written files are then read back with mkvmerge.
TEST_F(WindowDrop, a_dropped_folder_is_decided_from_the_keyboard_and_applied_in_the_window) {
    ASSERT_NO_FATAL_FAILURE(serve(R"({"offline_mode": true, "keep_original": false})"));

    // Two episodes with several audio and subtitle tracks, and a damaged file.
    test::TempDir media;
    const auto folder = media / "Harbour Lights";
    std::filesystem::create_directories(folder);
    const auto first = folder / "Harbour.Lights.S01E01.mkv";
    const auto second = folder / "Harbour.Lights.S01E02.mkv";
    std::filesystem::copy_file(test::text_subtitles_mkv(), first);
    std::filesystem::copy_file(test::text_subtitles_mkv(), second);
    std::filesystem::copy_file(test::garbage_mkv(), folder / "Harbour.Lights.S01E03.mkv");

    const std::string title = "QuillBarrow organise road";
    std::optional<json> applied;

    // Every step after the page is up, on a thread of its own; the empty
    // text is success.
    auto road = [&](AppWindow& w) -> std::string {
        const std::string to = window_id(title);
        if (to.empty()) return "xdotool found no window";
        if (auto e = drop_onto(title, {folder.string()}, m_drags); !e.empty()) return e;

        // The folder's three files in the list: two scanned, one in error.
        auto scanned = ask_page(w, open_organise + R"JS(
            const deadline = Date.now() + 60000;
            const groups = () => [...document.querySelectorAll("[data-testid=file-group]")];
            const done = () => groups().filter((g) => /\d+ keep · \d+ remove|Error: /.test(g.textContent ?? "")).length;
            while ((groups().length < 3 || done() < 3) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
            return JSON.stringify(groups().map((g) => ({ path: g.getAttribute("data-path"), error: /Error: /.test(g.textContent ?? ""),
              rows: [...g.querySelectorAll("[data-testid=track-row]")].map((r) => r.querySelector("[data-cell=type]")?.textContent ?? "") })));
        )JS",
                                90s);
        if (!scanned) return "the scan was not shown: " + scanned.error();
        const json files = json::parse(*scanned);
        if (files.size() != 3) return "the list shows " + std::to_string(files.size()) + " files: " + *scanned;

        // Keys typed into the window: down to the first subtitle track of
        // the first file in the list, R removes it; then N and K settle
        // every suggested track that is left.
        if (auto e = xdotool({"windowfocus", "--sync", to})) return *e;
        // Where the wanted row is among all rows, and where the selection is.
        const std::string where_script = R"JS(
            const rows = [...document.querySelectorAll("[data-testid=track-row]")];
            const first = rows.find((r) => r.querySelector("[data-cell=type]")?.textContent === "Subtitle");
            return JSON.stringify([rows.indexOf(first), rows.findIndex((r) => r.getAttribute("data-track-selected") === "true")]);
        )JS";
        bool there = false;
        auto where = ask_page(w, where_script, 10s);
        for (int step = 0; step < 30 && !there; ++step) {
            if (!where) return where.error();
            const json at = json::parse(*where);
            const int wanted = at[0].get<int>();
            const int selected = at[1].get<int>();
            if (wanted < 0) return "the list shows no subtitle track";
            there = wanted == selected;
            if (!there) {
                if (auto e = xdotool({"key", "--window", to, selected < wanted ? "Down" : "Up"})) return *e;
                // The next key once the page has moved the selection.
                where = ask_page_until_changed(w, where_script, *where, 20s);
            }
        }
        if (!there) return "the arrow keys never reached the subtitle track";
        if (auto e = xdotool({"key", "--window", to, "r"})) return *e;
        auto removed = ask_page(w, R"JS(
            const deadline = Date.now() + 10000;
            const row = () => document.querySelector("[data-track-selected=true]");
            while (row()?.querySelector("[data-cell=action]")?.textContent !== "Remove" && Date.now() < deadline)
              await new Promise((r) => setTimeout(r, 50));
            return row()?.closest("[data-testid=file-group]")?.getAttribute("data-path") + "|" + row()?.querySelector("[data-cell=type]")?.textContent + "|" + row()?.querySelector("[data-cell=action]")?.textContent;
        )JS",
                                20s);
        if (!removed || !removed->ends_with("|Subtitle|Remove")) {
            return "R did not remove the selected subtitle track: " + (removed ? *removed : removed.error());
        }
        const std::string waiting_script = R"JS(
            const text = [...document.querySelectorAll("span, div")].map((e) => e.textContent ?? "").find((t) => /files? analysed/.test(t)) ?? "";
            return String(Number(text.match(/(\d+) tracks? waiting/)?.[1] ?? 0));
        )JS";
        auto waiting = ask_page(w, waiting_script, 10s);
        for (int left = 0; left < 40; ++left) {
            if (!waiting) return waiting.error();
            if (*waiting == "0") break;
            if (auto e = xdotool({"key", "--window", to, "n"})) return *e;
            if (auto e = xdotool({"key", "--window", to, "k"})) return *e;
            // The next keys once the page has settled a track.
            waiting = ask_page_until_changed(w, waiting_script, *waiting, 20s);
        }

        // Apply without encoding; what the page then shows of each file.
        auto result = ask_page(w, R"JS(
            const waiting = [...document.querySelectorAll("span, div")].map((e) => e.textContent ?? "").find((t) => /tracks? waiting/.test(t));
            if (waiting) return JSON.stringify({ waiting });
            const plan = [...document.querySelectorAll("[data-testid=file-group]")].filter((g) => !/Error: /.test(g.textContent ?? "")).map((g) =>
              [...g.querySelectorAll("[data-testid=track-row]")].map((r) => r.querySelector("[data-cell=type]")?.textContent + " " + r.querySelector("[data-cell=action]")?.textContent));
            const apply = [...document.querySelectorAll("button")].find((b) => b.textContent === "Apply without encoding");
            apply.click();
            const deadline = Date.now() + 90000;
            const badges = () => [...document.querySelectorAll("[data-testid=file-group]")].filter((g) => /Applied|Apply failed/.test(g.textContent ?? "")).length;
            while (badges() < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
            const groups = [...document.querySelectorAll("[data-testid=file-group]")];
            return JSON.stringify({ plan, files: groups.map((g) => ({ path: g.getAttribute("data-path"), applied: /Applied/.test(g.textContent ?? "") })) });
        )JS",
                               120s);
        if (!result) return "apply: " + result.error();
        applied = json::parse(*result);
        return "";
    };

    const WindowRun run = run_window_road(road_at(title, 280), road);

    EXPECT_FALSE(run.timed_out) << "the window road ran out of time";
    ASSERT_EQ(run.failure, "");
    ASSERT_TRUE(applied);
    ASSERT_FALSE(applied->contains("waiting")) << applied->dump();

    // On disk: each written file holds the video and exactly the tracks the
    // page showed as kept, and the damaged file is as it was.
    const json& plan = (*applied)["plan"];
    std::vector<std::string> written;
    for (const json& file : (*applied)["files"]) {
        if (file["applied"].get<bool>()) written.push_back(file["path"].get<std::string>());
    }
    ASSERT_EQ(written.size(), 2u) << applied->dump();
    ASSERT_EQ(plan.size(), 2u);
    // The list may sort the written files anew, so the two are compared as a pair.
    std::vector<std::vector<std::string>> on_disk;
    for (const std::string& path : written) {
        auto read = tools::run_tool_output({.program = "/usr/bin/mkvmerge", .args = {"-J", path}});
        ASSERT_TRUE(read) << read.error();
        const json facts = json::parse(read->stdout_bytes);
        std::vector<std::string> tracks;
        for (const json& track : facts["tracks"]) {
            const std::string type = track["type"];
            if (type != "video") tracks.push_back(type == "audio" ? "Audio Keep" : "Subtitle Keep");
        }
        on_disk.push_back(std::move(tracks));
    }
    std::vector<std::vector<std::string>> shown;
    for (const json& rows : plan) {
        std::vector<std::string> kept;
        for (const json& row : rows) {
            if (row.get<std::string>().ends_with("Keep")) kept.push_back(row.get<std::string>());
        }
        EXPECT_LT(kept.size(), rows.size()) << "nothing is removed: " << plan.dump();
        shown.push_back(std::move(kept));
    }
    std::ranges::sort(on_disk);
    std::ranges::sort(shown);
    EXPECT_EQ(on_disk, shown);
    // The keyed removal is in one file only: one subtitle track fewer.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(std::min(shown[0].size(), shown[1].size()) + 1, std::max(shown[0].size(), shown[1].size()))
        << plan.dump();
    EXPECT_EQ(test::read_file(folder / "Harbour.Lights.S01E03.mkv"), test::read_file(test::garbage_mkv()));
}

// The subtitle road in the real window: a folder with a picture subtitle
// track dragged in, the track read to text, one line taken out, the track
// moved a second later in the Sync dialog, and Apply; the written file is
// then read back with mkvmerge and mkvextract.
TEST_F(WindowDrop, a_dropped_picture_track_is_read_to_text_edited_retimed_and_applied_in_the_window) {
    ASSERT_NO_FATAL_FAILURE(serve(R"({"offline_mode": true, "keep_original": false})"));

    // A film whose only subtitles are pictures of two lines.
    test::TempDir media;
    const auto folder = media / "Signs";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(test::pgs_mkv(), folder / "Harbour.Signs.2004.mkv");

    const std::string title = "QuillBarrow subtitle road";
    std::optional<json> applied;

    // A page step: the script's answer, or why there was none.
    const std::string wait_for = R"JS(
        const waitFor = async (test, ms) => {
          const deadline = Date.now() + ms;
          while (!test() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
          return test();
        };
        const button = (root, name) => [...root.querySelectorAll("button")].find((b) => b.textContent?.trim() === name || b.getAttribute("aria-label") === name);
    )JS";
    auto step = [&](AppWindow& w, const std::string& what, const std::string& script) -> std::string {
        auto answer = ask_page(w, wait_for + script, 120s);
        if (!answer) return what + ": " + answer.error();
        if (*answer != "ok") return what + ": " + *answer;
        return "";
    };

    auto road = [&](AppWindow& w) -> std::string {
        if (auto e = drop_onto(title, {folder.string()}, m_drags); !e.empty()) return e;
        if (auto e = step(w, "the scan", open_organise + R"JS(
            const scanned = () => document.querySelector("[data-testid=file-group]")?.textContent?.match(/\d+ keep · \d+ remove/);
            if (!(await waitFor(scanned, 60000))) return "the dropped file was not scanned";
            const subtitle = [...document.querySelectorAll("[data-testid=track-row]")].find((r) => r.querySelector("[data-cell=type]")?.textContent === "Subtitle");
            if (!subtitle) return "no subtitle track is listed";
            subtitle.click();
            return "ok";
        )JS");
            !e.empty())
            return e;
        if (auto e = step(w, "the conversion", R"JS(
            const pane = () => document.querySelector("[data-testid=track-detail]");
            if (!(await waitFor(() => pane() && button(pane(), "Convert to text"), 10000))) return "no Convert to text offered";
            button(pane(), "Convert to text").click();
            if (!(await waitFor(() => pane()?.querySelector("[data-testid=converted-box]"), 90000)))
              return "not converted: " + (pane()?.textContent ?? "");
            return /srt$/i.test(pane().querySelector("[data-testid=track-meta]")?.textContent ?? "") ? "ok" : "the converted track is not text";
        )JS");
            !e.empty())
            return e;
        if (auto e = step(w, "the edit", R"JS(
            const pane = document.querySelector("[data-testid=track-detail]");
            button(pane, "Edit subtitles").click();
            const rows = () => [...document.querySelectorAll("[role=dialog] [data-testid=cue-row]")];
            if (!(await waitFor(() => rows().length === 2, 20000))) return "the editor shows " + rows().map((r) => r.textContent).join("|");
            if (!/Hello there/i.test(rows()[0].textContent) || !/General Kenobi/i.test(rows()[1].textContent)) return "read: " + rows().map((r) => r.textContent).join("|");
            rows()[1].querySelector("button[aria-label^='Remove line at']").click();
            if (!(await waitFor(() => rows().length === 1, 5000))) return "the line was not taken out";
            button(document.querySelector("[role=dialog]"), "Save").click();
            return (await waitFor(() => !document.querySelector("[role=dialog]"), 20000)) ? "ok" : "the editor did not close";
        )JS");
            !e.empty())
            return e;
        if (auto e = step(w, "the sync", R"JS(
            const pane = document.querySelector("[data-testid=track-detail]");
            button(pane, "Sync subtitles").click();
            const dialog = () => document.querySelector("[data-testid=sync-dialog]");
            // The nudges wait for the section's session, which a busy machine may still be reading.
            const later = () => dialog() && button(dialog(), "Later by 1000 milliseconds");
            if (!(await waitFor(() => later() && !later().disabled, 60000))) return "the sync dialog did not open with its offset";
            button(dialog(), "Later by 1000 milliseconds").click();
            if (!(await waitFor(() => dialog().querySelector("[data-testid=sync-offset]")?.textContent === "+1.000 s", 5000)))
              return "offset " + dialog().querySelector("[data-testid=sync-offset]")?.textContent;
            const save = () => [...document.querySelectorAll("button")].find((b) => b.textContent?.trim() === "Save");
            if (!(await waitFor(() => save() && !save().disabled, 10000))) return "Save stayed disabled";
            save().click();
            if (!(await waitFor(() => !dialog(), 20000))) return "the sync dialog did not close";
            return (await waitFor(() => /lines appear later/.test(document.querySelector("[data-testid=retimed-box]")?.textContent ?? ""), 10000)) ? "ok" : "no re-timing shown";
        )JS");
            !e.empty())
            return e;
        auto result = ask_page(w, wait_for + R"JS(
            button(document, "Apply without encoding").click();
            await waitFor(() => /Applied|Apply failed/.test(document.querySelector("[data-testid=file-group]")?.textContent ?? ""), 90000);
            const group = document.querySelector("[data-testid=file-group]");
            return JSON.stringify({ applied: /Applied/.test(group?.textContent ?? ""), text: group?.textContent ?? "", stage: document.querySelector("nav[aria-label=Stages] [aria-current=page]")?.textContent ?? "none" });
        )JS",
                               120s);
        if (!result) return "apply: " + result.error();
        applied = json::parse(*result);
        return "";
    };

    const WindowRun run = run_window_road(road_at(title, 280), road);

    EXPECT_FALSE(run.timed_out) << "the window road ran out of time";
    ASSERT_EQ(run.failure, "");
    ASSERT_TRUE(applied);
    ASSERT_TRUE((*applied)["applied"].get<bool>()) << applied->dump();

    // On disk: the one written file holds the video and a single text
    // track: the first line only, one second later than the pictures.
    std::vector<std::filesystem::path> written;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".mkv") written.push_back(entry.path());
    }
    ASSERT_EQ(written.size(), 1u);
    auto read = tools::run_tool_output({.program = "/usr/bin/mkvmerge", .args = {"-J", written.front().string()}});
    ASSERT_TRUE(read) << read.error();
    const json facts = json::parse(read->stdout_bytes);
    std::vector<std::string> kinds;
    int subtitle_id = -1;
    for (const json& track : facts["tracks"]) {
        kinds.push_back(track["type"].get<std::string>() + ":" + track["codec"].get<std::string>());
        if (track["type"] == "subtitles") subtitle_id = track["id"].get<int>();
    }
    ASSERT_EQ(kinds.size(), 2u) << facts.dump();
    EXPECT_TRUE(kinds[0].starts_with("video:")) << facts.dump();
    EXPECT_EQ(kinds[1], "subtitles:SubRip/SRT");
    const auto srt = media / "written.srt";
    auto extract = tools::run_tool_output(
        {.program = "/usr/bin/mkvextract",
         .args = {written.front().string(), "tracks", std::to_string(subtitle_id) + ":" + srt.string()}});
    ASSERT_TRUE(extract) << extract.error();
    ASSERT_EQ(extract->exit_code, 0) << extract->stdout_bytes;
    std::string text = test::read_file(srt);
    // mkvextract writes a byte order mark before the text.
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    std::erase(text, '\r');
    EXPECT_TRUE(text.starts_with("1\n00:00:02,000 --> 00:00:03,500\n")) << text;
    EXPECT_NE(text.find("Hello there"), std::string::npos) << text;
    EXPECT_EQ(text.find("Kenobi"), std::string::npos) << text;
}

}  // namespace
}  // namespace qb::shell
