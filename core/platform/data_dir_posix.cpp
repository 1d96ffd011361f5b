#include "core/platform/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace qb::platform {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::filesystem::path path{value};
    // The base-directory rules ignore relative values.
    if (path.empty() || !path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data_dir() {
    if (auto config = absolute_env("XDG_CONFIG_HOME")) return config;
    if (auto home = absolute_env("HOME")) return *home / ".config";
    // No usable environment: fall back to the account's home folder.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return std::filesystem::path{found->pw_dir} / ".config";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() {
    auto base = roaming_app_data_dir();
    if (!base) return std::nullopt;
    return *base / "QuillBarrow";
}

}  // namespace qb::platform
