/*
 * Moves API keys between the settings in memory, settings.json and the OS credential store. At
 * start-up load_settings pushes keys found in the file into the store and fetches the others from
 * it. For a save, keep_stored_keys_out builds the copy to write, and note_keys_kept_in_file
 * afterwards records which keys stayed in the file. The origin beside each key links these steps,
 * since it tells a key that is absent from one that couldn't be read.
 */
#include "core/settings/api_keys.h"

#include "core/log/diagnostics_log.h"

namespace qb::settings {

namespace {

// The member pointers let the same loop serve each key. The name is also the user name of the
// store entry, so changing it would leave the stored key behind under the old one.
struct SecretField {
    const char* name;
    std::optional<std::string> Settings::*value;
    SecretOrigin Settings::*origin;
};

// Always processed in this order.
constexpr SecretField secret_fields[] = {
    {"tmdb_api_key", &Settings::tmdb_api_key, &Settings::tmdb_api_key_origin},
    {"opensubtitles_api_key", &Settings::opensubtitles_api_key, &Settings::opensubtitles_api_key_origin},
};

bool has_text(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::expected<void, std::string> store_secret(platform::CredentialStore& store, std::string_view field,
                                              const std::optional<std::string>& value) {
    if (has_text(value)) return store.write(credential_service, field, *value);
    return store.remove(credential_service, field);
}

Settings load_settings(platform::CredentialStore& store) {
    auto path = settings_path();
    if (!path) return default_settings();
    Settings settings = read_settings_file(*path);

    bool moved_any = false;
    // Holds what the file should contain: a moved key is cleared here, while `settings` keeps it
    // for use in this session.
    Settings file_copy = settings;
    for (const auto& field : secret_fields) {
        auto& value = settings.*field.value;
        if (has_text(value)) {
            if (store_secret(store, field.name, value)) {
                log::log_line(log::Level::Info, std::string("moved ") + field.name +
                                                    " out of settings.json into the OS credential store");
                file_copy.*field.value = std::nullopt;
                moved_any = true;
            } else {
                log::log_line(log::Level::Warn, std::string("no usable OS credential store \xE2\x80\x94 ") +
                                                    field.name + " stays in settings.json in plaintext");
                settings.*field.origin = SecretOrigin::SettingsFile;
            }
            continue;
        }
        // A key that comes from the store never goes into the file.
        file_copy.*field.value = std::nullopt;
        auto read = store.read(credential_service, field.name);
        if (!read) {
            value = std::nullopt;
            settings.*field.origin = SecretOrigin::StoreUnreadable;
            file_copy.*field.origin = SecretOrigin::StoreUnreadable;
        } else {
            // An empty stored text is taken as no key.
            value = has_text(*read) ? *read : std::nullopt;
        }
    }
    // Without a move the file isn't touched at start-up. If the rewrite fails, the file still
    // holds the key and the next start moves it again.
    if (moved_any) {
        if (auto saved = save_settings(*path, file_copy); !saved) {
            log::log_line(log::Level::Warn,
                          "could not rewrite settings.json after migrating secrets: " + saved.error());
        }
    }
    // Relaxed order is enough for a lone flag, but a reader that sees it set can't conclude that
    // other data written earlier is visible.
    offline_flag().store(settings.offline_mode, std::memory_order_relaxed);
    return settings;
}

Settings keep_stored_keys_out(platform::CredentialStore& store, const Settings& settings) {
    Settings copy = settings;
    for (const auto& field : secret_fields) {
        auto& value = copy.*field.value;
        // A key set since start-up has text, so it passes this test and is written to the store
        // below.
        if (!has_text(value) && copy.*field.origin == SecretOrigin::StoreUnreadable) {
            // We never learnt what the store holds: deleting would lose a key.
            value = std::nullopt;
            continue;
        }
        auto stored = store_secret(store, field.name, value);
        if (stored) {
            value = std::nullopt;
        } else {
            log::log_line(log::Level::Warn, std::string("could not store ") + field.name +
                                                " in the OS credential store (" + stored.error() +
                                                ") \xE2\x80\x94 it stays in settings.json in plaintext");
        }
    }
    return copy;
}

void note_keys_kept_in_file(Settings& live, const Settings& saved) {
    for (const auto& field : secret_fields) {
        // Only SettingsFile turns back into Known. StoreUnreadable has to stay, or the next save
        // would delete an entry whose content nobody has seen.
        if (has_text(saved.*field.value)) live.*field.origin = SecretOrigin::SettingsFile;
        else if (live.*field.origin == SecretOrigin::SettingsFile) live.*field.origin = SecretOrigin::Known;
    }
}

}  // namespace qb::settings
