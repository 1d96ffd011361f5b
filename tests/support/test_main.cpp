// Shared main of every test executable: each run gets its own data folder,
// so no test ever reads or writes the user's real configuration.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qbconfig.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    ::setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    int status = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return status;
}
