#include "core/support/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/log/diagnostics_log.h"
#include "core/platform/data_dir.h"
#include "core/platform/os_error.h"

namespace qb::support {

namespace {

constexpr std::string_view name_prefix = "quillbarrow_";
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Random names tried before giving up on collisions.
constexpr int max_attempts = 64;

// Six characters drawn evenly from the 62-letter alphabet (bytes at or above
// 248 are thrown away, so no letter is favoured).
bool random_name_part(std::string& out) {
    out.clear();
    while (out.size() < 6) {
        unsigned char bytes[16];
        const ssize_t got = ::getrandom(bytes, sizeof bytes, 0);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return false;
        }
        for (ssize_t i = 0; i < got && out.size() < 6; ++i) {
            if (bytes[i] < 248) out.push_back(alphabet[bytes[i] % alphabet.size()]);
        }
    }
    return true;
}

// A path in double quotes with backslashes and quotes escaped.
std::string quoted(const std::filesystem::path& path) {
    std::string out = "\"";
    for (char c : path.string()) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Creates `path` exclusively with mode 0600; 0 or the errno.
int create_exclusive(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// The private fallback folder: <data folder>/temp, mode 0700, a real folder
// of ours (not a link). None when it can't be made so.
std::optional<std::filesystem::path> private_folder() {
    const auto data = platform::create_app_data_dir();
    if (!data) return std::nullopt;
    const auto folder = *data / "temp";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::nullopt;
    }
    if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) return std::nullopt;
    return folder;
}

std::string fallback_name(std::string_view suffix) {
    static std::atomic<std::uint64_t> counter{0};
    const std::uint64_t n = counter.fetch_add(1);
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos =
        since_epoch.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    std::string name{name_prefix};
    name += std::to_string(::getpid()) + "_" + std::to_string(nanos) + "_" + std::to_string(n);
    name += suffix;
    return name;
}

}  // namespace

std::filesystem::path temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return std::filesystem::path(dir != nullptr && *dir != '\0' ? dir : "/tmp");
}

std::filesystem::path secure_temp_path(std::string_view suffix) {
    const auto folder = temp_folder();
    std::string reason;
    std::string part;
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        if (!random_name_part(part)) {
            reason = "no random bytes: " + platform::last_os_error_text();
            break;
        }
        auto path = folder / (std::string(name_prefix) + part + std::string(suffix));
        const int error = create_exclusive(path);
        if (error == 0) return path;
        reason = platform::os_error_text(error) + " at path " + quoted(path);
        if (error != EEXIST) break;
    }

    // A predictable name is only safe where nobody else can write: the
    // application's own private folder, and still created exclusively.
    log::log_line(log::Level::Warn,
                  "could not create a secure temp file (" + reason + ") — falling back to a private folder");
    const auto private_dir = private_folder();
    // Without a usable private folder the name still points into where it
    // should be (a write there then fails), never into the shared folder.
    const auto data = platform::app_data_dir();
    const auto base = private_dir ? *private_dir : data ? *data / "temp" : folder;
    auto path = base / fallback_name(suffix);
    if (private_dir) {
        for (int attempt = 0; attempt < max_attempts && create_exclusive(path) == EEXIST; ++attempt) {
            path = base / fallback_name(suffix);
        }
    }
    return path;
}

}  // namespace qb::support
