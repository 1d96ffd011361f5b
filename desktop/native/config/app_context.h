#pragma once
// The application's compiled-in description: identity, the one window, the
// updater's settings, the window icon, the page's assets and the grant of
// platform operations. Built once at start-up from constants and read-only
// afterwards.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/native/config/embedded_assets.h"
#include "desktop/native/config/page_grant.h"

namespace qb::config {

struct WindowConfig {
    std::string label = "main";
    // A path inside the embedded assets: the entry page.
    std::string url = "index.html";
    std::string title = "QuillBarrow";
    double width = 1280;
    double height = 760;
    double min_width = 960;
    double min_height = 600;
};

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    std::string text() const;
    bool operator==(const SemanticVersion&) const = default;
};

// "1.0.1", "2.0.0-rc.1+abc". Fails with a text naming the version.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct AppConfiguration {
    std::string product_name = "Quill Barrow";
    std::string version = "1.0.1";
    std::string identifier = "com.quillbarrow.app";
    std::vector<WindowConfig> windows;
    // The application's own description of its development set-up: where
    // the page's development server runs and where the built page lies,
    // relative to the native project folder. Nothing reads them at run time
    // (the page is always served from the embedded assets); the development
    // server's port is also desktop/web/vite.config.ts's.
    std::string dev_url = "http://localhost:1420/";
    std::string frontend_dist = "../dist";
    std::vector<std::string> icon_files;
    // Settings by plug-in name, keys in the order written.
    nlohmann::ordered_json plugins;
    // The window freezes Object.prototype before any page script.
    bool freeze_prototype = true;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

// 32 x 32 pixels, RGBA, rows from the top.
struct WindowIcon {
    int width = 32;
    int height = 32;
    std::vector<std::uint8_t> rgba;
};

struct AppContext {
    AppConfiguration config;
    PackageInfo package;
    WindowIcon icon;
    EmbeddedAssetSet assets;
    PageGrant grant;

    // The one window, "main".
    const WindowConfig& main_window() const { return config.windows.front(); }
};

// Where the configured version is written, named by the version warning.
inline constexpr const char* app_context_source = "desktop/native/config/app_context.cpp";

// Builds the context around the page's assets. Run once at start-up on the
// 8 MiB start-up thread; throws when a constant doesn't parse, which ends
// start-up with exit code 101.
AppContext build_app_context(EmbeddedAssetSet assets);

// The product mark: three bars and a check mark on a white rounded square.
WindowIcon default_window_icon();

}  // namespace qb::config
