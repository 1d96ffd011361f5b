/*
 * Lays the theme from settings.json over a full set of defaults, so each early return still gives
 * complete settings.
 */
#include "desktop/native/state/settings.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/platform/data_dir.h"

namespace qb::state {

Settings default_settings() { return Settings{}; }

Settings load_settings() {
    Settings settings = default_settings();
    auto dir = platform::app_data_dir();
    if (!dir) return settings;
    std::ifstream in(*dir / "settings.json", std::ios::binary);
    if (!in) return settings;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // With exceptions off, malformed text parses to a discarded value; that is not an object, so
    // the defaults stand.
    auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (doc.is_object()) {
        if (auto it = doc.find("theme"); it != doc.end() && it->is_string()) {
            settings.theme = it->get<std::string>();
        }
    }
    return settings;
}

}  // namespace qb::state
