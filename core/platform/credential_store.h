#pragma once
// The operating system's store for secrets: one entry per (service, user)
// pair. On Linux it is the Secret Service (GNOME Keyring, KWallet) reached
// through libsecret.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qb::platform {

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The entry's secret; none when the store answered that there is no entry.
    // An error means the store could not be asked (no service, locked, refused).
    virtual std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                        std::string_view user) = 0;
    // Creates or replaces the entry.
    virtual std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                                   std::string_view secret) = 0;
    // Deletes the entry; an entry that doesn't exist counts as deleted.
    virtual std::expected<void, std::string> remove(std::string_view service, std::string_view user) = 0;
};

// The desktop session's Secret Service. Safe to call from any thread.
CredentialStore& system_credential_store();

}  // namespace qb::platform
