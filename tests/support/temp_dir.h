#pragma once
// Scratch folders and small files for tests.

#include <filesystem>
#include <string>
#include <string_view>

namespace qb::test {

// A fresh folder under $TMPDIR, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(std::string_view name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// Writes an executable shell script (a "fake tool") with the given body.
void write_script(const std::filesystem::path& path, std::string_view body);

// Sets an environment variable for the life of the object, then restores it.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had_value = false;
    std::string m_old_value;
};

// The folder that holds the small helper programs of tests/support/bin.
std::filesystem::path test_bin_dir();

}  // namespace qb::test
