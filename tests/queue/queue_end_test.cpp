// The end of a run of the queue: the dock entry, the notifications and the
// finish action, with stub desktop services on private buses.

#include "tests/queue/queue_run_fixture.h"

namespace qb::queue {
namespace {

using namespace run_fixture;

// Built from the source folder given at compile time, so the script is found whatever folder the
// test is started from.
const fs::path stub_script = fs::path(QB_SOURCE_DIR) / "tests/fixtures/scripts/stub_desktop_services.py";

// The same runs with the python stub services on private buses in place of
// the dead ones: the dock entry's signals and the notifications are recorded.
class QueueEnd : public QueueRun {
protected:
    // The countdown is cancelled and its threads are waited for before the base class takes down
    // what they may still use. Cancelling alone isn't enough, as a thread can live on for a
    // moment.
    void TearDown() override {
        finish::cancel_pending_finish_action(m_finish);
        EXPECT_TRUE(test::wait_until([] { return finish::finish_countdown_threads_alive() == 0; }));
        QueueRun::TearDown();
    }
    // The events of a run up to "queue:done", and then the rest of the run:
    // its notification and countdown come after that event.
    std::vector<Seen> run_to_end(std::chrono::seconds timeout = 120s) {
        auto seen = events_until_done(timeout);
        // Without this wait a test could look at the notifications before the run has sent them.
        queue::wait_for_queue_run();
        return seen;
    }
    void start_services(test::StubOptions options = {}) {
        // Calling this again ends the earlier services first, so their recorded calls are gone and
        // the new options apply from a fresh start.
        m_services.emplace(stub_script, options);
        QB_REQUIRE(m_services->ready(), "needs dbus-daemon and python3 with dbus and gi for the stub services");
    }
    void set_end_settings(bool notify, const std::string& action) {
        // Both settings are changed under one lock, so no other thread that takes it can see one
        // new value beside an old one.
        auto settings = m_state.settings.lock();
        settings->notify_queue = notify;
        settings->queue_finish_action = action;
    }
    // Paths that have no job: each turn fails at once.
    Names jobless(const Names& names) {
        // Nothing is created on disk or queued; the paths only have to look like files in the
        // source folder.
        Names paths;
        for (const auto& name : names) paths.push_back((m_src / name).string());
        return paths;
    }
    std::vector<json> notifications() {
        // Only the summary and body are kept, so whole lists can be compared without the call's
        // other arguments.
        std::vector<json> shown;
        for (const auto& call : m_services->calls_of("Notify")) {
            shown.push_back({{"summary", call.at("summary")}, {"body", call.at("body")}});
        }
        return shown;
    }

    // Empty until start_services() is called, which must come before notifications() or any look
    // at the recorded calls.
    std::optional<test::DesktopServices> m_services;
};

// Has the same two keys as an entry from notifications(), so the two compare directly.
json failure_notice(const std::string& body) { return {{"summary", "A file in the queue failed"}, {"body", body}}; }
json finished_notice(const std::string& body) { return {{"summary", "Queue finished"}, {"body", body}}; }

TEST_F(QueueEnd, the_dock_entry_follows_a_file_from_its_turn_through_pause_and_resume_to_the_end_of_the_run) {
    start_services();
    set_end_settings(true, "nothing");
    const std::string a = clip("Alpha.mkv");
    scan_offline({a});
    queue_file(a, x264_settings());
    const std::string gone = jobless({"Tom & Jerry <1>.mkv"})[0];

    start({a, gone});
    std::vector<Seen> seen;
    wait_progress(a, seen);
    // The page's progress event and the dock signal travel separately. Pausing before the stub has
    // seen a value above zero could leave no filling step to find later.
    ASSERT_TRUE(test::wait_until(
        [&] {
            for (const auto& update : m_services->calls_of("Update")) {
                if (update["properties"].value("progress", 0.0) > 0.0) return true;
            }
            return false;
        },
        30s))
        << "the bar fills while the encode runs";
    // The answer tells whether there was an encoder to pause: true here, false once the run is
    // over. Resuming answers null both times.
    ASSERT_EQ(call("pause_queue").ok, json(true));
    ASSERT_EQ(call("resume_queue").ok, json(nullptr));
    set_mode("fast");
    auto rest = run_to_end();
    // The events read while waiting for progress are no longer in the client's queue, so both
    // parts are joined before the finished files are counted.
    seen.insert(seen.end(), rest.begin(), rest.end());
    ASSERT_EQ(file_dones(seen).size(), 2u);
    EXPECT_EQ(file_dones(seen)[0]["ok"], true);

    // Without an encoder neither control touches the dock entry: after them
    // only the marker sent here arrives.
    EXPECT_EQ(call("pause_queue").ok, json(false));
    EXPECT_EQ(call("resume_queue").ok, json(nullptr));
    // Sent as 99 and received as 0.99. The run itself ends on a cleared entry, which has no
    // progress value, so the marker can't be confused with it.
    finish::set_taskbar_progress(finish::TaskbarProgress::Percent, 99);
    std::vector<json> updates;
    ASSERT_TRUE(test::wait_until(
        [&] {
            updates = m_services->calls_of("Update");
            return !updates.empty() && updates.back()["properties"].value("progress", 0.0) == 0.99;
        },
        10s));
    // The marker is removed, so the list ends with the run's last update.
    updates.pop_back();
    // A cleared entry has no progress key at all. Since whole objects are compared, one that still
    // carried a value would not match.
    const json hidden = {{"progress-visible", false}, {"urgent", false}};
    const json empty_bar = {{"progress-visible", true}, {"progress", 0.0}, {"urgent", false}};
    EXPECT_EQ(updates.front()["properties"], empty_bar) << "a file's turn starts with an empty bar";

    // Each holds the index of the first update of its phase. The order is checked afterwards,
    // because the number of progress updates varies from run to run.
    std::optional<std::size_t> filling, paused, resumed, first_clear;
    for (std::size_t i = 0; i < updates.size(); ++i) {
        const json& shown = updates[i]["properties"];
        EXPECT_EQ(updates[i]["app_uri"], "application://quillbarrow.desktop");
        // A paused entry has progress above zero too, so the urgent flag is what tells filling
        // from paused.
        if (!filling && shown.value("progress", 0.0) > 0.0 && !shown["urgent"]) filling = i;
        if (!paused && shown["urgent"] == true) paused = i;
        if (paused && !resumed && i > *paused && shown["progress-visible"] == true && shown["urgent"] == false) {
            resumed = i;
        }
        if (!first_clear && shown == hidden) first_clear = i;
    }
    // Stops here if a phase was never seen, because the lines below read all four values.
    ASSERT_TRUE(filling && paused && resumed && first_clear);
    EXPECT_LT(*filling, *paused);
    EXPECT_GT(updates[*paused]["properties"]["progress"].get<double>(), 0.0) << "paused keeps the value shown";
    EXPECT_LT(*paused, *resumed);
    EXPECT_LT(*resumed, *first_clear);
    // After Alpha: cleared, the jobless file's empty bar, its clear, the run's clear.
    std::vector<json> tail;
    for (std::size_t i = *first_clear; i < updates.size(); ++i) tail.push_back(updates[i]["properties"]);
    EXPECT_EQ(tail, (std::vector<json>{hidden, empty_bar, hidden, hidden}));

    // The name has &, < and >, which arrive as full-width look-alikes because this server doesn't
    // announce markup. The summary counts both files: Alpha written, the jobless one failed.
    EXPECT_EQ(notifications(),
              (std::vector<json>{failure_notice("Tom ＆ Jerry ＜1＞.mkv: " + std::string(queue::no_longer_queued_text)),
                                 finished_notice("1 file written, 1 failed.")}));
}

TEST_F(QueueEnd, failures_are_notified_three_times_a_run_and_markup_is_escaped_for_a_server_that_reads_it) {
    for (const bool markup : {false, true}) {
        SCOPED_TRACE(markup ? "markup" : "plain");
        start_services({.body_markup = markup});
        set_end_settings(true, "nothing");
        // Four failures are one more than the limit: three get their own notice, and the fourth
        // only appears in the total. With the summary that makes four notifications.
        const Names paths = jobless({"A & B.mkv", "C.mkv", "D.mkv", "E.mkv"});
        start(paths);
        const auto done = file_dones(run_to_end(30s));
        ASSERT_EQ(done.size(), 4u) << "every failure is reported to the page";
        // Waiting for at least four and then comparing the whole list also catches a fifth one
        // that should not be there.
        ASSERT_TRUE(test::wait_until([&] { return notifications().size() >= 4; }, 10s));
        const std::string why(queue::no_longer_queued_text);
        // Never a raw "&": a server that parses the body regardless draws nothing for it.
        const std::string first = markup ? "A &amp; B.mkv" : "A ＆ B.mkv";
        EXPECT_EQ(notifications(),
                  (std::vector<json>{failure_notice(first + ": " + why), failure_notice("C.mkv: " + why),
                                     failure_notice("D.mkv: " + why), finished_notice("No files written, 4 failed.")}));
        // The counter includes the failure that got no notice, so the limit affects only what is
        // shown.
        EXPECT_EQ(m_state.queue.lock()->failed, 4u);

        // Switched off: a run shows nothing at all.
        set_end_settings(false, "nothing");
        start({paths[0]});
        EXPECT_EQ(file_dones(run_to_end(30s)).size(), 1u);
        // The stub keeps its calls from one run to the next, so a count still at four means the
        // second run added none.
        EXPECT_EQ(m_services->calls_of("Notify").size(), 4u);
        m_services.reset();
    }
}

// A finish action this system won't take is not promised by a countdown,
// and the page is told, after "queue:done", that it was skipped and why.
TEST_F(QueueEnd, a_finish_action_the_system_cannot_take_is_skipped_and_the_page_told) {
    // With no log file named, the finish action goes to the stub services, whose refusal is what
    // this test needs.
    test::ScopedEnv no_log("QUILLBARROW_TEST_FINISH_LOG", nullptr);
    struct Case {
        std::string action;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"sleep",
         "The queue is done, but the PC wasn't put to sleep \u2014 this system doesn't let QuillBarrow put it to "
         "sleep. To stop it being tried, change \u201CWhen the queue is done\u201D in Settings > General."},
        {"shutdown",
         "The queue is done, but the PC wasn't shut down \u2014 this system doesn't let QuillBarrow shut it down. To "
         "stop it being tried, change \u201CWhen the queue is done\u201D in Settings > General."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // logind answers, but can neither suspend nor power off.
        start_services({.can = "no"});
        // Notifications are off, so the page's notice is the only way the user is told.
        set_end_settings(false, c.action);
        start(jobless({"Gone.mkv"}));
        auto seen = run_to_end(30s);
        const auto notice = m_client->wait_event("queue:notice");
        ASSERT_TRUE(notice);
        EXPECT_EQ(*notice, (json{{"finish_action", c.action}, {"message", c.message}}));
        // These events reach only as far as "queue:done". The question to the app after them shows
        // that no countdown began later either.
        for (const auto& event : seen) EXPECT_NE(event.name, "queue:finish-action");
        EXPECT_EQ(call("get_queue_finish").ok, json(nullptr));
        // The refusal is known from asking first: neither action was tried and then failed.
        EXPECT_TRUE(m_services->calls_of("Suspend").empty() && m_services->calls_of("PowerOff").empty());
        m_services.reset();
    }
}

TEST_F(QueueEnd, a_countdown_follows_a_run_is_cancelled_by_the_next_start_and_never_follows_a_stop) {
    start_services();
    const fs::path log = m_dir / "finish.jsonl";
    test::ScopedEnv finish_log("QUILLBARROW_TEST_FINISH_LOG", log.c_str());
    // An hour is far longer than the test, so the countdown can't run out and perform its action.
    // The number also appears in the notification text below.
    test::ScopedEnv seconds("QUILLBARROW_TEST_FINISH_SECONDS", "3600");
    set_end_settings(true, "sleep");
    // The log holds one JSON object per line and grows over the whole test. Before the first
    // notification there is no file, which is read as no records.
    const auto records = [&] {
        std::vector<json> lines;
        std::istringstream in(fs::exists(log) ? test::read_file(log) : std::string());
        for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
        return lines;
    };
    const auto notice = [](const std::string& title, const std::string& body) {
        return json{{"kind", "notification"}, {"title", title}, {"body", body}};
    };

    const Names gone = jobless({"Gone.mkv"});
    start(gone);
    auto seen = run_to_end(30s);
    auto countdown = m_client->wait_event("queue:finish-action");
    ASSERT_TRUE(countdown);
    EXPECT_EQ(countdown->at("action"), "sleep");
    // A page that missed the event can ask for the countdown and gets the same object.
    EXPECT_EQ(call("get_queue_finish").ok, *countdown);
    const std::string why(queue::no_longer_queued_text);
    EXPECT_EQ(records(), (std::vector<json>{notice("A file in the queue failed", "Gone.mkv: " + why),
                                            notice("Queue finished",
                                                   "No files written, 1 failed. Going to sleep in 3600 seconds. "
                                                   "Open QuillBarrow to cancel.")}));

    // An empty run: it cancels the countdown and starts none, and says nothing.
    start({});
    // "performed" is false because the countdown was cancelled, not carried out.
    EXPECT_EQ(m_client->wait_event("queue:finish-action-ended"), json({{"performed", false}}));
    run_to_end(10s);
    EXPECT_EQ(call("get_queue_finish").ok, json(nullptr));
    // Still the two records of the first run, so the empty run added nothing.
    EXPECT_EQ(records().size(), 2u);

    // A stop during an encode: the file is stopped, and nothing follows.
    set_end_settings(true, "shutdown");
    const Names queued = queued_x264_clips({"Alpha.mkv", "Bravo.mkv"});
    const std::string& a = queued[0];
    const std::string& b = queued[1];
    start({a, b});
    // Events of the first run are dropped, or its failed file would be counted with those of this
    // run.
    seen.clear();
    wait_progress(a, seen);
    EXPECT_EQ(call("stop_queue").ok, json(nullptr));
    auto rest = run_to_end();
    set_mode("fast");
    seen.insert(seen.end(), rest.begin(), rest.end());
    // Only Alpha reports an end. Bravo never had its turn, so it keeps its job and can be started
    // again below.
    ASSERT_EQ(file_dones(seen).size(), 1u);
    EXPECT_EQ(file_dones(seen)[0]["cancelled"], true);
    for (const auto& event : seen) EXPECT_NE(event.name, "queue:finish-action");
    EXPECT_EQ(call("get_queue_finish").ok, json(nullptr));
    EXPECT_EQ(records().size(), 2u) << "no notification after a stop";
    EXPECT_TRUE(m_services->calls_of("Notify").empty()) << "the test log stands in for the notification server";
    EXPECT_TRUE(m_services->calls_of("Suspend").empty() && m_services->calls_of("PowerOff").empty());

    // The next run that ends normally starts the countdown of its setting.
    start({b});
    run_to_end();
    countdown = m_client->wait_event("queue:finish-action");
    ASSERT_TRUE(countdown);
    EXPECT_EQ(countdown->at("action"), "shutdown");
    // Only the last record is compared, as the two from the first run are still in the log.
    EXPECT_EQ(records().back(), notice("Queue finished",
                                       "1 file written. Shutting down in 3600 seconds. "
                                       "Open QuillBarrow to cancel."));
    // This can't be left to TearDown: the two environment settings are undone when the test body
    // ends, which is earlier, and no countdown should still be running then.
    finish::cancel_pending_finish_action(m_finish);
    EXPECT_TRUE(test::wait_until([] { return finish::finish_countdown_threads_alive() == 0; }));
}

}  // namespace
}  // namespace qb::queue
