/*
 * Works out the data folder from the environment or the password database, creates it, and narrows
 * access to it. Nothing is cached: the path is worked out again on each call, so a changed
 * variable takes effect at the next one. Creation sets the mode of a new folder only;
 * make_app_data_dir_private is what tightens one that already exists.
 */
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/platform/data_dir.h"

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
    // getpwuid_r returns 0 with a null `found` when the user has no entry, hence both tests. The
    // strings of the entry live in `buffer`, so the folder is copied into a path before returning.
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

std::optional<std::filesystem::path> create_app_data_dir() {
    auto dir = app_data_dir();
    if (!dir) return std::nullopt;
    std::error_code ignored;
    // A failure here needs no handling of its own: without the parent, the mkdir below fails and
    // the result is none.
    std::filesystem::create_directories(dir->parent_path(), ignored);
    // Passing the mode to mkdir means the folder is never open to others, not even briefly.
    if (::mkdir(dir->c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    return dir;
}

void make_app_data_dir_private() {
    const auto dir = app_data_dir();
    if (!dir) return;
    // O_NOFOLLOW makes the open fail when the folder itself is a link. The later checks and
    // changes go through this descriptor, so they concern the same folder even if the path is
    // replaced.
    const int fd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    const uid_t me = ::geteuid();
    struct stat info {};
    // 077 picks out the group and other bits: 0755 & 077 is 055, so the mode becomes 0755 & 07700
    // = 0700.
    if (::fstat(fd, &info) == 0 && info.st_uid == me && (info.st_mode & 077) != 0) {
        (void)::fchmod(fd, info.st_mode & 07700);
    }
    // The listing takes over the descriptor.
    DIR* listing = ::fdopendir(fd);
    // When fdopendir fails the descriptor is still ours to close; after success closedir does it.
    if (listing == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        struct stat file {};
        if (::fstatat(fd, entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Links are reported as themselves and fail the regular-file test, as do subfolders, "."
        // and "..".
        if (!S_ISREG(file.st_mode) || file.st_uid != me || (file.st_mode & 077) == 0) continue;
        (void)::fchmodat(fd, entry->d_name, file.st_mode & 07700, 0);
    }
    ::closedir(listing);
}

}  // namespace qb::platform
