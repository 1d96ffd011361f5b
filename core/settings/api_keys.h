#pragma once
// API keys live in the OS credential store, one entry per key (service
// "QuillBarrow", user = the field name); settings.json holds null for them
// whenever the store took them.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/credential_store.h"
#include "core/settings/settings.h"

namespace qb::settings {

inline constexpr std::string_view credential_service = "QuillBarrow";

// Sets the entry for a secret field ("tmdb_api_key", "opensubtitles_api_key")
// to the value, or deletes it when the value is absent or empty.
std::expected<void, std::string> store_secret(platform::CredentialStore& store, std::string_view field,
                                              const std::optional<std::string>& value);

// The start-up load: reads settings.json, moves keys found in it into the
// store (rewriting the file without them), fills absent keys from the
// store, and sets offline_flag. Never fails.
Settings load_settings(platform::CredentialStore& store);

// The copy of `settings` that a save writes: every key the store took is
// absent in it. A key the store refused stays in it, with a WARN line. A key
// whose entry could not be read at start-up and that nobody has set since is
// left alone in the store: its absence in memory doesn't mean "delete".
Settings keep_stored_keys_out(platform::CredentialStore& store, const Settings& settings);

// After a save: marks in `live` each key that `saved` (what the save wrote)
// still holds as kept in settings.json (SecretOrigin::SettingsFile); a key
// so marked before that the store took this time is marked Known again.
void note_keys_kept_in_file(Settings& live, const Settings& saved);

}  // namespace qb::settings
