/*
 * Gives tests their scratch folders, whole-file reads and writes, fake shell tools, temporary
 * environment values and the folder of the running executable. Set-up that fails in the TempDir
 * constructor or in write_file throws, so a test stops there, while both destructors undo their
 * work without reporting errors. write_script goes through write_file and then adds the execute
 * bits.
 */
#include "tests/support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qb::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would land in the file system root.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qbtest.XXXXXX";
    // mkdtemp replaces the X's inside the buffer itself, so the path is copied to m_path only
    // after the call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads keep the clean-up from throwing out of a destructor.
    std::error_code ec;
    // A test may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links, so a link is left out to keep folders outside the scratch tree
        // untouched. The mode changes before the iterator steps on and descends into the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(m_path.c_str(), 0755);
    std::filesystem::remove_all(m_path, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return std::move(buffer).str();
}

void write_script(const std::filesystem::path& path, std::string_view body) {
    write_file(path, std::string("#!/bin/sh\n") + std::string(body) + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : m_name(std::move(name)) {
    // The old value is copied before setenv or unsetenv can invalidate getenv's pointer.
    // m_had_value tells a variable that was set to "" from one that was not set.
    if (const char* old = std::getenv(m_name.c_str())) {
        m_had_value = true;
        m_old_value = old;
    }
    if (value != nullptr) {
        ::setenv(m_name.c_str(), value, 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (m_had_value) {
        ::setenv(m_name.c_str(), m_old_value.c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

std::filesystem::path test_bin_dir() {
    // The helper programs sit beside the test executables' parent build folder.
    char self[4096];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    return std::filesystem::path(self).parent_path();
}

}  // namespace qb::test
