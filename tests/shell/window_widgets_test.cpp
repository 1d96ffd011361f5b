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
#include <vector>

#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "core/tools/tool_runner.h"
#include "desktop/native/startup.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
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

// Dark reads as light text on a dark ground, light as the reverse; and each
// has text on it (the fault was pale text on white).
bool reads_in_theme(const Look& look, bool dark) {
    return (dark ? look.background < 0.3 : look.background > 0.8) && look.contrasting > 0.005;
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
                w.evaluate(std::string("const THEME = \"") + (dark ? "Dark" : "Light") + "\";\n" + R"JS(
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
                    // Laid out for good: the dialog's transitions over and the
                    // drop-down in the same place two frames running.
                    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
                    const place = () => JSON.stringify(select.getBoundingClientRect());
                    for (let before = ""; Date.now() < deadline; ) {
                        await Promise.all(document.getAnimations()
                            .filter((a) => a.effect?.getTiming().iterations !== Infinity)
                            .map((a) => a.finished.catch(() => {})));
                        await frame();
                        await frame();
                        if (place() === before) break;
                        before = place();
                    }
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
                               Area select{box["x"].get<int>() + 2, box["y"].get<int>() + 2,
                                           box["width"].get<int>() - 4, box["height"].get<int>() - 4};
                               int left = 0;
                               int top = 0;
                               gdk_window_get_origin(gdk_get_default_root_window(), &left, &top);
                               GList* windows = gtk_window_list_toplevels();
                               for (GList* item = windows; item != nullptr; item = item->next) {
                                   if (gtk_window_get_window_type(GTK_WINDOW(item->data)) != GTK_WINDOW_TOPLEVEL)
                                       continue;
                                   GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(item->data));
                                   if (surface != nullptr) gdk_window_get_origin(surface, &left, &top);
                               }
                               g_list_free(windows);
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

}  // namespace
}  // namespace qb::shell
