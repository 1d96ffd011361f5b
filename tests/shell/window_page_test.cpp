// The real page in the real window (WebKitGTK on a private X server): it is
// served from the embedded assets under its policy, the prototype is frozen
// by the window's first document-start script, and the page reaches the
// bridge through the policy's connect-src.

#include <chrono>

#include <gtest/gtest.h>

#include "desktop/native/config/page_policy.h"
#include "desktop/native/startup.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/shell/private_display.h"
#include "tests/shell/served_page.h"

namespace qb::shell {
namespace {

using nlohmann::json;

// Runs one page load from start to finish: a script injected before the page records early state,
// a second one run after loading collects the results as JSON, and the checks happen only once the
// window has closed.
TEST(WindowPage, the_page_boots_in_the_window_under_its_policy_with_the_prototype_frozen_first) {
    const PrivateDisplay& xvfb = shared_private_display();
    QB_REQUIRE(!xvfb.display().empty(), "no X server could be started (Xvfb missing)");
    // Set before the window opens, since GTK reads these variables when it picks a display; with a
    // Wayland display on offer it could bypass the private X server.
    test::ScopedEnv display("DISPLAY", xvfb.display().c_str());
    test::ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);

    state::AppState app_state;
    state::FinishCountdown finish;
    ServedPage served(app_state, finish);
    QB_REQUIRE(served.has_real_page(), "this build embeds the stand-in page");
    ASSERT_EQ(served.error(), "");

    // After the window's own scripts: notes whether the prototype was
    // already frozen, and records policy violations from then on.
    const std::string probe = R"JS(
        Object.defineProperty(window, "__probe", { value: { frozenAtStart: Object.isFrozen(Object.prototype), violations: [] } });
        document.addEventListener("securitypolicyviolation", (e) => window.__probe.violations.push(e.violatedDirective + " " + e.blockedURI));
    )JS";
    // Both are filled by reference from callbacks that fire while the window runs, so they are
    // declared before it and outlive it.
    std::optional<std::string> report;
    std::string failure;
    auto window = AppWindow::open({
        .title = served.context().main_window().title,
        .url = served.url(),
        .init_scripts = {config::freeze_prototype_script, app::token_init_script(served.token()), probe},
        .on_close_request = {},
        .on_page_loaded =
            [&](AppWindow& w) {
                // A load event that arrives after a result or an error is ignored, so the first
                // outcome stands.
                if (report || !failure.empty()) return;
                // Polls every 50 ms for up to 20 s, well inside the 60 s run limit. If the version
                // never appears, the report still comes back with an empty string, so the version
                // check fails rather than the whole run timing out. Fonts are awaited because
                // check() is false while a matching face is still loading.
                w.evaluate(R"JS(
                    const deadline = Date.now() + 20000;
                    const version = () => document.querySelector("[data-testid=core-version]")?.textContent ?? "";
                    while (version() === "" && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
                    await document.fonts.ready;
                    return JSON.stringify({
                        frozenAtStart: window.__probe.frozenAtStart,
                        frozen: Object.isFrozen(Object.prototype),
                        version: version(),
                        dmSans: document.fonts.check('16px "DM Sans"'),
                        violations: window.__probe.violations,
                    });
                )JS",
                           [&](std::expected<std::string, std::string> result) {
                               if (result) {
                                   report = *result;
                               } else {
                                   failure = result.error();
                               }
                               // Closes on success and on error alike, so a failed script ends the
                               // run early instead of using up the limit.
                               w.destroy();
                           });
            },
    });
    QB_REQUIRE(window, window.error());
    const WindowEnd end = run_with_limit(**window, std::chrono::seconds(60));
    EXPECT_EQ(end.exit_code, 0);

    EXPECT_FALSE(end.timed_out) << "the page never finished loading";
    // Stops here when there is no report, because the next line dereferences it; the script's
    // error, if any, is printed.
    ASSERT_TRUE(report) << failure;
    auto page = json::parse(*report);
    EXPECT_EQ(page["frozenAtStart"], true);
    EXPECT_EQ(page["frozen"], true);
    EXPECT_EQ(page["version"], "core 0.1.0");
    EXPECT_EQ(page["dmSans"], true);
    // Comparing the whole array makes a failure print each recorded directive and blocked address.
    EXPECT_EQ(page["violations"], json::array());
}

}  // namespace
}  // namespace qb::shell
