#pragma once
// What the trials that break the application's writes share (killed edits,
// full and read-only disks): a small disk of its own, a path quoted for a
// shell script, and the settings the application starts with.

#include <sys/mount.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/fixtures/temp_dir.h"

namespace qb::app {

// A tmpfs of `bytes`, mounted for the test's life (read-only when asked);
// none where this process may not mount one.
class SmallDisk {
public:
    static std::unique_ptr<SmallDisk> mount(std::uint64_t bytes, bool read_only = false) {
        auto disk = std::unique_ptr<SmallDisk>(new SmallDisk());
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        if (::mount("tmpfs", disk->m_dir.path().c_str(), "tmpfs", read_only ? MS_RDONLY : 0, options.c_str()) != 0) {
            return nullptr;
        }
        disk->m_mounted = true;
        return disk;
    }
    ~SmallDisk() {
        if (m_mounted) ::umount2(m_dir.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    const std::filesystem::path& path() const { return m_dir.path(); }

private:
    SmallDisk() = default;
    test::TempDir m_dir;
    bool m_mounted = false;
};

// `text` in single quotes for a shell script, its own single quotes escaped.
inline std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Offline settings for the application under `config` (the XDG config
// folder), with the output folder when one is given.
inline void write_settings(const std::filesystem::path& config, const std::filesystem::path& output_folder = {}) {
    nlohmann::json settings = {{"offline_mode", true}};
    if (!output_folder.empty()) settings["output_folder"] = output_folder.string();
    test::write_file(config / "QuillBarrow" / "settings.json", settings.dump());
}

}  // namespace qb::app
