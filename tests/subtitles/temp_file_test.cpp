// Private temporary files: exclusive creation, mode 0600, and the private
// fallback folder when the temporary folder can't be used.

#include "core/support/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/temp_dir.h"

namespace qb::support {
namespace {

namespace fs = std::filesystem;
using qb::test::ScopedEnv;
using qb::test::TempDir;

// lstat doesn't follow links, so a link planted at the path would show its own mode, not its
// target's. The mask drops the file type bits but keeps setuid, setgid and sticky, so a result
// equal to 0600 also shows those three are off.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

TEST(SecureTempPath, creates_an_empty_private_file_with_a_random_name) {
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    std::set<fs::path> seen;
    for (const char* suffix : {".srt", ".sup", ".idx", "_sample.mkv", ""}) {
        // The empty suffix matters too: the name then ends right after its six random characters.
        const fs::path path = secure_temp_path(suffix);
        EXPECT_EQ(path.parent_path(), tmp.path());
        const std::string name = path.filename().string();
        // Prefix 12, random part 6, suffix as given: ".srt" makes 22 characters. This is an ASSERT
        // because substr(12, 6) below throws on a name shorter than 12.
        ASSERT_EQ(name.size(), std::string("quillbarrow_").size() + 6 + std::string(suffix).size()) << name;
        EXPECT_TRUE(name.starts_with("quillbarrow_")) << name;
        EXPECT_TRUE(name.ends_with(suffix)) << name;
        for (char c : name.substr(12, 6)) EXPECT_TRUE(is_name_char(c)) << name;
        EXPECT_TRUE(fs::is_regular_file(path));
        EXPECT_EQ(fs::file_size(path), 0u);
        EXPECT_EQ(mode_of(path), 0600u);
        EXPECT_TRUE(seen.insert(path).second) << "name given twice: " << path;
    }
}

TEST(SecureTempPath, names_are_unique_under_many_calls) {
    TempDir tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
    std::set<fs::path> seen;
    // The set swallows repeats, so a size of 500 means no name came back twice. The folder count
    // below adds that each call left one file on disk and nothing besides.
    for (int i = 0; i < 500; ++i) seen.insert(secure_temp_path(".srt"));
    EXPECT_EQ(seen.size(), 500u);
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 500);
}

TEST(SecureTempPath, falls_back_to_a_private_folder_when_the_temp_folder_is_unusable) {
    TempDir home;
    // Moves both the fallback folder and the log under the test's own folder, away from the user's
    // real settings.
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").c_str());
    // Nothing creates "missing", so making a file there fails with "No such file or directory",
    // the error looked for in the log below.
    ScopedEnv tmpdir("TMPDIR", (home.path() / "missing").c_str());
    const fs::path first = secure_temp_path(".srt");
    const fs::path second = secure_temp_path(".srt");
    const fs::path private_dir = home.path() / "config" / "QuillBarrow" / "temp";

    EXPECT_NE(first, second);
    for (const auto& path : {first, second}) {
        EXPECT_EQ(path.parent_path(), private_dir);
        const std::string name = path.filename().string();
        // Unlike the ordinary name, the fallback name carries the process id after the prefix.
        EXPECT_TRUE(name.starts_with("quillbarrow_" + std::to_string(::getpid()) + "_")) << name;
        EXPECT_TRUE(name.ends_with(".srt")) << name;
        EXPECT_TRUE(fs::is_regular_file(path)) << "the fallback file is created too";
        EXPECT_EQ(mode_of(path), 0600u);
    }
    EXPECT_EQ(mode_of(private_dir), 0700u);
    EXPECT_FALSE(fs::exists(home.path() / "missing"));

    const std::string log = qb::test::read_file(home.path() / "config" / "QuillBarrow" / "diagnostics.log");
    // The logged path is matched only up to the prefix, because what follows it differs on each
    // run.
    EXPECT_NE(log.find("WARN  could not create a secure temp file (No such file or directory (os error 2) "
                       "at path \"" +
                       (home.path() / "missing").string() + "/quillbarrow_"),
              std::string::npos)
        << log;
}

TEST(SecureTempPath, never_creates_a_fallback_file_through_a_planted_link) {
    TempDir home;
    TempDir elsewhere;
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").c_str());
    ScopedEnv tmpdir("TMPDIR", (home.path() / "missing").c_str());
    fs::create_directories(home.path() / "config" / "QuillBarrow");
    fs::create_directory_symlink(elsewhere.path(), home.path() / "config" / "QuillBarrow" / "temp");

    const fs::path path = secure_temp_path(".srt");
    // A path comes back even though nothing could be created, so callers can't take a returned
    // path as proof of a file.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(SecureTempPath, tightens_a_private_folder_left_too_open) {
    TempDir home;
    ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").c_str());
    ScopedEnv tmpdir("TMPDIR", (home.path() / "missing").c_str());
    const fs::path private_dir = home.path() / "config" / "QuillBarrow" / "temp";
    // The umask can narrow the mode of a folder made here, so the chmod that follows is what
    // really sets 0777.
    fs::create_directories(private_dir);
    ::chmod(private_dir.c_str(), 0777);

    const fs::path path = secure_temp_path(".idx");
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(mode_of(private_dir), 0700u);
}

}  // namespace
}  // namespace qb::support
