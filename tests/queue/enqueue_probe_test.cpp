// Enqueueing asks ffmpeg which encoders work on this computer (a test encode
// per encoder) only for a file that is to be encoded: a stream copy needs no
// encoder, and a queue of them starts without the probe. Driven through the
// real executable, with an ffmpeg first on its PATH that logs each start.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/tools/tool_lookup.h"
#include "tests/fixtures/app_process.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::queue {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The probe's test encode reads this generated frame.
bool probed(const fs::path& calls) {
    return fs::exists(calls) && test::read_file(calls).find("color=c=black") != std::string::npos;
}

TEST(Enqueue, a_stream_copy_is_queued_without_the_encoder_probe_and_an_encode_after_it) {
    const auto ffmpeg = tools::tool_paths().ffmpeg;
    QB_REQUIRE(ffmpeg, "ffmpeg needed");
    test::TempDir config;
    test::TempDir media;
    test::TempDir bin;
    const fs::path calls = bin / "calls";
    test::write_script(bin / "ffmpeg",
                       "echo \"$*\" >> '" + calls.string() + "'\nexec '" + ffmpeg->string() + "' \"$@\"\n");
    test::write_file(config / "QuillBarrow" / "settings.json", json{{"offline_mode", true}}.dump());
    const char* path = std::getenv("PATH");
    auto app =
        test::ServedApp::start(config.path(), {{"PATH", bin.path().string() + ":" + (path ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(app) << app.error();

    const std::string copied = (media / "Copied.mkv").string();
    const std::string encoded = (media / "Encoded.mkv").string();
    for (const auto& file : {copied, encoded}) fs::copy_file(test::ffmpeg_tagged_mkv(), file);
    ASSERT_TRUE(app->page->call("scan_files", {{"paths", {copied, encoded}}}).ok);
    ASSERT_TRUE(app->page->wait_event("scan:done", 120s)) << "the scan did not finish";

    // One file is copied as it is, the other encoded with the quickest preset.
    for (const auto& [file, updates] : {std::pair{copied, json{{"encoder", "copy"}}},
                                        {encoded, json{{"encoder", "x264"}, {"vpreset", "ultrafast"}}}}) {
        const auto set =
            app->page->call("update_compress_settings", {{"scope", "file"}, {"path", file}, {"updates", updates}});
        ASSERT_TRUE(set.ok) << set.err.value_or("");
    }
    // Answered slowly on a busy machine.
    auto queued = app->page->wait_answer(
        app->page->send_call("enqueue_files", {{"paths", {copied}}, {"applyEdits", true}}), 120s);
    ASSERT_TRUE(queued.ok) << queued.err.value_or("");
    EXPECT_EQ((*queued.ok)[0]["ok"], true) << queued.ok->dump();
    EXPECT_FALSE(probed(calls)) << "a stream copy was queued after the encoder probe:\n" << test::read_file(calls);

    queued = app->page->wait_answer(app->page->send_call("enqueue_files", {{"paths", {encoded}}, {"applyEdits", true}}),
                                    120s);
    ASSERT_TRUE(queued.ok) << queued.err.value_or("");
    EXPECT_EQ((*queued.ok)[0]["ok"], true) << queued.ok->dump();
    EXPECT_TRUE(probed(calls)) << "an encode was queued without asking which encoders work";
    app->process->stop(SIGTERM);
}

}  // namespace
}  // namespace qb::queue
