/*
 * Keeps secrets in the desktop keyring through libsecret's blocking calls, finding an entry by its
 * service and user attributes under one shared schema. Each method makes a single call and turns a
 * GError into the unexpected result, which is how a failure is told apart from an entry that isn't
 * there. The store has no fields, so the one shared instance carries nothing from call to call.
 */
#include <mutex>

#include <libsecret/secret.h>

#include "core/platform/credential_store.h"

namespace qb::platform {

namespace {

// The attribute names here must match those passed in the calls below, and the null name ends the
// list. With SECRET_SCHEMA_NONE a lookup matches the schema name too, so renaming it would hide
// entries already stored.
const SecretSchema* api_key_schema() {
    // clang-format off
    static const SecretSchema schema = {
        "org.quillbarrow.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    // clang-format on
    return &schema;
}

// Takes ownership of `error`: the message is copied before the error is freed, and the caller must
// not use the pointer afterwards.
std::string take_error(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return "the OS credential store refused: " + text;
}

class SecretServiceStore final : public CredentialStore {
public:
    std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                std::string_view user) override {
        // libsecret expects null-terminated strings, which a string_view doesn't promise.
        const std::string s{service}, u{user};
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(api_key_schema(), nullptr, &error, "service", s.c_str(), "user",
                                                    u.c_str(), nullptr);
        // The error has to be tested first, since a failed lookup also returns null and would
        // otherwise pass for a missing entry.
        if (error != nullptr) return std::unexpected(take_error(error, "lookup failed"));
        if (secret == nullptr) return std::optional<std::string>{};
        std::string value{secret};
        // The string belongs to libsecret's allocator and must go back through its own free
        // function, after the copy is made.
        secret_password_free(secret);
        return std::optional<std::string>{std::move(value)};
    }

    std::expected<void, std::string> write(std::string_view service, std::string_view user,
                                           std::string_view secret) override {
        const std::string s{service}, u{user}, value{secret};
        // The label is what keyring programs display; lookups go by the attributes.
        const std::string label = s + " " + u;
        GError* error = nullptr;
        gboolean stored =
            secret_password_store_sync(api_key_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                       nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
        if (!stored || error != nullptr) return std::unexpected(take_error(error, "could not store the secret"));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view user) override {
        const std::string s{service}, u{user};
        GError* error = nullptr;
        // FALSE without an error means there was nothing to delete.
        secret_password_clear_sync(api_key_schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
        if (error != nullptr) return std::unexpected(take_error(error, "could not delete the secret"));
        return {};
    }
};

}  // namespace

CredentialStore& system_credential_store() {
    static SecretServiceStore store;
    return store;
}

}  // namespace qb::platform
