#pragma once
// The application's compiled-in configuration: identity, version and the one
// window. The configuration module adds the content security policy, the
// granted operations, the updater's settings and the page's assets.

#include <string>

namespace qb::config {

struct WindowConfig {
    std::string label = "main";
    std::string title = "QuillBarrow";
    int width = 1280;
    int height = 760;
    int min_width = 960;
    int min_height = 600;
};

struct AppContext {
    std::string product_name = "QuillBarrow";
    // The version the updater compares against; must equal the build's.
    std::string version = "1.0.1";
    WindowConfig window;
};

// Where the configured version is written, named by the version warning.
inline constexpr const char* app_context_source = "desktop/native/config/app_context.cpp";

// Builds the context. Run once at start-up on a thread with an 8 MiB stack.
AppContext build_app_context();

}  // namespace qb::config
