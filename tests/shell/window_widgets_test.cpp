// GTK's own widgets over the real page in the real window (WebKitGTK on a
// private X server, driven with xdotool): an open drop-down's list is drawn
// in the page's theme, light and dark, at the window's usual and smallest
// sizes; the folder chooser opens in a folder, goes into a typed folder on
// Enter, fits a small screen and logs no GTK criticals. Each case leaves a
// screenshot in QB_TEST_SCREENSHOTS when that names a folder.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/encode/encode_preset_store.h"
#include "core/settings/settings.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/startup.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/shell/main_loop.h"
#include "tests/shell/private_display.h"
#include "tests/shell/served_page.h"

namespace qb::shell {
namespace {

using nlohmann::json;

std::optional<std::string> drive_xdotool(std::vector<std::string> args) {
    auto run = tools::run_tool_output({.program = "/usr/bin/xdotool", .args = std::move(args)});
    if (!run) return run.error();
    if (run->exit_code != 0) return "xdotool: " + run->stderr_bytes;
    return std::nullopt;
}

using Clock = std::chrono::steady_clock;

// How long the real window may take, on a busy machine, to show on the
// screen what a test checks there. A test shoots the screen until it shows
// it, and judges the last shot once this time is up.
constexpr std::chrono::seconds shown_within{30};

// Calls `step` on the main loop every tenth of a second until it answers
// true.
void every_tenth_until(std::function<bool()> step) {
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<std::function<bool()>*>(data);
            if (!(*job)()) return G_SOURCE_CONTINUE;
            delete job;
            return G_SOURCE_REMOVE;
        },
        new std::function<bool()>(std::move(step)));
}

// The whole screen as it is drawn now.
GdkPixbuf* screenshot() {
    GdkWindow* root = gdk_get_default_root_window();
    return gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
}

void keep_screenshot(GdkPixbuf* shot, const std::string& name) {
    const char* folder = std::getenv("QB_TEST_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') return;
    std::filesystem::create_directories(folder);
    gdk_pixbuf_save(shot, (std::filesystem::path(folder) / (name + ".png")).c_str(), "png", nullptr, nullptr);
}

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// How a part of the screen reads: its commonest brightness (the
// background) and the share of its pixels far from that (the text).
struct Look {
    double background = 0;
    double contrasting = 0;
};

Look look_of(GdkPixbuf* shot, Area area) {
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    std::vector<int> histogram(256, 0);
    std::vector<int> values;
    for (int y = area.y; y < area.y + area.height && y < gdk_pixbuf_get_height(shot); ++y) {
        for (int x = area.x; x < area.x + area.width && x < gdk_pixbuf_get_width(shot); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            const int luma = (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000;
            ++histogram[luma];
            values.push_back(luma);
        }
    }
    Look look;
    if (values.empty()) return look;
    const int background = static_cast<int>(std::max_element(histogram.begin(), histogram.end()) - histogram.begin());
    int far = 0;
    for (int value : values) far += std::abs(value - background) > 100 ? 1 : 0;
    look.background = background / 255.0;
    look.contrasting = static_cast<double>(far) / static_cast<double>(values.size());
    return look;
}

// A page script's wait until `element` is laid out for good (or `until`, a
// time in milliseconds, has passed): the page's transitions over and the
// element in the same place two frames running.
const std::string laid_out_script = R"JS(
    const laidOut = async (element, until) => {
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
        const place = () => JSON.stringify(element.getBoundingClientRect());
        for (let before = ""; Date.now() < until; ) {
            await Promise.all(document.getAnimations()
                .filter((a) => a.effect?.getTiming().iterations !== Infinity)
                .map((a) => a.finished.catch(() => {})));
            await frame();
            await frame();
            if (place() === before) return;
            before = place();
        }
    };
)JS";

// A sum of the pixels of a part of the screen: it changes when what is drawn
// there does.
std::size_t drawn_sum(GdkPixbuf* shot, Area area) {
    const int channels = gdk_pixbuf_get_n_channels(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot);
    const guchar* pixels = gdk_pixbuf_get_pixels(shot);
    std::size_t sum = 0;
    for (int y = area.y; y < area.y + area.height && y < gdk_pixbuf_get_height(shot); ++y) {
        for (int x = area.x; x < area.x + area.width && x < gdk_pixbuf_get_width(shot); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            sum = sum * 31 + p[0] * 65536u + p[1] * 256u + p[2];
        }
    }
    return sum;
}

// Dark reads as light text on a dark ground, light as the reverse; and each
// has text on it (the fault was pale text on white).
bool reads_in_theme(const Look& look, bool dark) {
    return (dark ? look.background < 0.3 : look.background > 0.8) && look.contrasting > 0.005;
}

// Where the window's page begins on the screen (the screen's corner when no
// window is mapped).
std::pair<int, int> window_origin() {
    int left = 0;
    int top = 0;
    gdk_window_get_origin(gdk_get_default_root_window(), &left, &top);
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (gtk_window_get_window_type(GTK_WINDOW(item->data)) != GTK_WINDOW_TOPLEVEL) continue;
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(item->data));
        if (surface != nullptr) gdk_window_get_origin(surface, &left, &top);
    }
    g_list_free(windows);
    return {left, top};
}

// The window's popup shown now other than the window itself (an open
// drop-down's list), and where it is on the screen.
std::optional<Area> shown_popup() {
    std::optional<Area> found;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(GTK_WIDGET(window))) {
            continue;
        }
        GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
        Area area;
        gdk_window_get_origin(surface, &area.x, &area.y);
        area.width = gdk_window_get_width(surface);
        area.height = gdk_window_get_height(surface);
        if (area.width > 20 && area.height > 20) found = area;
    }
    g_list_free(windows);
    return found;
}

struct DropDownCase {
    const char* theme;
    int width;
    int height;
};

class OpenDropDown : public testing::TestWithParam<DropDownCase> {};

TEST_P(OpenDropDown, is_drawn_in_the_page_theme_in_the_real_window) {
    const DropDownCase& c = GetParam();
    const PrivateDisplay& xvfb = shared_private_display();
    QB_REQUIRE(!xvfb.display().empty(), "no X server could be started (Xvfb missing)");
    QB_REQUIRE(std::filesystem::exists("/usr/bin/xdotool"), "xdotool is missing (run scripts/setup)");
    test::ScopedEnv display("DISPLAY", xvfb.display().c_str());
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);

    state::AppState app_state;
    state::FinishCountdown finish;
    ServedPage served(app_state, finish);
    QB_REQUIRE(served.has_real_page(), "this build embeds the stand-in page");
    ASSERT_EQ(served.error(), "");

    const bool dark = std::string_view(c.theme) == "dark";
    const std::string name =
        std::string("drop-down-") + c.theme + "-" + std::to_string(c.width) + "x" + std::to_string(c.height);
    std::string failure;
    std::optional<Look> closed;
    std::optional<Look> open;
    bool asked = false;
    auto window = AppWindow::open({
        .title = "QuillBarrow drop-down",
        .width = c.width,
        .height = c.height,
        .min_width = 960,
        .min_height = 600,
        .url = served.url(),
        .init_scripts = {app::token_init_script(served.token()), app::theme_init_script(c.theme)},
        .on_close_request = {},
        .on_page_loaded =
            [&](AppWindow& w) {
                if (asked) return;
                asked = true;
                // The settings' first drop-down, in view, and where it is.
                w.evaluate(
                    std::string("const THEME = \"") + (dark ? "Dark" : "Light") + "\";\n" + laid_out_script + R"JS(
                    const deadline = Date.now() + 40000;
                    const wait = async (find) => {
                        while (!find() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
                        return find();
                    };
                    await wait(() => document.querySelector("[data-testid=core-version]")?.textContent);
                    (await wait(() => document.querySelector("button[aria-label=Settings]:not(:disabled)")))?.click();
                    // The theme as the user sets it: the saved setting wins over
                    // the start-up one once the settings arrive.
                    const theme = await wait(() =>
                        [...document.querySelectorAll("[role=radio]:not(:disabled)")].find((b) => b.textContent.trim() === THEME));
                    theme?.click();
                    await wait(() => document.documentElement.getAttribute("data-theme") === THEME.toLowerCase());
                    const select = await wait(() => document.querySelector("[role=dialog] select:not(:disabled)"));
                    if (!select) return JSON.stringify({ missing: true });
                    select.scrollIntoView({ block: "center" });
                    await document.fonts.ready;
                    await laidOut(select, deadline);
                    const box = select.getBoundingClientRect();
                    return JSON.stringify({ x: box.x, y: box.y, width: box.width, height: box.height });
                )JS",
                    [&](std::expected<std::string, std::string> result) {
                        if (!result) {
                            failure = result.error();
                            return w.destroy();
                        }
                        auto box = json::parse(*result);
                        if (box.contains("missing")) {
                            failure = "the settings showed no drop-down";
                            return w.destroy();
                        }
                        Area select{box["x"].get<int>() + 2, box["y"].get<int>() + 2, box["width"].get<int>() - 4,
                                    box["height"].get<int>() - 4};
                        const auto [left, top] = window_origin();
                        select.x += left;
                        select.y += top;
                        // The page's frame reaches the screen a while after
                        // the page has laid it out: the closed drop-down is
                        // shot until it reads in the theme.
                        const auto closed_by = Clock::now() + shown_within;
                        every_tenth_until([&, select, closed_by] {
                            GdkPixbuf* before = screenshot();
                            closed = look_of(before, select);
                            if (!reads_in_theme(*closed, dark) && Clock::now() < closed_by) {
                                g_object_unref(before);
                                return false;
                            }
                            keep_screenshot(before, name + "-closed");
                            g_object_unref(before);
                            if (auto e = drive_xdotool({"mousemove", "--sync", std::to_string(select.x + 10),
                                                        std::to_string(select.y + select.height / 2)})) {
                                failure = *e;
                                w.destroy();
                                return true;
                            }
                            if (auto e = drive_xdotool({"click", "1"})) {
                                failure = *e;
                                w.destroy();
                                return true;
                            }
                            // The list is drawn a while after it maps: shot
                            // until it reads in the theme too.
                            const auto open_by = Clock::now() + shown_within;
                            every_tenth_until([&, open_by] {
                                auto popup = shown_popup();
                                if (!popup) {
                                    if (Clock::now() < open_by) return false;
                                    failure = "the drop-down's list never opened";
                                    w.destroy();
                                    return true;
                                }
                                GdkPixbuf* shot = screenshot();
                                open = look_of(shot, *popup);
                                if (!reads_in_theme(*open, dark) && Clock::now() < open_by) {
                                    g_object_unref(shot);
                                    return false;
                                }
                                keep_screenshot(shot, name + "-open");
                                g_object_unref(shot);
                                (void)drive_xdotool({"key", "Escape"});
                                w.destroy();
                                return true;
                            });
                            return true;
                        });
                    });
            },
    });
    QB_REQUIRE(window, window.error());
    const WindowEnd end = run_with_limit(**window, std::chrono::seconds(120));
    EXPECT_FALSE(end.timed_out) << "the drop-down was never opened";
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(closed && open);

    // Each as reads_in_theme has it, told apart for the message.
    for (const auto& [what, look] : {std::pair{"closed", *closed}, std::pair{"open list", *open}}) {
        SCOPED_TRACE(what);
        if (dark) {
            EXPECT_LT(look.background, 0.3);
        } else {
            EXPECT_GT(look.background, 0.8);
        }
        EXPECT_GT(look.contrasting, 0.005) << "no readable text on it";
    }
}

INSTANTIATE_TEST_SUITE_P(ThemesAndSizes, OpenDropDown,
                         testing::Values(DropDownCase{"dark", 1280, 800}, DropDownCase{"light", 1280, 800},
                                         DropDownCase{"dark", 960, 600}, DropDownCase{"light", 960, 600}),
                         [](const auto& info) {
                             return std::string(info.param.theme) + "_" + std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// The folder chooser shown now, if any.
GtkWidget* shown_folder_chooser() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
            found = GTK_WIDGET(item->data);
        }
    }
    g_list_free(windows);
    return found;
}

std::string current_folder(GtkWidget* chooser) {
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    std::string text = folder != nullptr ? folder : "";
    g_free(folder);
    return text;
}

void count_critical(const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
    ++*static_cast<int*>(data);
    g_printerr("Gtk-CRITICAL: %s\n", message);
}

// The process's standard error written to a file while it lives, and given
// back (and passed on) when it ends: what GTK prints there by whatever road
// (its log handlers, structured logging, the web process's own output).
class CapturedStderr {
public:
    explicit CapturedStderr(std::filesystem::path file) : m_file(std::move(file)) {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~CapturedStderr() { release(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    // Ends the capture and returns what was written.
    std::string release() {
        if (m_saved < 0) return m_text;
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
        m_text = test::read_file(m_file);
        std::fputs(m_text.c_str(), stderr);
        return m_text;
    }

private:
    std::filesystem::path m_file;
    int m_saved = -1;
    std::string m_text;
};

// The lines of GTK's and GLib's criticals and warnings in a text.
std::vector<std::string> gtk_complaints(const std::string& text) {
    std::vector<std::string> found;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        for (const char* kind : {"Gtk-CRITICAL", "Gtk-WARNING", "Gdk-CRITICAL", "Gdk-WARNING", "GLib-CRITICAL",
                                 "GLib-GObject-CRITICAL", "GLib-GObject-WARNING", "GLib-GIO-CRITICAL"}) {
            if (line.find(kind) != std::string::npos) {
                found.push_back(line);
                break;
            }
        }
        start = end + 1;
    }
    return found;
}

// Whether a window this big, at this place, lies wholly on the screen and
// would fit an 800-pixel one: what the folder chooser is checked for.
bool fits_a_small_screen(Area box) {
    GdkWindow* root = gdk_get_default_root_window();
    return box.height <= 640 && box.width <= 900 && box.x >= 0 && box.y >= 0 &&
           box.x + box.width <= gdk_window_get_width(root) && box.y + box.height <= gdk_window_get_height(root);
}

struct WindowSize {
    int width;
    int height;
};

class FolderChooser : public testing::TestWithParam<WindowSize> {};

// At the window's usual size and at its smallest: GTK first places the
// chooser over the window at the chooser's own, larger size.
TEST_P(FolderChooser, opens_in_a_folder_enters_a_typed_folder_on_enter_fits_the_screen_and_logs_no_criticals) {
    const WindowSize& size = GetParam();
    const PrivateDisplay& xvfb = shared_private_display();
    QB_REQUIRE(!xvfb.display().empty(), "no X server could be started (Xvfb missing)");
    QB_REQUIRE(std::filesystem::exists("/usr/bin/xdotool"), "xdotool is missing (run scripts/setup)");
    test::ScopedEnv display("DISPLAY", xvfb.display().c_str());
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    test::TempDir home;
    test::ScopedEnv home_variable("HOME", home.path().c_str());
    const std::filesystem::path season = home.path() / "Films" / "Season 1";
    std::filesystem::create_directories(season);

    state::AppState app_state;
    state::FinishCountdown finish;
    ServedPage served(app_state, finish);
    ASSERT_EQ(served.error(), "");

    CapturedStderr captured(home.path() / "stderr.txt");
    int criticals = 0;
    const guint handler = g_log_set_handler(
        "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        count_critical, &criticals);

    std::string failure;
    std::optional<std::string> answers;
    // What each opening showed: its folder, its size.
    std::vector<std::string> opened_in;
    std::vector<std::pair<int, int>> sizes;
    // Where each opening lay on the screen: its top left corner.
    std::vector<std::pair<int, int>> corners;
    std::string entered;
    bool asked = false;
    // The first dialog, told from the second that follows it (a weak
    // pointer: it goes null once that dialog is destroyed, whose memory the
    // next may reuse). It lives as long as the test, however the dialog ends.
    GtkWidget* first_dialog = nullptr;
    auto window = AppWindow::open({
        .title = "QuillBarrow folder chooser",
        .width = size.width,
        .height = size.height,
        .min_width = 960,
        .min_height = 600,
        .url = served.url(),
        .init_scripts = {app::token_init_script(served.token())},
        .on_close_request = {},
        .on_page_loaded =
            [&](AppWindow& w) {
                if (asked) return;
                asked = true;
                // Two folder choosers, one after the other, as the page asks.
                w.evaluate(R"JS(
                    const ws = new WebSocket(`ws://${location.host}/ipc?token=${window.__QUILLBARROW_TOKEN__}`);
                    await new Promise((resolve) => { ws.onopen = resolve; ws.onerror = resolve; });
                    const ask = (id) => new Promise((resolve) => {
                        ws.onmessage = (e) => resolve(JSON.parse(e.data));
                        ws.send(JSON.stringify({ id, cmd: "shell:dialog.open",
                                                 args: { multiple: false, directory: true, filters: [] } }));
                    });
                    const first = await ask(1);
                    const second = await ask(2);
                    ws.close();
                    return JSON.stringify([first, second]);
                )JS",
                           [&](std::expected<std::string, std::string> result) {
                               if (result) {
                                   answers = *result;
                               } else {
                                   failure = result.error();
                               }
                               w.destroy();
                           });
                // Where the road is, until when it may stay there, and when
                // the chooser is first seen at an opening.
                struct Road {
                    int stage = 0;
                    Clock::time_point stuck_by = Clock::now() + std::chrono::seconds(60);
                    std::optional<Clock::time_point> seen_at;
                    Clock::time_point enter_again_at;
                };
                auto road = std::make_shared<Road>();
                every_tenth_until([&, road] {
                    if (answers || !failure.empty()) return true;
                    if (Clock::now() > road->stuck_by) {
                        failure = "the folder chooser was stuck at step " + std::to_string(road->stage);
                        w.destroy();
                        return true;
                    }
                    const auto next_stage = [&] {
                        ++road->stage;
                        road->stuck_by = Clock::now() + std::chrono::seconds(60);
                    };
                    GtkWidget* chooser = shown_folder_chooser();
                    auto drive = [&](std::vector<std::string> args) {
                        if (auto e = drive_xdotool(std::move(args))) failure = *e;
                    };
                    switch (road->stage) {
                    case 0:
                    case 3: {
                        // An opening: where it is and how big, once it has been
                        // brought to fit the screen (GTK first maps it over the
                        // window at its own size), or once its time is up.
                        if (chooser == nullptr || current_folder(chooser).empty()) return false;
                        if (!road->seen_at) road->seen_at = Clock::now();
                        int width = 0;
                        int height = 0;
                        gtk_window_get_size(GTK_WINDOW(chooser), &width, &height);
                        int x = 0;
                        int y = 0;
                        gdk_window_get_origin(gtk_widget_get_window(chooser), &x, &y);
                        if (!fits_a_small_screen({x, y, width, height}) &&
                            Clock::now() < *road->seen_at + shown_within) {
                            return false;
                        }
                        auto search = tools::run_tool_output(
                            {.program = "/usr/bin/xdotool",
                             .args = {"search", "--onlyvisible", "--name", "^Choose a folder$"}});
                        if (!search || search->exit_code != 0) return false;
                        opened_in.push_back(current_folder(chooser));
                        sizes.emplace_back(width, height);
                        corners.emplace_back(x, y);
                        road->seen_at.reset();
                        GdkPixbuf* shot = screenshot();
                        keep_screenshot(
                            shot, std::string(road->stage == 0 ? "folder-chooser-first-" : "folder-chooser-again-") +
                                      std::to_string(size.width) + "x" + std::to_string(size.height));
                        g_object_unref(shot);
                        drive(
                            {"windowfocus", "--sync", search->stdout_bytes.substr(0, search->stdout_bytes.find('\n'))});
                        if (road->stage == 0) {
                            // The folder's path typed into the location, then Enter.
                            drive({"key", "ctrl+l"});
                            drive({"type", "--delay", "20", season.string()});
                            drive({"key", "Return"});
                        } else {
                            drive({"key", "Escape"});
                        }
                        next_stage();
                        return !failure.empty();
                    }
                    case 1:
                        // Gone into the typed folder, still open.
                        if (chooser == nullptr) {
                            entered = "(the chooser closed)";
                            next_stage();
                            return false;
                        }
                        if (current_folder(chooser) != season.string()) return false;
                        entered = current_folder(chooser);
                        first_dialog = chooser;
                        g_object_add_weak_pointer(G_OBJECT(chooser), reinterpret_cast<gpointer*>(&first_dialog));
                        drive({"key", "Return"});
                        road->enter_again_at = Clock::now() + std::chrono::seconds(3);
                        next_stage();
                        return !failure.empty();
                    case 2:
                        // The next opening, once this one has closed. On a
                        // busy machine the key can reach the dialog before it
                        // has emptied its location after going in: Enter
                        // again, every few seconds, until it chooses.
                        if (first_dialog == nullptr || chooser != first_dialog) {
                            next_stage();
                        } else if (Clock::now() >= road->enter_again_at) {
                            drive({"key", "Return"});
                            road->enter_again_at = Clock::now() + std::chrono::seconds(3);
                        }
                        return !failure.empty();
                    default: return false;
                    }
                });
            },
    });
    QB_REQUIRE(window, window.error());
    const WindowEnd end = run_with_limit(**window, std::chrono::seconds(90));
    g_log_remove_handler("Gtk", handler);
    if (first_dialog != nullptr) {
        g_object_remove_weak_pointer(G_OBJECT(first_dialog), reinterpret_cast<gpointer*>(&first_dialog));
    }
    const std::vector<std::string> complaints = gtk_complaints(captured.release());
    EXPECT_FALSE(end.timed_out);
    ASSERT_EQ(failure, "");
    ASSERT_TRUE(answers);

    const json page = json::parse(*answers);
    EXPECT_EQ(entered, season.string()) << "Enter on the typed folder did not go into it";
    // Open with nothing selected chose the folder gone into; Escape cancelled.
    EXPECT_EQ(page, (json{{{"id", 1}, {"ok", season.string()}}, {{"id", 2}, {"ok", nullptr}}}));
    ASSERT_EQ(opened_in.size(), 2U);
    EXPECT_TRUE(std::filesystem::is_directory(opened_in[0])) << "opened on " << opened_in[0];
    EXPECT_EQ(opened_in[1], season.string()) << "the second opening forgot the folder chosen";
    for (const auto& [width, height] : sizes) {
        EXPECT_LE(height, 640) << "taller than fits an 800-pixel screen";
        EXPECT_LE(width, 900);
    }
    // Wholly on the screen: its location bar and its buttons reachable.
    GdkWindow* root = gdk_get_default_root_window();
    ASSERT_EQ(corners.size(), sizes.size());
    for (std::size_t at = 0; at < corners.size(); ++at) {
        const auto [x, y] = corners[at];
        EXPECT_GE(x, 0) << "opening " << at;
        EXPECT_GE(y, 0) << "opening " << at;
        EXPECT_LE(x + sizes[at].first, gdk_window_get_width(root)) << "opening " << at;
        EXPECT_LE(y + sizes[at].second, gdk_window_get_height(root)) << "opening " << at;
    }
    EXPECT_EQ(criticals, 0);
    EXPECT_EQ(complaints, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, FolderChooser, testing::Values(WindowSize{1280, 800}, WindowSize{960, 600}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

// The pixels of a part of the screen as a PNG for Tesseract, dark text on a
// light ground whatever the theme (a dark list is inverted first), scaled up
// twice, as Tesseract reads small type best.
std::filesystem::path readable_png(GdkPixbuf* shot, Area area, bool dark, const std::filesystem::path& file) {
    GdkPixbuf* part = gdk_pixbuf_new_subpixbuf(shot, area.x, area.y, area.width, area.height);
    GdkPixbuf* copy = gdk_pixbuf_copy(part);
    g_object_unref(part);
    if (dark) {
        const int channels = gdk_pixbuf_get_n_channels(copy);
        const int stride = gdk_pixbuf_get_rowstride(copy);
        guchar* pixels = gdk_pixbuf_get_pixels(copy);
        for (int y = 0; y < area.height; ++y) {
            for (int x = 0; x < area.width; ++x) {
                guchar* p = pixels + y * stride + x * channels;
                for (int c = 0; c < 3; ++c) p[c] = static_cast<guchar>(255 - p[c]);
            }
        }
    }
    GdkPixbuf* large = gdk_pixbuf_scale_simple(copy, area.width * 2, area.height * 2, GDK_INTERP_BILINEAR);
    g_object_unref(copy);
    gdk_pixbuf_save(large, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(large);
    return file;
}

// How often `word` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) ++count;
    return count;
}

class PresetDropDown : public testing::TestWithParam<const char*> {};

// The encode preset drop-down of the Compress stage lists its presets under
// headings, "Playback & tracks" among them, and a preset of the user's own
// named with an "&". GTK draws a heading as markup, where a bare "&" is an
// error: the heading then took the text of the row before it ("SD &
// Interlaced" twice) and GTK warned at every opening. What the open list
// shows is read back from the screen with Tesseract.
TEST_P(PresetDropDown, draws_every_heading_and_name_with_an_ampersand_as_written) {
    const bool dark = std::string_view(GetParam()) == "dark";
    const tools::ToolPaths tools = tools::tool_paths();
    QB_REQUIRE(tools.ffmpeg && tools.ffprobe && tools.mkvmerge && tools.tesseract,
               "ffmpeg, MKVToolNix and Tesseract are needed");
    const PrivateDisplay& xvfb = shared_private_display();
    QB_REQUIRE(!xvfb.display().empty(), "no X server could be started (Xvfb missing)");
    QB_REQUIRE(std::filesystem::exists("/usr/bin/xdotool"), "xdotool is missing (run scripts/setup)");
    test::ScopedEnv display("DISPLAY", xvfb.display().c_str());
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    test::TempDir home;
    test::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").c_str());
    const std::string clip = test::video_clip().string();

    state::AppState app_state;
    {
        auto settings = app_state.settings.lock();
        settings->offline_mode = true;
        // The theme as the user chose it: the page takes the stored one.
        settings->theme = GetParam();
    }
    settings::offline_flag() = true;
    state::FinishCountdown finish;
    ServedPage served(app_state, finish);
    QB_REQUIRE(served.has_real_page(), "this build embeds the stand-in page");
    ASSERT_EQ(served.error(), "");
    // The scan's events reach the page, which then lists the clip.
    set_event_sink(
        [&](std::string_view event, const json& payload) { served.bridge().broadcast_event(event, payload); });
    struct SinkReset {
        ~SinkReset() { set_event_sink({}); }
    } sink_reset;

    // A preset of the user's own named with an "&", saved before the page
    // reads the list.
    const auto saved = encode::save_stored_encode_preset("Tom & Jerry <1080p>",
                                                         encode::clone_encode_settings(encode::EncodeSettings{}));
    ASSERT_TRUE(saved) << saved.error();

    CapturedStderr captured(home.path() / "stderr.txt");
    const std::string name = std::string("preset-drop-down-") + GetParam();
    std::string failure;
    std::vector<std::string> readings;
    // The drop-down's value: as the page opened, after Escape, after Down
    // and Enter.
    std::vector<std::string> values;
    // Where the drop-down is on the screen.
    int x = 0;
    int y = 0;
    // What the open list showed when it was last read.
    std::size_t read_sum = 0;
    bool asked = false;
    // The value the list handed to the page: the last one its change event
    // carried (the drop-down shows the app's preset, so until the app has
    // taken the choice it shows the one before), else the value it shows.
    // The next list opens on it, so the read waits until the drop-down
    // shows it too.
    const std::string read_value = R"JS(
        const select = () => document.querySelector("select[aria-label='Encode preset']");
        const chosen = window.qbChosenPreset ?? select().value;
        window.qbChosenPreset = undefined;
        const deadline = Date.now() + 30000;
        while (select().value !== chosen && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
        return JSON.stringify({ chosen, shown: select().value });
    )JS";
    auto window = AppWindow::open({
        .title = "QuillBarrow preset drop-down",
        .width = 1280,
        .height = 800,
        .min_width = 960,
        .min_height = 600,
        .url = served.url(),
        .init_scripts = {app::token_init_script(served.token()), app::theme_init_script(GetParam())},
        .on_close_request = {},
        .on_page_loaded =
            [&](AppWindow& w) {
                if (asked) return;
                asked = true;
                const auto fail = [&](std::string why) {
                    failure = std::move(why);
                    w.destroy();
                };
                // Opens the list with `open` (a click, or a key while the
                // drop-down has the focus), waits for it to show and be drawn
                // in the theme with its text, then runs `shown`.
                auto open_list = [&, fail](std::vector<std::string> open, std::function<void()> shown) {
                    every_tenth_until([&, fail, open, shown] {
                        // (A move with --sync to where the pointer already is
                        // waits for a motion that never comes.)
                        if (open.front() == "click") {
                            if (auto e = drive_xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)})) {
                                fail(*e);
                                return true;
                            }
                        }
                        if (auto e = drive_xdotool(open)) {
                            fail(*e);
                            return true;
                        }
                        const auto drawn_by = Clock::now() + shown_within;
                        every_tenth_until([&, fail, shown, drawn_by] {
                            const auto popup = shown_popup();
                            if (!popup) {
                                if (Clock::now() < drawn_by) return false;
                                fail("the drop-down's list never opened");
                                return true;
                            }
                            // Drawn a while after it maps.
                            GdkPixbuf* shot = screenshot();
                            const bool drawn = reads_in_theme(look_of(shot, *popup), dark);
                            g_object_unref(shot);
                            if (!drawn && Clock::now() < drawn_by) return false;
                            shown();
                            return true;
                        });
                        return true;
                    });
                };
                // Sends a key to the open list, waits for it to close, then
                // reads the drop-down's value: once the list has handed its
                // choice to the page, which it does from an idle callback
                // after it has gone (a timer of ours may come first).
                auto close_with = [&, fail](std::string key, std::function<void()> then) {
                    (void)drive_xdotool({"key", key});
                    const auto closed_by = Clock::now() + shown_within;
                    every_tenth_until([&, fail, then, closed_by, key] {
                        if (shown_popup()) {
                            if (Clock::now() < closed_by) return false;
                            fail("the list stayed open after " + key);
                            return true;
                        }
                        on_main_loop(
                            [&, fail, then] {
                                w.evaluate(read_value, [&, fail, then](std::expected<std::string, std::string> read) {
                                    if (!read) return fail(read.error());
                                    const auto value = json::parse(*read);
                                    const auto chosen = value["chosen"].get<std::string>();
                                    if (value["shown"] != chosen) {
                                        return fail("the drop-down still shows " + value["shown"].dump() + " after " +
                                                    chosen + " was chosen");
                                    }
                                    values.push_back(chosen);
                                    then();
                                });
                            },
                            G_PRIORITY_LOW);
                        return true;
                    });
                };
                // Reads the open list as the screen shows it.
                auto read_list = [&, fail]() {
                    GdkPixbuf* shot = screenshot();
                    keep_screenshot(shot, name + "-open-" + std::to_string(readings.size()));
                    const auto popup = shown_popup();
                    if (!popup) {
                        g_object_unref(shot);
                        return fail("the list closed while it was read");
                    }
                    read_sum = drawn_sum(shot, *popup);
                    const auto png = readable_png(shot, *popup, dark, home.path() / "list.png");
                    g_object_unref(shot);
                    auto ocr = tools::run_tool_output(
                        {.program = *tools.tesseract, .args = {png.string(), "stdout", "-l", "eng", "--psm", "6"}});
                    if (!ocr || ocr->exit_code != 0) {
                        return fail("tesseract could not read the list: " + (ocr ? ocr->stderr_bytes : ocr.error()));
                    }
                    readings.push_back(ocr->stdout_bytes);
                };
                // The clip in the session, then the Compress stage's preset
                // drop-down in view.
                w.evaluate("const CLIP = " + nlohmann::json(clip).dump() + ";\nconst THEME = \"" + GetParam() +
                               "\";\n" + laid_out_script + R"JS(
                    const deadline = Date.now() + 30000;
                    const wait = async (find) => {
                        while (!find() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
                        return find();
                    };
                    await wait(() => document.querySelector("[data-testid=core-version]")?.textContent);
                    const ws = new WebSocket(`ws://${location.host}/ipc?token=${window.__QUILLBARROW_TOKEN__}`);
                    await new Promise((resolve) => { ws.onopen = resolve; ws.onerror = resolve; });
                    let scanned = null;
                    const done = new Promise((resolve) => (scanned = resolve));
                    ws.onmessage = (e) => {
                        if (typeof e.data === "string" && JSON.parse(e.data).event === "scan:done") scanned();
                    };
                    ws.send(JSON.stringify({ id: 1, cmd: "scan_files", args: { paths: [CLIP] } }));
                    await done;
                    ws.close();
                    const stage = await wait(() =>
                        [...document.querySelectorAll("nav button")].find((b) => b.textContent.startsWith("Compress")));
                    if (!stage) return JSON.stringify({ missing: "no Compress stage" });
                    stage.click();
                    const select = await wait(() => {
                        const found = document.querySelector("select[aria-label='Encode preset']:not(:disabled)");
                        return found && [...found.options].some((o) => o.textContent.includes("Tom")) ? found : null;
                    });
                    if (!select) return JSON.stringify({ missing: "no preset drop-down with the saved preset" });
                    // Before the page's own handler, which puts the shown value back.
                    document.addEventListener("change", (event) => {
                        if (event.target.matches("select[aria-label='Encode preset']")) window.qbChosenPreset = event.target.value;
                    }, true);
                    await wait(() => document.documentElement.getAttribute("data-theme") === THEME);
                    await document.fonts.ready;
                    await laidOut(select, deadline);
                    const box = select.getBoundingClientRect();
                    const groups = [...select.querySelectorAll("optgroup")].map((g) => g.label);
                    return JSON.stringify({ x: box.x, y: box.y, height: box.height, groups, value: select.value });
                )JS",
                           [&, fail, open_list, close_with, read_list](std::expected<std::string, std::string> result) {
                               if (!result) return fail(result.error());
                               auto box = json::parse(*result);
                               if (box.contains("missing")) return fail(box["missing"].get<std::string>());
                               if (box["groups"].get<std::vector<std::string>>() !=
                                   std::vector<std::string>{"Your presets", "HD", "4K", "Special sources",
                                                            "Playback & tracks"}) {
                                   return fail("the drop-down's headings are " + box["groups"].dump());
                               }
                               values.push_back(box["value"].get<std::string>());
                               const auto [left, top] = window_origin();
                               x = left + box["x"].get<int>() + 20;
                               y = top + box["y"].get<int>() + box["height"].get<int>() / 2;
                               // Opened by a click: read, the highlight (light text on
                               // the accent, which Tesseract can't read) one row down,
                               // read again; then Escape, which leaves the value. Opened
                               // by Space: Down and Enter, which choose the next row.
                               open_list({"click", "1"}, [&, fail, open_list, close_with, read_list] {
                                   read_list();
                                   if (!failure.empty()) return;
                                   (void)drive_xdotool({"key", "Down"});
                                   // Read again once the list shows the highlight moved.
                                   const auto moved_by = Clock::now() + shown_within;
                                   every_tenth_until([&, fail, open_list, close_with, read_list, moved_by] {
                                       if (const auto popup = shown_popup(); popup && Clock::now() < moved_by) {
                                           GdkPixbuf* shot = screenshot();
                                           const bool moved = drawn_sum(shot, *popup) != read_sum;
                                           g_object_unref(shot);
                                           if (!moved) return false;
                                       }
                                       read_list();
                                       if (!failure.empty()) return true;
                                       close_with("Escape", [&, open_list, close_with] {
                                           open_list({"key", "space"}, [&, open_list, close_with] {
                                               (void)drive_xdotool({"key", "Down"});
                                               close_with("Return", [&, open_list, close_with] {
                                                   // Typed letters find a row: "s"
                                                   // again moves on to the next row
                                                   // it begins; "sd" is a prefix.
                                                   open_list({"key", "space"}, [&, open_list, close_with] {
                                                       (void)drive_xdotool({"type", "--delay", "60", "ss"});
                                                       close_with("Return", [&, open_list, close_with] {
                                                           open_list({"key", "space"}, [&, close_with] {
                                                               (void)drive_xdotool({"type", "--delay", "60", "sd"});
                                                               close_with("Return", [&] { w.destroy(); });
                                                           });
                                                       });
                                                   });
                                               });
                                           });
                                       });
                                       return true;
                                   });
                               });
                           });
            },
    });
    QB_REQUIRE(window, window.error());
    const WindowEnd end = run_with_limit(**window, std::chrono::seconds(120));
    const std::string printed = captured.release();
    EXPECT_FALSE(end.timed_out) << "the drop-down was never opened";
    ASSERT_EQ(failure, "");
    ASSERT_EQ(readings.size(), 2u);
    SCOPED_TRACE("the open list reads:\n" + readings[0] + "\nand with the highlight one row down:\n" + readings[1]);
    EXPECT_EQ(printed.find("Failed to set text from markup"), std::string::npos) << printed;
    EXPECT_EQ(gtk_complaints(printed), std::vector<std::string>{});
    // Every heading and name as it is written, each once in a reading (the
    // highlighted row aside).
    for (const char* shown : {"Your presets", "Special sources", "SD & Interlaced", "Playback & tracks",
                              "Tom & Jerry <1080p>", "Keep Video, Shrink Audio"}) {
        SCOPED_TRACE(shown);
        const std::size_t first = occurrences(readings[0], shown);
        const std::size_t second = occurrences(readings[1], shown);
        EXPECT_LE(first, 1u);
        EXPECT_LE(second, 1u);
        EXPECT_EQ(std::max(first, second), 1u);
    }
    // Escape changes nothing; Down and Enter choose the row below; typing
    // finds a row by the start of its name.
    EXPECT_EQ(values, (std::vector<std::string>{saved->id, saved->id, "1080p-balanced", "av1-smallest", "dvd-sd"}));
}

INSTANTIATE_TEST_SUITE_P(Themes, PresetDropDown, testing::Values("light", "dark"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace qb::shell
