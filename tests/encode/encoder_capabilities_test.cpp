// The encoder capability probe against this machine's real ffmpeg (software
// encoders present, no graphics device for the hardware ones) and against
// fake ffmpegs that fail or hang.

#include "core/encode/encoder_capabilities.h"

#include <gtest/gtest.h>

#include "core/log/diagnostics_log.h"
#include "core/tools/tool_lookup.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::encode {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> families = {"amf", "copy", "nvenc", "qsv", "svtav1", "x264", "x265"};

std::vector<std::string> keys_of(const EncoderCapabilities& capabilities) {
    std::vector<std::string> keys;
    for (const auto& [family, works] : capabilities) keys.push_back(family);
    return keys;
}

TEST(EncoderCapabilities, this_machine_has_the_software_encoders_and_none_of_the_hardware_ones) {
    const auto ffmpeg = tools::tool_paths().ffmpeg;
    ASSERT_TRUE(ffmpeg) << "the tests need ffmpeg on PATH";
    const auto probed = probe_encoder_capabilities(ffmpeg, encoder_probe_budget);
    EXPECT_EQ(keys_of(probed), families);
    EXPECT_EQ(probed, (EncoderCapabilities{{"copy", true},
                                           {"x264", true},
                                           {"x265", true},
                                           {"svtav1", true},
                                           {"nvenc", false},
                                           {"qsv", false},
                                           {"amf", false}}));
    // The kept answer of the run is the same map, and so is every later one.
    const auto first = encoder_capabilities();
    EXPECT_EQ(first, probed);
    EXPECT_EQ(encoder_capabilities(), first);
    EXPECT_EQ(encoder_capabilities_value(first), (nlohmann::json{{"amf", false},
                                                                 {"copy", true},
                                                                 {"nvenc", false},
                                                                 {"qsv", false},
                                                                 {"svtav1", true},
                                                                 {"x264", true},
                                                                 {"x265", true}}));
}

TEST(EncoderCapabilities, without_ffmpeg_only_copy_is_available) {
    const auto probed = probe_encoder_capabilities(std::nullopt, encoder_probe_budget);
    EXPECT_EQ(probed, (EncoderCapabilities{{"copy", true},
                                           {"x264", false},
                                           {"x265", false},
                                           {"svtav1", false},
                                           {"nvenc", false},
                                           {"qsv", false},
                                           {"amf", false}}));
}

TEST(EncoderCapabilities, each_family_stands_on_its_own_exit_code) {
    // A fake ffmpeg that succeeds only for the encoders named in its table,
    // and records every encoder it was asked for.
    test::TempDir dir;
    const auto record = dir / "asked.txt";
    const auto fake = dir / "ffmpeg";
    test::write_script(fake,
                       "enc=''\nprev=''\nfor a in \"$@\"; do\n  if [ \"$prev\" = '-c:v' ]; then enc=\"$a\"; fi\n"
                       "  prev=\"$a\"\ndone\necho \"$enc\" >> '" +
                           record.string() +
                           "'\n"
                           "case \"$enc\" in libx264|hevc_nvenc) exit 0;; esac\nexit 1\n");
    const auto probed = probe_encoder_capabilities(fake, encoder_probe_budget);
    EXPECT_EQ(probed, (EncoderCapabilities{{"copy", true},
                                           {"x264", true},
                                           {"x265", false},
                                           {"svtav1", false},
                                           {"nvenc", true},
                                           {"qsv", false},
                                           {"amf", false}}));
    EXPECT_EQ(test::read_file(record), "libx264\nlibx265\nlibsvtav1\nhevc_nvenc\nhevc_qsv\nhevc_amf\n");
}

TEST(EncoderCapabilities, a_hanging_driver_probe_counts_as_not_available_and_is_logged) {
    // x264 answers at once; the hardware probe never ends. The probe must
    // come back within its budget with the hanging family and every family
    // after it false, and say so in the log.
    test::TempDir dir;
    const auto fake = dir / "ffmpeg";
    test::write_script(fake,
                       "for a in \"$@\"; do\n  case \"$a\" in libx264) exit 0;; libx265|libsvtav1) exit 1;; "
                       "hevc_nvenc) exec sleep 600;; esac\ndone\nexit 1\n");
    const auto probed = probe_encoder_capabilities(fake, 3000ms);
    EXPECT_EQ(probed, (EncoderCapabilities{{"copy", true},
                                           {"x264", true},
                                           {"x265", false},
                                           {"svtav1", false},
                                           {"nvenc", false},
                                           {"qsv", false},
                                           {"amf", false}}));
    const auto log = test::log_text();
    EXPECT_NE(
        log.find("encoder probe: hevc_nvenc did not finish its test encode in time; counting it as not available"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("encoder probe: no time left to try hevc_amf; counting it as not available"), std::string::npos)
        << log;
}

}  // namespace
}  // namespace qb::encode
