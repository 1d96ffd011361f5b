// A probe whose owner gives up stops its tool instead of running it out.

#include <chrono>

#include <gtest/gtest.h>

#include "core/media/media_probe.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::media {
namespace {

TEST(ProbeCancel, a_cancelled_probe_stops_its_tool_and_fails) {
    test::TempDir dir;
    // Stand-ins for tools that would hang on this file.
    test::write_script(dir / "mkvmerge", "sleep 30");
    test::write_script(dir / "ffprobe", "sleep 30");
    test::write_file(dir / "film.mkv", "");
    tools::ToolPaths paths{.ffprobe = dir / "ffprobe", .mkvmerge = dir / "mkvmerge"};

    for (const char* name : {"film.mkv", "film.mp4"}) {
        const auto started = std::chrono::steady_clock::now();
        auto probed = probe_media_file((dir / name).string(), paths, support::Cancel::when([] { return true; }));
        EXPECT_FALSE(probed) << name;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << name;
    }
}

}  // namespace
}  // namespace qb::media
