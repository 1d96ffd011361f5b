// The page's commands about the pending finish action, through the bridge,
// with the test log standing in for the action.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "desktop/native/finish/finish_countdown.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::commands {
namespace {

using nlohmann::json;

// An hour-long countdown can't run out while a test is busy, so each end seen here comes from a
// command or from TearDown.
class FinishCommandsTest : public test::CommandBridge {
protected:
    void SetUp() override {
        test::CommandBridge::SetUp();
        ::setenv("QUILLBARROW_TEST_FINISH_LOG", m_log.string().c_str(), 1);
        ::setenv("QUILLBARROW_TEST_FINISH_SECONDS", "3600", 1);
    }
    void TearDown() override {
        // A failed ASSERT leaves the test early, perhaps with an hour's countdown pending.
        // Cancelling first lets its thread end within the wait below, and the variables are unset
        // only after that, since changing the environment while another thread reads it is a data
        // race.
        finish::cancel_pending_finish_action(m_finish);
        EXPECT_TRUE(test::wait_until([] { return finish::finish_countdown_threads_alive() == 0; }));
        ::unsetenv("QUILLBARROW_TEST_FINISH_LOG");
        ::unsetenv("QUILLBARROW_TEST_FINISH_SECONDS");
        test::CommandBridge::TearDown();
    }

    // Declared before m_log, whose initialiser calls m_dir.path(): members are initialised in
    // declaration order.
    test::TempDir m_dir;
    std::filesystem::path m_log = m_dir.path() / "finish.jsonl";
};

TEST_F(FinishCommandsTest, the_page_sees_cancels_and_cuts_short_a_countdown) {
    // Nothing pending: all three answer null.
    for (const char* command : {"get_queue_finish", "cancel_queue_finish", "run_queue_finish_now"}) {
        auto answer = call(command);
        // A null answer still fills the optional, so this tells it apart from an error, which
        // leaves `ok` empty.
        ASSERT_TRUE(answer.ok) << command << ": " << answer.err.value_or("");
        EXPECT_EQ(answer.ok, json(nullptr)) << command;
    }

    finish::start_finish_countdown(m_finish, finish::FinishAction::Sleep);
    auto started = m_client->wait_event("queue:finish-action");
    ASSERT_TRUE(started);
    EXPECT_EQ(started->at("action"), "sleep");
    // Compares the whole payload, so it must hold nothing that changes as the countdown runs.
    EXPECT_EQ(call("get_queue_finish").ok, *started);

    EXPECT_EQ(call("cancel_queue_finish").ok, json(nullptr));
    // A cancelled ending carries no "action" key; an extra key would fail the comparison.
    EXPECT_EQ(m_client->wait_event("queue:finish-action-ended"), json({{"performed", false}}));
    EXPECT_EQ(call("get_queue_finish").ok, json(nullptr));

    finish::start_finish_countdown(m_finish, finish::FinishAction::Shutdown);
    ASSERT_TRUE(m_client->wait_event("queue:finish-action"));
    EXPECT_EQ(call("run_queue_finish_now").ok, json(nullptr));
    // The command answers after the action: the record is there already.
    EXPECT_EQ(test::read_file(m_log), "{\"action\":\"shutdown\",\"kind\":\"power\"}\n");
    EXPECT_EQ(m_client->wait_event("queue:finish-action-ended"), json({{"performed", true}, {"action", "shutdown"}}));
    EXPECT_EQ(call("get_queue_finish").ok, json(nullptr));
    // With nothing pending, a second run must add no line: the log still holds the one record.
    EXPECT_EQ(call("run_queue_finish_now").ok, json(nullptr));
    EXPECT_EQ(test::read_file(m_log), "{\"action\":\"shutdown\",\"kind\":\"power\"}\n");
}

}  // namespace
}  // namespace qb::commands
