// Subtitle commands that need no scanned file, through the real command table.

#include <algorithm>

#include <gtest/gtest.h>

#include "desktop/native/commands/command_table.h"
#include "desktop/native/dispatch/dispatcher.h"
#include "tests/fixtures/recording_reply.h"

namespace qb::dispatch {
namespace {

using nlohmann::json;

TEST(SubtitleCommands, readable_languages_come_from_the_installed_tesseract_data) {
    state::AppState app_state;
    state::FinishCountdown finish;
    Dispatcher dispatcher(app_state, finish, commands::command_table(), 2);
    auto reply = std::make_shared<test::RecordingReply>();
    dispatcher.handle_call({"readable_subtitle_languages", json::object(), reply});
    auto answer = reply->wait();
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->ok) << answer->err.value_or("");
    ASSERT_TRUE(answer->ok->is_array());
    auto has = [&](const char* code) {
        return std::find(answer->ok->begin(), answer->ok->end(), json(code)) != answer->ok->end();
    };
    // scripts/setup installs the English, French, German and Spanish data.
    EXPECT_TRUE(has("eng"));
    EXPECT_TRUE(has("fra"));
    EXPECT_TRUE(has("fre"));  // the track-language alias of fra
    EXPECT_TRUE(has("ger"));
    EXPECT_TRUE(has("spa"));
    EXPECT_FALSE(has("osd"));
}

}  // namespace
}  // namespace qb::dispatch
