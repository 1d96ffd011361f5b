// Runs of the queue through the bridge, on real clips written by the real
// tools: encodes and remuxes with their events and history lines, the order
// of a run, pause, resume, cancel and stop, what enqueueing checks and
// freezes, and the files a queued job holds.

#include "tests/queue/queue_run_fixture.h"

namespace qb::queue {
namespace {

using namespace run_fixture;

// Three jobs share one run and each takes its own route: a is encoded into the default container,
// b into MP4, and c has no encode settings, so it is remuxed. The events are read in full first,
// then the outputs, the history and the queue's final state are each checked against the same
// three paths.
TEST_F(QueueRun, encodes_and_a_remux_run_in_order_with_progress_file_results_and_history) {
    set_mode("fast");
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    const std::string c = clip("Charlie.mkv");
    scan_offline({a, b, c});
    // The source's bytes are kept before the run so they can be compared once the encode has
    // finished.
    const std::string before = test::read_file(a);
    queue_file(a, x264_settings());
    auto mp4 = x264_settings();
    mp4.container = "mp4";
    queue_file(b, mp4);
    queue_file(c, std::nullopt);  // a remux of its track edits
    {
        auto files = m_state.files.lock();
        session::find_session_file(*files, c)->rename.new_filename = "Charlie (2001).mkv";
        session::find_session_file(*files, c)->rename.apply_rename = true;
    }
    // Charlie is queued again after its rename is set. The run must write the new name, so it is
    // the later queueing that has to count, not the one made while the old name stood.
    queue_file(c, std::nullopt);

    start({a, b, c});
    const auto seen = events_until_done();

    // Every progress event of a file comes before its result, files in order.
    Names order;
    // Repeats next to each other collapse into one entry, so a, a, b, b, c gives {a, b, c}. A late
    // progress event of a after one of b would add a fourth entry, a again, and fail the
    // comparison.
    for (const auto& event : seen) {
        const std::string path = event.payload.value("path", "");
        if (event.name == "queue:progress" || event.name == "queue:file-done") {
            if (order.empty() || order.back() != path) order.push_back(path);
        }
    }
    EXPECT_EQ(order, (Names{a, b, c}));
    // Starting at -1 lets a first report of 0 percent pass. If no event ever carries a number,
    // last stays at -1 and the check after the loop fails, so a run that reports nothing can't
    // slip through.
    double last = -1;
    for (const auto& event : seen) {
        if (event.name != "queue:progress" || event.payload["path"] != a) continue;
        EXPECT_EQ(event.payload["pass_count"], 1);
        // The overall percentage may be something other than a number, and such events are passed
        // over. The small tolerance keeps rounding between two equal values from counting as a
        // step backwards.
        if (event.payload["overall_percent"].is_number()) {
            EXPECT_GE(event.payload["overall_percent"].get<double>() + 1e-9, last);
            last = event.payload["overall_percent"];
        }
    }
    EXPECT_GT(last, 0);

    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 3u);
    const std::string a_out = (m_out / "Alpha.mkv").string();
    const std::string b_out = (m_out / "Bravo.mp4").string();
    const std::string c_out = (m_out / "Charlie (2001).mkv").string();
    EXPECT_EQ(done[0],
              (json{{"path", a}, {"ok", true}, {"cancelled", false}, {"error", nullptr}, {"final_path", a_out}}));
    EXPECT_EQ(done[1],
              (json{{"path", b}, {"ok", true}, {"cancelled", false}, {"error", nullptr}, {"final_path", b_out}}));
    EXPECT_EQ(done[2],
              (json{{"path", c}, {"ok", true}, {"cancelled", false}, {"error", nullptr}, {"final_path", c_out}}));
    EXPECT_EQ(seen.back().name, "queue:done");

    // The outputs, probed again: H.264 of the source's length.
    const auto source = media::probe_media_file(a);
    ASSERT_TRUE(source) << source.error();
    // Only the two encodes are held to a codec and a length. Half a second of difference is
    // allowed, since re-encoded streams needn't end on the same millisecond as the source.
    for (const auto& path : {a_out, b_out}) {
        const auto probed = media::probe_media_file(path);
        ASSERT_TRUE(probed) << path << ": " << probed.error();
        ASSERT_EQ(probed->video_tracks.size(), 1u);
        EXPECT_NE(probed->video_tracks[0].codec.find("264"), std::string::npos) << probed->video_tracks[0].codec;
        EXPECT_NEAR(static_cast<double>(probed->duration_ms), static_cast<double>(source->duration_ms), 500.0);
        EXPECT_FALSE(probed->audio_tracks.empty());
    }
    EXPECT_TRUE(media::probe_media_file(c_out));
    EXPECT_EQ(test::read_file(a), before) << "an encode never touches its source";

    const auto lines = history();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(line_of(lines, a)["mode"], "encode");
    EXPECT_EQ(line_of(lines, a)["final_path"], a_out);
    EXPECT_EQ(line_of(lines, a)["encode_settings"]["encoder"], "x264");
    EXPECT_EQ(line_of(lines, b)["encode_settings"]["container"], "mp4");
    EXPECT_EQ(line_of(lines, c)["mode"], "remux");
    // A remux records null here, not an empty object, which is what tells it from an encode in the
    // history along with its mode.
    EXPECT_EQ(line_of(lines, c)["encode_settings"], nullptr);
    for (const auto& line : lines) EXPECT_EQ(line["ok"], true);

    auto queue = m_state.queue.lock();
    EXPECT_TRUE(queue->jobs.empty()) << "written files leave the queue";
    EXPECT_FALSE(queue->running);
    EXPECT_FALSE(queue->current);
    // The counter covers remuxes as well as encodes: two encodes and one remux make 3.
    EXPECT_EQ(queue->written, 3u);
}

// Two texts are brought to the same form and compared whole: the preview's command, and the
// argument lists the encoder really received, turned into text by encode::command_text. Only the
// parts that must differ are evened out, so any other argument that is added, lost or moved in
// either one fails the test.
TEST_F(QueueRun, the_encoder_runs_exactly_the_passes_the_command_preview_showed) {
    const std::string a = queue_renamed_two_pass_clip();
    // The preview is asked for before the run starts, while the file is still queued; a written
    // file leaves the queue.
    const auto preview = call("get_compress_command", {{"path", a}});
    ASSERT_TRUE(preview.ok) << preview.err.value_or("");

    start({a});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 1u);
    const fs::path planned = m_out / "Alpha Film (2001).mkv";
    EXPECT_EQ(done[0]["final_path"], planned.string()) << done[0];

    auto ran = recorded_passes();
    ASSERT_EQ(ran.size(), 2u);
    // The queue writes into an unnamed file of the destination folder, which
    // gets the planned name once it is whole, and so names the muxer; the
    // preview shows the planned name. The two-pass log is named afresh for
    // every job. Everything else must be the same, argument for argument.
    const auto mask_log = [](std::vector<std::string>& pass) {
        // The bound i + 1 < size() keeps the write to pass[i + 1] in range when the option is the
        // last argument, and also holds for an empty list, where size() - 1 would wrap round.
        for (std::size_t i = 0; i + 1 < pass.size(); ++i) {
            if (pass[i] == "-passlogfile") pass[i + 1] = "LOG";
        }
    };
    for (auto& pass : ran) {
        // Only a pass that ends in a descriptor path wrote to the destination. A pass with another
        // last argument is left as it is and must match the preview unchanged.
        if (pass.back().starts_with("/dev/fd/")) {
            ASSERT_GE(pass.size(), 3u);
            EXPECT_EQ(pass[pass.size() - 3], "-f");
            EXPECT_EQ(pass[pass.size() - 2], "matroska");
            // The range stops one short of the end, so the path itself stays: "-f", "matroska",
            // "/dev/fd/7" becomes "/dev/fd/7" alone, which the next line replaces with the planned
            // name. The size check above keeps these steps back from the end inside the list.
            pass.erase(pass.end() - 3, pass.end() - 1);
            pass.back() = planned.string();
        }
        // The recorded lists start after the program's name, while the preview starts with it, so
        // the path of ffmpeg is put in front.
        pass.insert(pass.begin(), tools::tool_paths().ffmpeg->string());
        mask_log(pass);
    }
    std::string shown = (*preview.ok)["command"];
    const std::string log_argument = "-passlogfile ";
    // Each search starts one character past the last match, so the loop moves on even though the
    // text it has just changed still holds the option. Both passes carry a log name, so one
    // replacement wouldn't be enough.
    for (auto at = shown.find(log_argument); at != std::string::npos; at = shown.find(log_argument, at + 1)) {
        const auto begin = at + log_argument.size();
        // The name runs up to the next space: "-passlogfile /tmp/x -an" becomes "-passlogfile LOG
        // -an". If no space follows, the count is larger than what is left and replace stops at
        // the end of the text.
        shown.replace(begin, shown.find(' ', begin) - begin, "LOG");
    }
    EXPECT_EQ(shown, encode::command_text(ran));
    // Equality alone would also hold if both sides had lost the title, so its presence is checked
    // separately.
    EXPECT_NE(shown.find("title=Alpha Film (2001)"), std::string::npos) << shown;
}

// The expected log lines are rebuilt from the argument lists the encoder was handed, then compared
// with the real log in order. The log is therefore held against what ran, not against what the
// queue meant to run.
TEST_F(QueueRun, the_log_holds_every_argument_list_the_run_started_and_how_each_ended) {
    // The crop measured, then two passes written into the unnamed file.
    const std::string a = queue_renamed_two_pass_clip();
    // Cleared after the clip is queued, so that lines logged while preparing it aren't counted
    // with those of the run.
    test::clear_log();
    start({a});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0]["ok"], true) << done[0];

    // Every encoder start, as the encoder itself was handed it: a path by its
    // file name, an argument with a space in quotes.
    std::vector<std::string> started;
    std::string line = "ffmpeg";
    std::istringstream recorded(test::read_file(m_tools / "argv"));
    // The record holds one argument a line and closes each list with "<end>". The line is then
    // reset to the bare program name, so the lines "-y" and "<end>" give "INFO queue: running
    // ffmpeg -y" and the next list starts afresh.
    for (std::string arg; std::getline(recorded, arg);) {
        if (arg == "<end>") {
            started.push_back("INFO queue: running " + line);
            line = "ffmpeg";
            continue;
        }
        // Descriptor paths stay whole, since their number is not a file name worth shortening to.
        // The path is shortened before the quotes are added, so a file name with a space ends up
        // inside them together with the ellipsis: '…/Alpha Film (2001).mkv'.
        if (arg.starts_with('/') && !arg.starts_with("/dev/")) arg = "\u2026/" + fs::path(arg).filename().string();
        line += ' ' + (arg.find(' ') == std::string::npos ? arg : '\'' + arg + '\'');
    }
    std::vector<std::string> logged;
    std::size_t ended = 0;
    for (const auto& message : test::log_messages()) {
        if (message.starts_with("INFO queue: running ffmpeg ")) logged.push_back(message);
        if (message.starts_with("INFO queue: ffmpeg exited with code 0 after ")) ++ended;
    }
    EXPECT_EQ(logged, started);
    // Every start needs its own exit line with code 0, the crop measurement included, so an
    // encoder that failed or whose end went unlogged makes the counts differ.
    EXPECT_EQ(ended, started.size());
    // The second pass writes into the unnamed file, as retargeted.
    ASSERT_EQ(recorded_passes().size(), 2u);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find(" -pass 2 "), std::string::npos) << logged.back();
    EXPECT_NE(logged.back().find(" -f matroska /dev/fd/"), std::string::npos) << logged.back();
    // This looks at the whole log, not just the lines about the encoder, so a source folder that
    // leaks through any other message is caught too.
    for (const auto& message : test::log_messages()) {
        EXPECT_EQ(message.find(m_src.string()), std::string::npos) << "a full path in the log: " << message;
    }
}

// The encoder is watched from outside, through its process id, because the answers of the commands
// alone wouldn't show that it really stopped. The clips run at the encoder's own pace at first,
// which leaves time to pause and cancel the first one midway.
TEST_F(QueueRun, pause_stops_the_encoder_resume_lets_it_go_on_and_cancel_ends_only_that_file) {
    const Names queued = queued_x264_clips({"Alpha.mkv", "Bravo.mkv"});
    const std::string& a = queued[0];
    const std::string& b = queued[1];
    EXPECT_EQ(call("pause_queue").ok, json(false)) << "nothing is encoding yet";

    start({a, b});
    std::vector<Seen> seen;
    // A progress event proves the encoder is running. Asking for its process id or pausing before
    // that could come too early, as the refused pause above shows.
    wait_progress(a, seen);
    EXPECT_EQ(call("get_queue_running").ok, json(true));
    const int pid = encoder_pid();
    ASSERT_GT(pid, 0);

    EXPECT_EQ(call("pause_queue").ok, json(true));
    // The pause command may answer before the process has come to rest, so its state is awaited
    // first. Measuring earlier could count processor time spent just before the stop.
    ASSERT_TRUE(wait_stopped(pid, true));
    const auto paused = cpu_and_state(pid);
    ASSERT_TRUE(paused);
    std::this_thread::sleep_for(300ms);
    const auto still = cpu_and_state(pid);
    ASSERT_TRUE(still);
    // The same figure read twice, 300 ms apart, must not move at all; a merely slowed encoder
    // would still add to it.
    EXPECT_EQ(still->first, paused->first) << "a paused encoder uses no processor time";

    EXPECT_EQ(call("resume_queue").ok, json(nullptr));
    EXPECT_TRUE(wait_stopped(pid, false)) << "resumed";

    // Paused again, then cancelled: the cancel resumes it so it can end.
    EXPECT_EQ(call("pause_queue").ok, json(true));
    EXPECT_EQ(call("cancel_queue_file", {{"path", a}}).ok, json(nullptr));
    // A second cancel of the same file gets the same answer and must not carry over to the next
    // one: Bravo is still expected to be written.
    EXPECT_EQ(call("cancel_queue_file", {{"path", a}}).ok, json(nullptr));
    // Switched only now, because Alpha had to run long enough to be caught. Bravo has nothing left
    // to be interrupted for and may finish quickly.
    set_mode("fast");
    auto rest = events_until_done();
    // The events read while waiting for progress are joined with the later ones, so a result that
    // arrived early isn't missed.
    seen.insert(seen.end(), rest.begin(), rest.end());

    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0],
              (json{{"path", a}, {"ok", false}, {"cancelled", true}, {"error", nullptr}, {"final_path", nullptr}}));
    EXPECT_EQ(done[1]["path"], b);
    EXPECT_EQ(done[1]["ok"], true);
    EXPECT_EQ(folder_names(m_out), (Names{"Bravo.mkv"})) << "nothing of the cancelled encode is left";
    EXPECT_FALSE(alive(pid)) << "the cancelled encoder is gone";
    EXPECT_EQ(call("get_queue_running").ok, json(false));
    auto queue = m_state.queue.lock();
    EXPECT_TRUE(queue->jobs.contains(a)) << "a cancelled file stays queued";
    EXPECT_FALSE(queue->current_cancel.requested()) << "the next file ran under a fresh flag";
    // A cancelled file is counted as stopped and has no error text in its result, so it is told
    // apart from a failure.
    EXPECT_EQ(queue->stopped, 1u);
    EXPECT_EQ(queue->written, 1u);
    EXPECT_FALSE(queue->child_pid);
}

// The changes are made while Alpha is being written, and the pending list is read after each one.
// The results at the end then show that the run followed the changed list: Alpha, then Delta, with
// Bravo and Charlie never reached.
TEST_F(QueueRun, reorder_dequeue_and_stop_during_a_run_decide_what_follows) {
    const Names queued = queued_x264_clips({"Alpha.mkv", "Bravo.mkv", "Charlie.mkv", "Delta.mkv"});
    const std::string& a = queued[0];
    const std::string& b = queued[1];
    const std::string& c = queued[2];
    const std::string& d = queued[3];

    start({a, b, c, d});
    std::vector<Seen> seen;
    wait_progress(a, seen);
    // Joining the run: a path already pending or running is not added again.
    start({b, a});
    // Repeats and paths that are not pending are dropped.
    ASSERT_TRUE(call("reorder_queue", {{"newOrder", {d, a, "/not/queued.mkv", c}}}).ok);
    // The lock is held by a temporary that goes at the end of the statement, so the next command
    // can take it.
    EXPECT_EQ(m_state.queue.lock()->pending, (Names{d, c, b}));
    // An unknown path among the others doesn't fail the command; b loses both its place in the
    // list and its job.
    ASSERT_TRUE(call("dequeue_files", {{"paths", {b, "/not/queued.mkv"}}}).ok);
    EXPECT_EQ(m_state.queue.lock()->pending, (Names{d, c}));
    EXPECT_FALSE(m_state.queue.lock()->jobs.contains(b));

    // The file being written is dequeued too: it is still written, from its copy.
    ASSERT_TRUE(call("dequeue_files", {{"paths", {a}}}).ok);
    // Still at its own pace, so the stop comes while it is encoding.
    wait_progress(d, seen);
    ASSERT_TRUE(call("stop_queue").ok);
    auto rest = events_until_done();
    seen.insert(seen.end(), rest.begin(), rest.end());

    const auto done = file_dones(seen);
    // Charlie gets no result at all: a file the run didn't reach is neither failed nor cancelled.
    ASSERT_EQ(done.size(), 2u) << "the stop ends the file being written and the run";
    EXPECT_EQ(done[0]["path"], a);
    EXPECT_EQ(done[0]["ok"], true);
    EXPECT_EQ(done[1],
              (json{{"path", d}, {"ok", false}, {"cancelled", true}, {"error", nullptr}, {"final_path", nullptr}}));
    auto queue = m_state.queue.lock();
    EXPECT_EQ(queue->pending, (Names{c}));
    EXPECT_TRUE(queue->jobs.contains(c)) << "files not reached stay queued";
    EXPECT_TRUE(queue->jobs.contains(d)) << "the stopped file stays queued";
    // The request is still set after the run has ended.
    EXPECT_TRUE(queue->stop_requested);
}

// One run meets three cases: a job whose file is claimed by someone else, a job that can be
// written, and a path with no job. The two that can't be written fail with their own texts and
// don't keep the one between them from being written.
TEST_F(QueueRun, a_queued_file_is_locked_and_a_file_being_written_elsewhere_is_refused) {
    set_mode("fast");
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    scan_offline({a, b});
    queue_file(a, x264_settings());
    queue_file(b, std::nullopt);
    // Even a small edit of a track is refused once the file is queued, and with the same text the
    // shared check gives.
    const auto locked = call("update_track_field", {{"path", a}, {"trackIndex", 1}, {"field", "name"}, {"value", "x"}});
    ASSERT_FALSE(locked.ok);
    EXPECT_EQ(locked.err, state::ensure_not_queued(m_state, a).error());

    // The apply command holds the first file.
    auto claim = state::claim_for_writing(a);
    ASSERT_TRUE(claim);
    start({a, b, "/never/queued.mkv"});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 3u);
    EXPECT_EQ(done[0], (json{{"path", a},
                             {"ok", false},
                             {"cancelled", false},
                             {"error", std::string(state::being_written_text)},
                             {"final_path", nullptr}}));
    EXPECT_EQ(done[1]["ok"], true);
    EXPECT_EQ(done[2]["error"], std::string(queue::no_longer_queued_text));
    EXPECT_EQ(folder_names(m_out), (Names{"Bravo.mkv"}));
    const auto lines = history();
    ASSERT_EQ(lines.size(), 3u);
    // A path without a job still gets a result and a history line, but there is no job to tell an
    // encode from a remux.
    EXPECT_EQ(line_of(lines, "/never/queued.mkv")["mode"], "unknown");
    EXPECT_EQ(line_of(lines, a)["mode"], "encode");
    EXPECT_EQ(m_state.queue.lock()->failed, 2u);
}

// A queued file can't be removed: its job needs the session's own subtitle
// file, which stays until the job has written it in and then goes.
TEST_F(QueueRun, a_queued_file_is_not_removed_and_its_job_writes_its_edited_subtitle) {
    const std::string a = clip("Alpha.mkv");
    scan_offline({a});
    test::TempDir tmp;
    // Set before the subtitle is saved, so that the private file lands in a folder only this test
    // looks into. The folder is declared first and so outlives the variable's scope.
    const test::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
    const auto private_files = [&tmp] {
        Names found;
        for (const auto& name : folder_names(tmp.path())) {
            if (name.starts_with("quillbarrow_")) found.push_back(name);
        }
        return found;
    };
    std::optional<std::int64_t> subtitle;
    // The last text subtitle wins if there are several. Picture subtitles are passed over, as the
    // edit is made of text cues.
    for (const auto& track : m_state.files.lock()->at(a).probed.subtitle_tracks) {
        if (!track.is_image_based) subtitle = track.track_index;
    }
    ASSERT_TRUE(subtitle);
    const json cues = json::array({{{"start_ms", 500}, {"end_ms", 1500}, {"text", "Edited"}}});
    auto saved = call("save_edited_subtitle", {{"path", a}, {"trackIndex", *subtitle}, {"cues", cues}});
    ASSERT_TRUE(saved.ok) << saved.err.value_or("");
    const auto kept =
        call("update_track_field", {{"path", a}, {"trackIndex", -1}, {"field", "action"}, {"value", false}});
    ASSERT_TRUE(kept.ok) << kept.err.value_or("");
    ASSERT_EQ(private_files().size(), 1u);
    // With encoding off for this file, the queue makes a remux of it, so the subtitle is written
    // in without an encode.
    m_state.compress.lock()->encode_enabled[a] = false;
    m_state.settings.lock()->output_folder = m_out.string();
    const auto queued = call("enqueue_files", {{"paths", {a}}, {"applyEdits", true}});
    ASSERT_TRUE(queued.ok) << queued.err.value_or("");
    // The command can succeed as a whole and still refuse a file, so the file's own row is checked
    // as well.
    ASSERT_EQ((*queued.ok)[0]["ok"], true) << queued.ok->dump();

    EXPECT_EQ(call("remove_file", {{"path", a}}).err, std::string(state::queued_file_text));
    // Unlike removing a single file, clearing doesn't fail on a queued one: it answers ok and
    // leaves the file in place.
    ASSERT_TRUE(call("clear_files", {{"paths", {a}}}).ok);
    EXPECT_TRUE(m_state.files.lock()->contains(a)) << "clearing passes over a queued file";
    EXPECT_EQ(private_files().size(), 1u);
    // The file's own subtitle tracks that stay, and the edited copy.
    std::size_t subtitles = 1;
    for (const auto& track : m_state.files.lock()->at(a).tracks) {
        subtitles += std::holds_alternative<media::SubtitleTrack>(track.track) &&
                     session::planned_track_index(track) >= 0 && !(track.remove && !track.pending);
    }

    start({a}, false);
    const auto seen = events_until_done();
    const auto done = file_dones(seen);
    ASSERT_EQ(done.size(), 1u);
    ASSERT_EQ(done[0]["ok"], true) << done[0].dump();
    // The page hears of the new name once the file is out of the queue, and
    // may then forget the old one.
    Names names;
    // Progress and notices are left out because their number depends on the speed and the services
    // of the machine. What remains must come in exactly this order.
    for (const auto& event : seen) {
        if (event.name != "queue:progress" && event.name != "queue:notice") names.push_back(event.name);
    }
    EXPECT_EQ(names, (Names{"queue:file-done", "session:file-rewritten", "queue:done"}));
    const auto written = media::probe_media_file(done[0]["final_path"].get<std::string>());
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->subtitle_tracks.size(), subtitles) << "the edited copy is in the written file";
    EXPECT_TRUE(private_files().empty()) << "no temporary subtitle outlives its job";
    // The same command that was refused while the file was queued now goes through, as its job has
    // ended.
    EXPECT_TRUE(call("remove_file", {{"path", a}}).ok);
}

// Names of release tags only give the template no title: the source's stem
// stands, never a hidden ".mkv.mkv".
TEST_F(QueueRun, sources_named_by_release_tags_only_give_visible_outputs_named_from_them) {
    set_mode("fast");
    const std::string hdr = clip("HDR10.mkv");
    const std::string full_hd = clip("1080p.mkv");
    scan_offline({hdr, full_hd});
    EXPECT_EQ(m_state.files.lock()->at(hdr).rename.new_filename, "HDR10.mkv");
    EXPECT_EQ(m_state.files.lock()->at(full_hd).rename.new_filename, "1080p.mkv");
    queue_file(hdr, x264_settings());
    queue_file(full_hd, std::nullopt);

    start({hdr, full_hd});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0]["final_path"], (m_out / "HDR10.mkv").string()) << done[0].dump();
    EXPECT_EQ(done[1]["final_path"], (m_out / "1080p.mkv").string()) << done[1].dump();
    EXPECT_EQ(folder_names(m_out), (Names{"1080p.mkv", "HDR10.mkv"}));
}

// Each path is set up to meet a different answer: a is encoded, b has encoding switched off, c is
// given an encoder this computer can't run, d is claimed, and the last was never scanned. The
// settings are then changed, and the queued job is checked to still hold the old ones.
TEST_F(QueueRun, enqueueing_checks_each_file_and_freezes_what_the_run_then_writes) {
    set_mode("fast");
    const std::string a = clip("Alpha.mkv");
    const std::string b = clip("Bravo.mkv");
    const std::string c = clip("Charlie.mkv");
    const std::string d = clip("Delta.mkv");
    scan_offline({a, b, c, d});
    std::string preset;
    {
        auto compress = m_state.compress.lock();
        compress->batch_settings = x264_settings();
        compress->encode_enabled[b] = false;
        // The override names the encoder only; the other settings of c come from the batch.
        compress->overrides[c] = json{{"encoder", "nvenc"}};
        // Read now so that the name kept in the job can be compared with the one that was active
        // when it was queued.
        preset = state::encode_preset_name(compress->active_preset_id);
    }
    {
        auto settings = m_state.settings.lock();
        settings->output_folder = m_out.string();
        // The library is switched on although the files are queued without edits, so that a job
        // which followed this setting would show a different folder.
        settings->organise_into_library = true;
        settings->movies_library_folder = (m_dir / "Movies").string();
        settings->preferred_language = "fre";
    }
    auto claim = state::claim_for_writing(d);
    ASSERT_TRUE(claim);

    // The rows come back in the order asked, one for each path, repeats included: the first a is
    // queued and the second is told it already is. A refused file doesn't stop those after it.
    const auto answer =
        call("enqueue_files", {{"paths", {a, a, b, c, d, "/never/scanned.mkv"}}, {"applyEdits", false}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const auto row = [](const std::string& path, std::optional<std::string> error) {
        return json{{"path", path}, {"ok", !error}, {"error", error ? json(*error) : json(nullptr)}};
    };
    EXPECT_EQ(*answer.ok,
              (json{row(a, std::nullopt), row(a, std::string(queue::already_queued_text)), row(b, std::nullopt),
                    row(c,
                        "set to H.265 (NVENC), which this computer can't run \xE2\x80\x94 choose another encoder in "
                        "Compress \xE2\x86\x92 Video"),
                    row(d, std::string(state::being_written_text)),
                    row("/never/scanned.mkv", std::string(state::unknown_file_text))}));
    // An empty request is answered with an empty list, not with an error.
    EXPECT_EQ(call("enqueue_files", {{"paths", json::array()}, {"applyEdits", true}}).ok, json::array());

    // Later changes don't reach a queued file.
    m_state.compress.lock()->batch_settings.vpreset = "veryslow";
    {
        auto queue = m_state.queue.lock();
        // Of the six paths only a and b became jobs; the repeat made no second one.
        ASSERT_EQ(queue->jobs.size(), 2u);
        const auto& job = queue->jobs.at(a);
        ASSERT_TRUE(job.settings);
        EXPECT_EQ(job.settings->vpreset, "ultrafast");
        EXPECT_EQ(job.preset_name, preset);
        EXPECT_EQ(job.destination_folder, m_out.string()) << "without edits, never into the library";
        EXPECT_FALSE(job.into_library);
        EXPECT_EQ(job.preferred_language, "fre");
        EXPECT_FALSE(job.apply_edits);
        EXPECT_EQ(job.probed_file.path, a);
        EXPECT_FALSE(queue->jobs.at(b).settings) << "not to be encoded: a remux";
        EXPECT_TRUE(queue->pending.empty()) << "enqueueing starts nothing";
    }

    // Only a is started, so one result is expected although b is queued too.
    start({a});
    const auto done = file_dones(events_until_done());
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["ok"], true) << done[0].dump();
    EXPECT_EQ(done[0]["final_path"], (m_out / "Alpha.mkv").string());
}

// MP4 can't hold picture subtitles: a file that keeps one is written as MKV,
// and its history line holds the settings it was written with, whether the
// encode is written or fails.
TEST_F(QueueRun, an_mp4_encode_that_keeps_a_picture_subtitle_is_written_and_recorded_as_mkv) {
    fs::create_directories(m_src);
    const std::string path = (m_src / "Pictures.mkv").string();
    fs::copy_file(test::pgs_mkv(), path);
    scan_offline({path});
    {
        auto files = m_state.files.lock();
        // Every track is marked to stay, so the picture subtitle is sure to be kept and MP4 can't
        // be used.
        for (auto& track : session::find_session_file(*files, path)->tracks) {
            track.remove = false;
            track.pending = false;
        }
    }
    auto mp4 = x264_settings();
    mp4.container = "mp4";
    // The same file is queued twice, once to be written and once to fail. The type is spelled out
    // as std::string because the list holds plain character pointers, and comparing those with
    // "fast" would compare addresses, not text.
    for (const std::string mode : {"fast", "full-disk"}) {
        set_mode(mode);
        queue_file(path, mp4);
        start({path});
        const auto done = file_dones(events_until_done());
        ASSERT_EQ(done.size(), 1u) << mode;
        EXPECT_EQ(done[0]["ok"], mode == "fast") << done[0].dump();
        // Read again in each round and copied, since the list it comes from is gone after this
        // statement. The expected ok changes from true to false, so the line of the earlier round
        // wouldn't pass for the second.
        const json line = line_of(history(), path);
        EXPECT_EQ(line["ok"], mode == "fast") << line.dump();
        EXPECT_EQ(line["encode_settings"]["container"], "mkv") << line.dump();
    }
    EXPECT_TRUE(fs::exists(m_out / "Pictures.mkv"));
    EXPECT_FALSE(fs::exists(m_out / "Pictures.mp4"));
}

// Both files share the same batch settings, so the different answers can only come from the kind
// of subtitle each one holds.
TEST_F(QueueRun, a_burn_in_of_a_picture_subtitle_is_refused_when_the_file_is_queued) {
    fs::create_directories(m_src);
    const std::string pictures = (m_src / "Pictures.mkv").string();
    fs::copy_file(test::pgs_mkv(), pictures);
    const std::string text = clip("Text.mkv");
    scan_offline({pictures, text});
    {
        auto compress = m_state.compress.lock();
        compress->batch_settings = x264_settings();
        compress->batch_settings.sub_burn_in = "first";
    }
    const auto answer = call("enqueue_files", {{"paths", {pictures, text}}, {"applyEdits", true}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    ASSERT_EQ(answer.ok->size(), 2u);
    EXPECT_EQ((*answer.ok)[0]["error"], std::string(encode::picture_burn_in_text)) << answer.ok->dump();
    EXPECT_EQ((*answer.ok)[1]["ok"], true) << "a text subtitle is burnt in: " << answer.ok->dump();
    EXPECT_FALSE(m_state.queue.lock()->jobs.contains(pictures));

    // Written without burn-in, the same file is taken.
    m_state.compress.lock()->overrides[pictures] = json{{"sub_burn_in", "none"}};
    // If the command fails there is no answer, and the empty JSON value stands in for it: looking
    // up the row then gives null, so the check fails instead of crashing.
    EXPECT_EQ(call("enqueue_files", {{"paths", {pictures}}, {"applyEdits", true}}).ok.value_or(json())[0]["ok"], true);
}

// The sleep notice and the log lines are told once a run of the
// application: the run is a fresh process, as the application's would be.
TEST_F(QueueRun, missing_desktop_services_are_logged_once_a_run_and_the_sleep_risk_is_told_once) {
    test::in_fresh_process([this] {
        // No session bus and no system bus: no taskbar, no keep-awake, no
        // notifications, for two whole runs.
        const std::string nowhere = "unix:path=" + (m_dir / "no-bus").string();
        test::ScopedEnv session_bus("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str());
        test::ScopedEnv system_bus("DBUS_SYSTEM_BUS_ADDRESS", nowhere.c_str());
        set_mode("fast");
        const Names paths = queued_x264_clips({"Alpha.mkv", "Bravo.mkv", "Charlie.mkv"});

        std::vector<Seen> seen;
        start({paths[0], paths[1]});
        seen = events_until_done();
        // The done event is read first and the run itself is then waited for. A start made while a
        // run is still going would join it, and the test needs a second run of its own.
        queue::wait_for_queue_run();
        start({paths[2]});
        const auto second = events_until_done();
        seen.insert(seen.end(), second.begin(), second.end());
        queue::wait_for_queue_run();
        ASSERT_EQ(file_dones(seen).size(), 3u);

        const auto lines = test::log_messages();
        const auto count = [&](std::string_view text) {
            return std::ranges::count_if(lines,
                                         [&](const std::string& line) { return line.find(text) != std::string::npos; });
        };
        EXPECT_EQ(count("taskbar progress"), 1) << ::testing::PrintToString(lines);
        EXPECT_EQ(count("could not keep the computer awake"), 1);
        EXPECT_EQ(count("queue notification not shown"), 1);
        // A missing service is a warning and never an error, as both files and runs go on without
        // it.
        EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("ERROR"); }), 0)
            << ::testing::PrintToString(lines);
        const auto taskbar =
            std::ranges::find_if(lines, [](const std::string& l) { return l.find("taskbar") != l.npos; });
        // Checked before the iterator is used, as it can't be read if no line was found.
        ASSERT_NE(taskbar, lines.end());
        EXPECT_TRUE(taskbar->starts_with("WARN ")) << *taskbar;
        EXPECT_NE(taskbar->find("D-Bus session bus"), std::string::npos) << *taskbar;

        std::vector<json> notices;
        for (const auto& event : seen) {
            if (event.name == "queue:notice") notices.push_back(event.payload);
        }
        // The whole list is compared, over both runs, so a second notice or one with another text
        // fails.
        EXPECT_EQ(notices, (std::vector<json>{json{{"message", std::string(queue::may_sleep_text)}}}));
    });
}

// With no files there is nothing to report, but the done event must still come, or whoever waits
// for the end would wait forever.
TEST_F(QueueRun, an_empty_run_starts_and_ends_at_once) {
    start({});
    auto seen = events_until_done(10s);
    // A notice that this machine can't be kept awake may come first.
    std::erase_if(seen, [](const auto& event) { return event.name == "queue:notice"; });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].name, "queue:done");
    EXPECT_EQ(seen[0].payload, json::object());
    EXPECT_EQ(call("get_queue_running").ok, json(false));
}

}  // namespace
}  // namespace qb::queue
