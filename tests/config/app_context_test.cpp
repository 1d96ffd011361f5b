/*
 * Builds an AppContext from an asset set and compares its window, identity, package, updater,
 * grant and asset parts with literal values. The expectations are a second copy of the
 * configuration, so a deliberate change to a title, size or version has to be made here too. Each
 * context is built afresh, from one small page or from an empty set, and no state passes between
 * tests. The version parser and the window icon are checked on their own, without a context.
 */
#include "desktop/native/config/app_context.h"

#include <gtest/gtest.h>

#include "tests/config/page_fixture.h"

namespace qb::config {
namespace {

TEST(AppContext, the_context_describes_one_window_main_on_the_entry_page) {
    AppContext context = build_app_context(test::make_asset_set({{"/index.html", "<p>x</p>"}}));
    ASSERT_EQ(context.config.windows.size(), 1u);
    const WindowConfig& window = context.main_window();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url, "index.html");
    EXPECT_EQ(window.title, "QuillBarrow");
    EXPECT_EQ(window.width, 1280.0);
    EXPECT_EQ(window.height, 760.0);
    EXPECT_EQ(window.min_width, 960.0);
    EXPECT_EQ(window.min_height, 600.0);
    EXPECT_TRUE(context.config.freeze_prototype);
    EXPECT_EQ(context.assets.get("/index.html"), "<p>x</p>");
    // The same count is asserted for build_page_grant() in its own test, so a change to the grant
    // has to update both numbers.
    EXPECT_EQ(context.grant.granted.size(), 99u);
}

TEST(AppContext, identity_and_package_information_agree_with_the_build) {
    // Empty braces stand for a set without files: the identity and package fields are filled in
    // even when there is no page to show.
    AppContext context = build_app_context({});
    EXPECT_EQ(context.config.product_name, "Quill Barrow");
    EXPECT_EQ(context.config.identifier, "com.quillbarrow.app");
    EXPECT_EQ(context.config.version, QB_VERSION);
    EXPECT_EQ(context.package.name, "Quill Barrow");
    // Together with the next check this ties the literal 1.0.1 to QB_VERSION, so raising the
    // build's version fails here until the literal follows.
    EXPECT_EQ(context.package.version, (SemanticVersion{1, 0, 1, "", ""}));
    EXPECT_EQ(context.package.version.text(), QB_VERSION);
    EXPECT_EQ(context.package.authors, "Quill Barrow");
    EXPECT_EQ(context.package.description, "Inspect, clean up, rename and compress your media library.");
    EXPECT_EQ(context.package.package_name, "desktop");
    EXPECT_EQ(context.config.icon_files,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
}

TEST(AppContext, the_updater_settings_have_their_keys_in_order_and_nothing_else_has_settings) {
    AppContext context = build_app_context({});
    ASSERT_EQ(context.config.plugins.size(), 1u);
    const auto& updater = context.config.plugins.at("updater");
    std::vector<std::string> keys;
    for (const auto& [key, value] : updater.items()) keys.push_back(key);
    // Comparing vectors makes the order count: the same three keys in another sequence would fail.
    EXPECT_EQ(keys, (std::vector<std::string>{"active", "endpoints", "pubkey"}));
    EXPECT_EQ(updater.at("active"), true);
    EXPECT_TRUE(updater.at("endpoints").is_array());
    EXPECT_LE(updater.at("endpoints").size(), 1u);
    EXPECT_TRUE(updater.at("pubkey").is_string());
}

TEST(AppContext, semantic_versions_parse_and_print_back) {
    struct Case {
        const char* text;
        bool valid;
    };
    // clang-format off
    const Case cases[] = {
        {"1.0.1",            true},  {"0.0.0",         true},  {"10.20.30",     true},
        {"2.0.0-rc.1",       true},  {"1.0.0+build.5", true},  {"1.0.0-a-b+c",  true},
        {"",                 false}, {"1",             false}, {"1.0",          false},
        {"1.0.1.2",          false}, {"01.0.1",        false}, {"1.0.01",       false},
        {"1.0.x",            false}, {"-1.0.0",        false}, {"1.0.0-",       false},
        {"1.0.0+",           false}, {"1.0.0-01",      false}, {"1.0.0-a..b",   false},
        {"1.0.0-a b",        false}, {" 1.0.0",        false}, {"99999999999999999999.0.0", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The refused texts cover a missing or extra number, leading zeros ("01.0.1", "1.0.0-01"),
        // empty parts ("1.0.0-", "1.0.0-a..b"), stray spaces, and a number of twenty nines, too
        // large for 64 bits. In "1.0.0-a-b+c" the first hyphen opens the pre-release and the
        // second belongs to it.
        auto version = parse_semantic_version(c.text);
        EXPECT_EQ(version.has_value(), c.valid) << c.text;
        if (version) {
            // Printing must give back the input character for character, so no part may be dropped
            // or normalised.
            EXPECT_EQ(version->text(), c.text);
        } else {
            EXPECT_EQ(version.error(), "\"" + std::string(c.text) + "\" is not a semantic version");
        }
    }
    EXPECT_EQ(parse_semantic_version("2.0.0-rc.1+abc")->pre_release, "rc.1");
    EXPECT_EQ(parse_semantic_version("2.0.0-rc.1+abc")->build, "abc");
}

TEST(AppContext, the_window_icon_is_32_by_32_rgba_with_transparent_corners_and_an_indigo_mark) {
    WindowIcon icon = default_window_icon();
    EXPECT_EQ(icon.width, 32);
    EXPECT_EQ(icon.height, 32);
    // 32 * 32 pixels of 4 bytes make 4096. The check is fatal because pixel() below indexes the
    // buffer without a bounds check.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    // Rows run from the top, four bytes to a pixel: (8, 8) starts at (8 * 32 + 8) * 4 = 1056. The
    // pointer leads into icon.rgba, so it is valid while icon lives and its buffer is unchanged.
    auto pixel = [&icon](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
    for (auto [x, y] : {std::pair{0, 0}, std::pair{31, 0}, std::pair{0, 31}, std::pair{31, 31}}) {
        EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y << " is a rounded corner";
    }
    // White paper between the bars, opaque.
    const std::uint8_t* paper = pixel(28, 5);
    EXPECT_EQ(paper[0], 255);
    EXPECT_EQ(paper[3], 255);
    // The top bar (3 + 1..13, 3 + 4..7.4) is the strongest indigo.
    const std::uint8_t* bar = pixel(8, 8);
    EXPECT_EQ(bar[0], 0x5b);
    EXPECT_EQ(bar[2], 0xd6);
    EXPECT_EQ(bar[3], 255);
    // The middle bar is the longest and the lowest the shortest.
    EXPECT_LT(pixel(19, 15)[0], 255);
    // White has red 255 and the bars have less, so red alone tells them apart. The top bar ends at
    // x = 3 + 13 = 16, which leaves 19 white in row 8 but tinted in row 15. Column 13 is tinted in
    // row 8 and white in row 23.
    EXPECT_EQ(pixel(19, 8)[0], 255);
    EXPECT_LT(pixel(13, 8)[0], 255);
    EXPECT_EQ(pixel(13, 23)[0], 255);
    EXPECT_LT(pixel(9, 23)[0], 255);
}

}  // namespace
}  // namespace qb::config
