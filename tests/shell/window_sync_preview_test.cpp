// The subtitle sync preview in the real window (WebKitGTK on a private X
// server): the web view's Media Source accepts the media type the sync
// session announces, and really plays the stream start_sync_preview sends,
// its time moving on.

#include <chrono>

#include <gtest/gtest.h>

#include "core/settings/settings.h"
#include "core/tools/tool_lookup.h"
#include "desktop/native/config/page_policy.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/startup.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/shell/private_display.h"
#include "tests/shell/served_page.h"

namespace qb::shell {
namespace {

using nlohmann::json;

// Scans the file over a connection of the page's own, asks for the sync
// session of its first subtitle track, then plays the preview through Media
// Source exactly as the dialog does, muted, until its time passes a second.
constexpr std::string_view play_preview_script = R"JS(
    const path = PATH;
    const socket = new WebSocket(`ws://${location.host}/ipc?token=${window.__QUILLBARROW_TOKEN__}`);
    socket.binaryType = "arraybuffer";
    await new Promise((done, fail) => { socket.onopen = done; socket.onerror = fail; });
    const answers = new Map();
    const waiting = new Map();
    let scanned = null;
    const scanDone = new Promise((done) => (scanned = done));
    const chunks = [];
    let onChunk = () => {};
    socket.onmessage = (event) => {
        if (typeof event.data !== "string") {
            const bytes = new Uint8Array(event.data);
            if (bytes[0] === 1) { chunks.push(bytes.slice(5)); onChunk(); }
            return;
        }
        const frame = JSON.parse(event.data);
        if (frame.event === "scan:done") scanned();
        if (typeof frame.id === "number" && waiting.has(frame.id)) waiting.get(frame.id)(frame);
    };
    let nextId = 1;
    const call = (cmd, args) => new Promise((done) => {
        const id = nextId++;
        waiting.set(id, done);
        socket.send(JSON.stringify({ id, cmd, args }));
    });
    await call("scan_files", { paths: [path] });
    await scanDone;
    const session = (await call("get_sync_session", { path, trackIndex: TRACK })).ok;
    const report = {
        mime: session.mime,
        withSound: MediaSource.isTypeSupported('video/mp4; codecs="avc1.42C01F, mp4a.40.2"'),
        silent: MediaSource.isTypeSupported('video/mp4; codecs="avc1.42C01F"'),
        sessionType: MediaSource.isTypeSupported(session.mime),
        time: 0,
        error: null,
    };
    const video = document.createElement("video");
    video.muted = true;
    document.body.appendChild(video);
    const source = new MediaSource();
    video.src = URL.createObjectURL(source);
    await new Promise((done) => source.addEventListener("sourceopen", done, { once: true }));
    const buffer = source.addSourceBuffer(session.mime);
    let ended = false;
    const pump = () => {
        if (buffer.updating) return;
        if (chunks.length > 0) buffer.appendBuffer(chunks.shift());
        else if (ended && source.readyState === "open") source.endOfStream();
    };
    buffer.addEventListener("updateend", pump);
    buffer.addEventListener("error", () => (report.error = "append failed"));
    video.addEventListener("error", () => (report.error = "video error " + (video.error && video.error.code)));
    onChunk = pump;
    call("start_sync_preview", { path, startMs: session.window.start_ms, lenMs: session.window.len_ms, token: "window", channel: { __channel: 3 } })
        .then(() => { ended = true; pump(); });
    await new Promise((done) => video.addEventListener("canplay", done, { once: true }));
    await video.play();
    const deadline = Date.now() + 20000;
    while (video.currentTime < 1 && !report.error && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    report.time = video.currentTime;
    return JSON.stringify(report);
)JS";

// The script does the work inside the page and hands back one JSON report. The C++ side only sets
// up the server and window, runs the main loop until the script answers, then judges the report.
// The checks come after the loop, so a page that fails still leaves its own error text to print.
TEST(WindowSyncPreview, the_web_view_plays_the_sync_preview_stream) {
    const tools::ToolPaths tools = tools::tool_paths();
    QB_REQUIRE(tools.ffmpeg && tools.ffprobe && tools.mkvmerge, "ffmpeg and MKVToolNix needed");
    const std::string clip = test::ffmpeg_tagged_mkv().string();
    const PrivateDisplay& xvfb = shared_private_display();
    QB_REQUIRE(!xvfb.display().empty(), "no X server could be started (Xvfb missing)");
    // Both variables must be in place before the window opens. With WAYLAND_DISPLAY set, GTK could
    // pick a Wayland session over the private X server.
    test::ScopedEnv display("DISPLAY", xvfb.display().c_str());
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);

    state::AppState app_state;
    app_state.settings.lock()->offline_mode = true;
    settings::offline_flag() = true;
    state::FinishCountdown finish;
    ServedPage served(app_state, finish);
    QB_REQUIRE(served.has_real_page(), "this build embeds the stand-in page");
    ASSERT_EQ(served.error(), "");
    // The script waits for a "scan:done" frame on its socket before it asks for the sync session.
    // This sink passes the app's events on to the bridge; without it that wait would have no end
    // of its own.
    set_event_sink(
        [&](std::string_view event, const json& payload) { served.bridge().broadcast_event(event, payload); });

    std::string script(play_preview_script);
    // Dumping the path as JSON gives a quoted and escaped string, which is also a valid JavaScript
    // literal: /tmp/a.mkv turns the script's first line into const path = "/tmp/a.mkv";. The 4 is
    // the length of the placeholder.
    script.replace(script.find("PATH"), 4, json(clip).dump());
    // The tagged file's one subtitle track is stream 4.
    script.replace(script.find("TRACK"), 5, "4");

    // The script's callback fills one of these two: the report when it returned, the failure when
    // it threw or could not run.
    std::optional<std::string> report;
    std::string failure;
    auto window = AppWindow::open({
        .title = served.context().main_window().title,
        .url = served.url(),
        .init_scripts = {config::freeze_prototype_script, app::token_init_script(served.token())},
        .on_close_request = {},
        .on_page_loaded =
            [&](AppWindow& w) {
                // A page load reported after the script has answered must not start it a second
                // time.
                if (report || !failure.empty()) return;
                w.evaluate(script, [&](std::expected<std::string, std::string> result) {
                    if (result) {
                        report = *result;
                    } else {
                        failure = result.error();
                    }
                    // Destroyed on success and on failure alike, so a script error ends the run at
                    // once instead of using up the time limit.
                    w.destroy();
                });
            },
    });
    QB_REQUIRE(window, window.error());
    // The script limits only its wait for the playing time, to 20 seconds. Its waits for the scan,
    // the source opening and "canplay" have no limit, so this one bounds them.
    const WindowEnd end = run_with_limit(**window, std::chrono::seconds(90));
    EXPECT_EQ(end.exit_code, 0);
    // The sink holds a reference to the served page, a local. It is cleared before the ASSERT
    // below, which can leave the test early.
    set_event_sink({});

    EXPECT_FALSE(end.timed_out) << "the preview never played";
    // Without a report there is nothing to parse, so the test stops here and prints the script's
    // error, which is empty after a timeout.
    ASSERT_TRUE(report) << failure;
    const json played = json::parse(*report);
    EXPECT_EQ(played["mime"], "video/mp4; codecs=\"avc1.42C01F, mp4a.40.2\"");
    EXPECT_EQ(played["withSound"], true);
    // The same video codec with no audio codec beside it, asked of the web view directly and not
    // through the session.
    EXPECT_EQ(played["silent"], true);
    EXPECT_EQ(played["sessionType"], true);
    // A failed append or a video error puts a text here and also ends the script's wait early.
    EXPECT_EQ(played["error"], nullptr);
    // The script stops waiting at one second of playing time, on an error or after 20 seconds. A
    // stream that stalls at 0.4 therefore still reports, and fails here with the whole report
    // printed.
    EXPECT_GE(played["time"].get<double>(), 1.0) << *report;
}

}  // namespace
}  // namespace qb::shell
