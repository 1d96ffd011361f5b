#pragma once
// The user's settings as far as start-up needs them. The full record, the
// strict settings.json reader and writer and the credential store arrive
// with the settings module, which replaces this header and its source.

#include <string>

namespace qb::state {

struct Settings {
    int settings_format_version = 1;
    // "system", "light" or "dark"; only the exact words "light" and "dark"
    // fix the page theme at start-up.
    std::string theme = "system";
};

Settings default_settings();

// settings.json from the data folder. Never fails: a missing or unreadable
// file gives the defaults. For now only the theme is read from it.
Settings load_settings();

}  // namespace qb::state
