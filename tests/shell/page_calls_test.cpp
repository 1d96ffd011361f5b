// The decision in front of every page call: program commands reach the
// dispatcher, granted platform operations run in the shell, the rest is
// refused with the grant's text.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/native/call_routing.h"
#include "desktop/native/commands/command_table.h"
#include "desktop/native/shell/events.h"
#include "desktop/native/shell/file_dialogs.h"
#include "tests/fixtures/recording_reply.h"

namespace qb::shell {
namespace {

using nlohmann::json;
using test::RecordingReply;

// Each test sends a command name and JSON arguments through route_page_call, the way a page's call
// goes in, and compares the answer or the error text word for word. The fixture holds a state of
// its own, a dispatcher over the program's command table and a context built without page assets,
// and opens no window. The call helper ties these together: it hands over a recording reply,
// blocks until that is answered and returns what came back. Its source defaults to the
// application's own page, so a test names a source only to show a refusal.
struct PageCallsTest : ::testing::Test {
    state::AppState app_state;
    state::FinishCountdown finish;
    // Built from the two members above, so it must stay below them: members are constructed in the
    // order they are declared.
    dispatch::Dispatcher dispatcher{app_state, finish, commands::command_table(), 2};
    config::AppContext context = config::build_app_context({});

    // The reply is shared between this function and the call. The checks are EXPECT, since ASSERT
    // can't be used in a function that returns a value; without an answer the test is marked
    // failed and an empty Answer goes back, so the comparison that follows has something to read.
    RecordingReply::Answer call(std::string cmd, json args = json::object(),
                                const config::CallSource& source = own_page_in_main) {
        auto reply = std::make_shared<RecordingReply>();
        app::route_page_call(context, dispatcher, {std::move(cmd), std::move(args), reply}, source);
        auto answer = reply->wait();
        EXPECT_TRUE(answer.has_value());
        EXPECT_EQ(reply->answer_count(), 1u);
        return answer.value_or(RecordingReply::Answer{});
    }
};

TEST_F(PageCallsTest, program_commands_reach_the_dispatcher_and_unknown_names_are_not_found) {
    EXPECT_EQ(call("core_version").ok, json("0.1.0"));
    // Names are matched with their case, and the refusal quotes the name as it was sent.
    EXPECT_EQ(call("Core_Version").err, "Command Core_Version not found");
    EXPECT_EQ(call("no_such_command").err, "Command no_such_command not found");
}

TEST_F(PageCallsTest, operations_outside_the_grant_are_refused_before_anything_runs) {
    // A name that exists nowhere gets the same refusal as a real operation outside the grant. The
    // grant is per operation: download and install are refused singly here, while
    // download_and_install gets past it further down.
    for (const char* name :
         {"shell:notification.notify", "shell:dialog.message", "shell:process.exit", "shell:updater.download",
          "shell:updater.install", "shell:opener.open_url", "shell:window.close", "shell:nonsense"}) {
        EXPECT_EQ(call(name).err, "Command " + std::string(name) + " not allowed by ACL") << name;
    }
}

TEST_F(PageCallsTest, foreign_content_reaches_neither_commands_nor_operations) {
    // Both labels are the main window's, so a match on labels alone is not enough. The same two
    // names succeed elsewhere in these tests when the application's own page asks.
    config::CallSource foreign{.window_label = "main", .webview_label = "main", .own_content = false};
    EXPECT_EQ(call("core_version", json::object(), foreign).err, "Command core_version not allowed by ACL");
    EXPECT_EQ(call("shell:app.version", json::object(), foreign).err, "Command shell:app.version not allowed by ACL");
}

TEST_F(PageCallsTest, the_application_version_comes_from_the_package_information) {
    // Not the core's version, which core_version gives as 0.1.0: the two are separate numbers.
    EXPECT_EQ(call("shell:app.version").ok, json("1.0.1"));
}

TEST_F(PageCallsTest, an_event_emitted_by_the_page_goes_out_like_the_native_side_events) {
    std::vector<std::pair<std::string, json>> sent;
    // The sink writes into a local vector, so it has to be taken down before this test returns.
    // That is why it is cleared ahead of the ASSERT below, which would leave the function early on
    // failure.
    set_event_sink([&sent](std::string_view event, const json& payload) { sent.emplace_back(event, payload); });
    EXPECT_EQ(call("shell:event.emit", {{"event", "e2e:ping"}, {"payload", {{"n", 1}}}}).ok, json(nullptr));
    EXPECT_EQ(call("shell:event.emit", {{"event", "bare"}}).ok, json(nullptr));
    // A missing name and an empty one are told apart, and neither call reaches the sink: four
    // calls leave two events.
    EXPECT_EQ(call("shell:event.emit", {{"payload", 1}}).err, "missing required key event");
    EXPECT_EQ(call("shell:event.emit", {{"event", ""}}).err, "an event needs a name");
    set_event_sink({});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::pair<std::string, json>{"e2e:ping", {{"n", 1}}}));
    EXPECT_EQ(sent[1], (std::pair<std::string, json>{"bare", nullptr}));
}

TEST_F(PageCallsTest, granted_operations_this_shell_lacks_are_not_found) {
    // "Not found" instead of "not allowed by ACL" shows that these names passed the grant and then
    // met no operation.
    EXPECT_EQ(call("shell:image.from_path", {{"path", "/etc/passwd"}}).err, "Command shell:image.from_path not found");
    EXPECT_EQ(call("shell:path.resolve_directory").err, "Command shell:path.resolve_directory not found");
}

TEST_F(PageCallsTest, a_build_without_an_endpoint_has_no_updates_and_an_install_needs_a_found_release) {
    EXPECT_EQ(call("shell:updater.check").err, "Updater does not have any endpoints set.");
    EXPECT_EQ(call("shell:updater.download_and_install").err, "missing required key rid");
    // No check has handed out a release in this test, so 99 names none.
    EXPECT_EQ(call("shell:updater.download_and_install", {{"rid", 99}}).err,
              "The update is no longer known; check for updates again.");
}

TEST_F(PageCallsTest, without_a_window_there_is_nothing_to_end_and_a_reveal_needs_a_real_path) {
    EXPECT_EQ(call("shell:window.destroy").err, "There is no window to close.");
    EXPECT_EQ(call("shell:opener.reveal_item_in_dir").err, "missing required key path");
    EXPECT_EQ(call("shell:opener.reveal_item_in_dir", {{"path", "/nonexistent/qb/x.mkv"}}).err,
              "There is nothing at /nonexistent/qb/x.mkv to show.");
}

TEST_F(PageCallsTest, without_a_window_dialogs_answer_from_the_test_file_line_by_line) {
    // The variable belongs to the whole process; one inherited from the environment would answer
    // this first call and hide the refusal.
    unsetenv(dialog_answers_variable);
    EXPECT_EQ(call("shell:dialog.open", {{"multiple", true}}).err, "File dialogs need QuillBarrow's window.");

    std::string file = ::testing::TempDir() + "qb_dialog_answers.txt";
    {
        // The inner block closes the stream, so the text is on disk before the first dialog reads
        // it.
        std::ofstream out(file);
        // Each dialog call below uses up one line, so their order must match: two paths split by a
        // tab, the same two again, an empty line, a folder, and a save path ending in a carriage
        // return.
        out << "/media/a.mkv\t/media/b b.mkv\n/media/a.mkv\t/media/b b.mkv\n\n/media/Films\n/out/x.json\r\n";
    }
    setenv(dialog_answers_variable, file.c_str(), 1);
    json filters = json::array({{{"name", "Video files"}, {"extensions", {"mkv", "mp4"}}}});
    // Only the tab separates paths; the space in "b b.mkv" stays in the name.
    EXPECT_EQ(call("shell:dialog.open", {{"multiple", true}, {"filters", filters}}).ok,
              json({"/media/a.mkv", "/media/b b.mkv"}));
    // A single-choice dialog takes the first path of its line.
    EXPECT_EQ(call("shell:dialog.open", {{"multiple", false}}).ok, json("/media/a.mkv"));
    // The empty third line answers null, as no choice made.
    EXPECT_EQ(call("shell:dialog.open", {{"multiple", true}}).ok, json(nullptr));
    EXPECT_EQ(call("shell:dialog.open", {{"directory", true}}).ok, json("/media/Films"));
    // The carriage return before the line's end is not part of the path.
    EXPECT_EQ(call("shell:dialog.save", {{"defaultPath", "x.json"}}).ok, json("/out/x.json"));
    EXPECT_EQ(call("shell:dialog.open").err, "no dialog answer is left");
    // The options are checked before the answers: the file is used up by now, yet the error is
    // about the options.
    EXPECT_EQ(call("shell:dialog.open", json::array()).err, "the dialog's options must be an object");
    unsetenv(dialog_answers_variable);
}

}  // namespace
}  // namespace qb::shell
