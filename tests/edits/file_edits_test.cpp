// Writing one file's edits with the real tools: where the result ends up for
// every kind of plan, and what is left on disk when something goes wrong.
// After every fault the source must be whole, byte for byte, and no file of
// ours may be left behind.

#include "core/edits/file_edits.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/edits/apply_plan.h"
#include "core/edits/encode_output.h"
#include "core/edits/header_undo.h"
#include "core/edits/safe_move.h"
#include "core/media/matroska_layout.h"
#include "core/support/file_io.h"
#include "core/tools/tool_runner.h"
#include "tests/edits/edit_real_tools.h"
#include "tests/edits/edit_tracks.h"
#include "tests/edits/matroska_surgery.h"
#include "tests/fixtures/wait_until.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;
using namespace tool_checks;
using namespace test_tracks;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// A header edit: the first audio track gets a new name.
EditRequest header_edit(const fs::path& source) {
    return {.path = source.string(),
            .video_tracks = {video(0, 1)},
            .tracks = {audio(1, 1, {.name = "Edited"}), audio(2, 2, {.pending = true}), audio(3, 3, {.pending = true}),
                       subtitle(4, 1, {.pending = true})},
            .proposal = {.original_filename = source.filename().string()}};
}

// A remux: the last audio track is dropped.
EditRequest remux_edit(const fs::path& source) {
    EditRequest request = header_edit(source);
    request.tracks[2].remove = true;
    request.tracks[2].pending = false;
    return request;
}

// A remux that keeps every track: the subtitle is re-timed.
EditRequest retime_edit(const fs::path& source) {
    EditRequest request = header_edit(source);
    std::get<media::SubtitleTrack>(request.tracks[3].track).sync_offset_ms = 100;
    return request;
}

void rename_to(EditRequest& request, const std::string& name) {
    request.proposal.new_filename = name;
    request.proposal.apply_rename = true;
}

std::string first_audio_name(const fs::path& file) {
    const auto info = identify(file);
    for (const auto& track : info["tracks"]) {
        if (track["type"] == "audio") return track["properties"].value("track_name", std::string());
    }
    return {};
}

std::size_t audio_count(const fs::path& file) {
    std::size_t count = 0;
    const auto info = identify(file);
    for (const auto& track : info["tracks"]) count += track["type"] == "audio";
    return count;
}

class FileEdits : public ::testing::Test {
protected:
    fs::path source(const std::string& name = "Heat.mkv", const fs::path& fixture = test::ffmpeg_tagged_mkv()) {
        const fs::path path = copy_fixture(fixture, m_dir.path(), name);
        m_original = test::read_file(path);
        return path;
    }
    // The source is exactly as it was.
    void expect_untouched(const fs::path& path) {
        ASSERT_TRUE(fs::exists(path)) << path;
        EXPECT_TRUE(test::read_file(path) == m_original) << path << " changed";
    }

    test::TempDir m_dir;
    std::string m_original;
};

TEST_F(FileEdits, a_header_edit_in_place_keeps_or_renames_the_file) {
    const fs::path heat = source();
    auto request = header_edit(heat);
    auto outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.message, "applied");
    EXPECT_EQ(outcome.final_path, heat.string());
    EXPECT_EQ(first_audio_name(heat), "Edited");

    rename_to(request, "Heat (1995).mkv");
    outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Heat (1995).mkv").string());
    EXPECT_EQ(folder_names(m_dir.path()), Names{"Heat (1995).mkv"});
}

TEST_F(FileEdits, a_rename_onto_a_taken_name_is_refused_or_numbered_by_the_style) {
    const fs::path heat = source();
    test::write_file(m_dir / "Taken.mkv", "mine");
    auto request = header_edit(heat);
    rename_to(request, "Taken.mkv");
    auto outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    EXPECT_FALSE(outcome.written());
    EXPECT_EQ(outcome.message, "a file already exists at the target name: Taken.mkv");
    EXPECT_EQ(outcome.final_path, std::nullopt);
    expect_untouched(heat);
    EXPECT_EQ(test::read_file(m_dir / "Taken.mkv"), "mine");
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "Taken.mkv"}));

    request.duplicate_style = DuplicateNameStyle::Dashed;
    outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Taken - 2.mkv").string());
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Taken - 2.mkv", "Taken.mkv"}));
}

TEST_F(FileEdits, keeping_the_original_edits_a_copy_beside_it_or_in_another_folder) {
    const fs::path heat = source();
    auto request = header_edit(heat);
    request.keep_original = KeepOriginal::Yes;
    auto outcome = plan_and_apply(request, ApplyKind::HeaderEditCopy);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Heat - edited.mkv").string());
    EXPECT_EQ(first_audio_name(m_dir / "Heat - edited.mkv"), "Edited");
    expect_untouched(heat);

    // The copy's name is taken now: refused before anything is copied.
    outcome = plan_and_apply(request, ApplyKind::HeaderEditCopy);
    EXPECT_EQ(outcome.message, "a file already exists at the target name: Heat - edited.mkv");

    rename_to(request, "Heat (1995).mkv");
    request.output_folder = (m_dir / "Library" / "Heat (1995)").string();
    request.duplicate_style = DuplicateNameStyle::Dashed;
    outcome = plan_and_apply(request, ApplyKind::HeaderEditCopy);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Library" / "Heat (1995)" / "Heat (1995).mkv").string());
    outcome = plan_and_apply(request, ApplyKind::HeaderEditCopy);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Library" / "Heat (1995)" / "Heat (1995) - 2.mkv").string());
    expect_untouched(heat);
    EXPECT_EQ(folder_names(m_dir / "Library" / "Heat (1995)"), (Names{"Heat (1995) - 2.mkv", "Heat (1995).mkv"}));
}

TEST_F(FileEdits, a_remux_replaces_the_source_or_keeps_it_beside_the_new_file) {
    const fs::path heat = source();
    auto request = remux_edit(heat);
    request.keep_original = KeepOriginal::Yes;
    auto outcome = plan_and_apply(request, ApplyKind::Remux);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Heat - edited.mkv").string());
    EXPECT_EQ(audio_count(m_dir / "Heat - edited.mkv"), 2u);
    expect_untouched(heat);

    request.keep_original = KeepOriginal::No;
    outcome = plan_and_apply(request, ApplyKind::Remux);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, heat.string());
    EXPECT_EQ(audio_count(heat), 2u);
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat - edited.mkv", "Heat.mkv"}));
}

TEST_F(FileEdits, a_remux_into_the_library_moves_the_file_and_deletes_the_source_last) {
    const fs::path heat = source();
    const fs::path library = m_dir / "Movies" / "Heat (1995)";
    fs::create_directories(library);
    test::write_file(library / "Heat (1995).mkv", "an earlier copy");
    auto request = remux_edit(heat);
    rename_to(request, "Heat (1995).mkv");
    request.output_folder = library.string();
    request.duplicate_style = DuplicateNameStyle::Dashed;
    const auto outcome = plan_and_apply(request, ApplyKind::Remux);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, (library / "Heat (1995) - 2.mkv").string());
    EXPECT_EQ(audio_count(library / "Heat (1995) - 2.mkv"), 2u);
    EXPECT_EQ(test::read_file(library / "Heat (1995).mkv"), "an earlier copy");
    EXPECT_FALSE(fs::exists(heat));
    EXPECT_EQ(folder_names(m_dir.path()), Names{"Movies"});
}

TEST_F(FileEdits, the_temporary_name_is_reserved_and_a_users_file_under_it_is_never_touched) {
    const fs::path heat = source();
    test::write_file(m_dir / "Heat.quillbarrow.mkv", "the user's own file");
    const auto outcome = plan_and_apply(remux_edit(heat), ApplyKind::Remux);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(test::read_file(m_dir / "Heat.quillbarrow.mkv"), "the user's own file");
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "Heat.quillbarrow.mkv"}));
}

TEST_F(FileEdits, a_missing_source_fails_at_the_first_step_that_needs_it) {
    for (auto kind : {ApplyKind::HeaderEditInPlace, ApplyKind::Remux}) {
        auto request = kind == ApplyKind::Remux ? remux_edit(m_dir / "Gone.mkv") : header_edit(m_dir / "Gone.mkv");
        const auto outcome = plan_and_apply(request, kind);
        EXPECT_FALSE(outcome.written());
        EXPECT_FALSE(outcome.message.empty());
        EXPECT_TRUE(fs::is_empty(m_dir.path())) << outcome.message;
    }
}

// ---- Faults ----

// A fake tool in its own folder, named like the real one.
fs::path fake_tool(const fs::path& folder, const std::string& name, const std::string& body) {
    fs::create_directories(folder);
    test::write_script(folder / name, body);
    return folder / name;
}

// Shell lines that set $out to the argument after "-o" (mkvmerge) or the
// last argument (ffmpeg, mkvpropedit's first is the target).
constexpr const char* find_output =
    "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; last=\"$a\"; done\n"
    "[ -z \"$out\" ] && out=\"$last\"\n";

ApplyOutcome apply_with_tool(const EditRequest& request, const fs::path& tool) {
    auto plan = plan_file_edits(request, real_tools());
    if (!plan) return {.message = plan.error()};
    plan->args[0] = tool.string();
    return apply_file_edits(request, *plan);
}

TEST_F(FileEdits, a_tool_killed_mid_write_leaves_the_source_whole_and_nothing_behind) {
    const fs::path heat = source();
    const fs::path tools = m_dir / "tools";
    // Half a file written, then SIGKILL.
    const std::string half_then_die =
        std::string(find_output) + "head -c 100000 '" + heat.string() + "' > \"$out\"\nkill -9 $$\n";
    for (auto keep : {KeepOriginal::No, KeepOriginal::Yes}) {
        auto request = remux_edit(heat);
        request.keep_original = keep;
        const auto outcome = apply_with_tool(request, fake_tool(tools, "mkvmerge", half_then_die));
        EXPECT_FALSE(outcome.written());
        expect_untouched(heat);
        EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "tools"}));
    }

    // A header edit of a copy: the copy goes again.
    auto request = header_edit(heat);
    request.keep_original = KeepOriginal::Yes;
    const std::string edit_then_die = "printf 'garbage' >> \"$1\"\nkill -9 $$\n";
    const auto outcome = apply_with_tool(request, fake_tool(tools, "mkvpropedit", edit_then_die));
    EXPECT_FALSE(outcome.written());
    expect_untouched(heat);
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "tools"}));

    // An MP4 stream copy that would replace its source.
    const fs::path mp4 = copy_fixture(test::mov_text_first_mp4(), m_dir / "mp4", "Clip.mp4");
    const std::string mp4_before = test::read_file(mp4);
    const auto mp4_outcome = apply_with_tool(
        {.path = mp4.string()},
        fake_tool(tools, "ffmpeg",
                  std::string(find_output) + "head -c 5000 '" + mp4.string() + "' > \"$out\"\nkill -9 $$\n"));
    EXPECT_FALSE(mp4_outcome.written());
    EXPECT_EQ(test::read_file(mp4), mp4_before);
    EXPECT_EQ(folder_names(m_dir / "mp4"), Names{"Clip.mp4"});
}

// Whether a header edit's undo record is in the data folder now.
bool undo_record_present() {
    const auto folder = header_undo_folder();
    if (!folder || !fs::exists(*folder)) return false;
    for (const auto& entry : fs::directory_iterator(*folder)) {
        if (entry.path().extension() == ".undo") return true;
    }
    return false;
}

// Shell lines that note in `noted` whether an undo record was saved before
// the tool began.
std::string note_record(const fs::path& noted) {
    const auto folder = header_undo_folder().value_or(fs::path("/nonexistent"));
    return "for r in '" + folder.string() + "'/*.undo; do [ -f \"$r\" ] && printf saved > '" + noted.string() +
           "'; done\n";
}

TEST_F(FileEdits, a_header_edit_in_place_killed_at_any_point_keeps_the_original_and_says_it_was_killed) {
    const fs::path tools = m_dir / "tools";
    const fs::path given = tools / "given";
    const fs::path saved = tools / "saved";
    // Each tool notes the file it was given, opens it for writing (which
    // waits until its undo record is flushed) and notes whether there is
    // one, harms it where a header edit writes (the head, the tail, past the
    // end), and is then ended.
    const std::string note =
        "printf '%s' \"$1\" > '" + given.string() + "'\nexec 3<>\"$1\"\n" + note_record(saved) + "exec 3>&-\n";
    const std::string scribble = "printf 'garbage' | dd of=\"$1\" bs=1 seek=40 conv=notrunc 2>/dev/null\n";
    struct Case {
        const char* name;
        std::string body;
        std::string message;
    };
    // Each says the file is as it was, which it is.
    const std::string as_it_was = " \u2014 the file is as it was before the edit.";
    const std::string killed = "mkvpropedit was killed by signal 9 (SIGKILL)" + as_it_was;
    const std::vector<Case> cases = {
        {"headers half rewritten", note + scribble + "kill -9 $$\n", killed},
        {"bytes appended", note + "printf 'garbage' >> \"$1\"\nkill -9 $$\n", killed},
        {"the edit finished, its last line printed",
         note + "'" + real_tools().mkvpropedit->string() + "' \"$@\"\nkill -9 $$\n", killed},
        {"terminated", note + scribble + "kill -TERM $$\n",
         "mkvpropedit was killed by signal 15 (SIGTERM)" + as_it_was},
        {"it says it modified the file",
         note + scribble + "echo 'Error: Updating the track headers failed. The file has been modified.'\nexit 2\n",
         "Updating the track headers failed" + as_it_was},
    };
    const test::TempDir films;
    for (const auto& film : matroska_surgery::fault_films(films.path())) {
        for (const auto& c : cases) {
            for (bool renamed : {false, true}) {
                SCOPED_TRACE(std::string(film.name) + ", " + c.name + (renamed ? ", renamed" : ""));
                const fs::path heat = source("Heat.mkv", film.path);
                fs::remove(saved);
                fs::remove(given);
                auto request = header_edit(heat);
                if (renamed) rename_to(request, "Heat (1995).mkv");
                const auto outcome = apply_with_tool(request, fake_tool(tools, "mkvpropedit", c.body));
                EXPECT_FALSE(outcome.written());
                EXPECT_EQ(outcome.message, c.message);
                expect_untouched(heat);
                // The user's only copy goes to the tool only behind its undo
                // record, which is gone once the file is put back; a film of
                // the copy road goes to it only as a copy.
                const bool given_the_film = test::read_file(given) == heat.string();
                EXPECT_EQ(given_the_film, film.in_place);
                if (given_the_film) {
                    EXPECT_TRUE(fs::exists(saved)) << "the tool wrote to the user's only copy without an undo record";
                }
                EXPECT_FALSE(undo_record_present());
                EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "tools"}));
            }
        }
    }
}

TEST_F(FileEdits, a_header_edit_in_place_whose_tool_is_killed_at_any_one_of_its_writes_keeps_the_original) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    const fs::path tools = m_dir / "tools";
    const fs::path write_number = tools / "n";
    // The real mkvpropedit, killed as it makes its n-th write.
    const auto tool =
        fake_tool(tools, "mkvpropedit",
                  "exec '" + strace.string() + "' -f -qq -o /dev/null -e trace=write,pwrite64,writev,pwritev " +
                      "-e inject=write,pwrite64,writev,pwritev:signal=SIGKILL:when=$(cat '" + write_number.string() +
                      "') '" + real_tools().mkvpropedit->string() + "' \"$@\"\n");
    // Both a short name (rewritten where it stands) and one too long for its
    // place (the track headers written anew at the end, the old ones voided).
    const test::TempDir films;
    for (const auto& film : matroska_surgery::fault_films(films.path())) {
        for (const std::size_t length : {std::size_t{8}, std::size_t{300}}) {
            bool finished = false;
            for (int n = 1; n <= 200 && !finished; ++n) {
                SCOPED_TRACE(std::string(film.name) + ", a name of " + std::to_string(length) + ", killed at write " +
                             std::to_string(n));
                const fs::path heat = source("Heat.mkv", film.path);
                test::write_file(write_number, std::to_string(n));
                auto request = header_edit(heat);
                request.tracks[0].planned_name = std::string(length, 'n');
                const auto outcome = apply_with_tool(request, tool);
                EXPECT_FALSE(undo_record_present());
                if (outcome.written()) {
                    // Fewer writes than n: the edit ran whole.
                    finished = true;
                    EXPECT_EQ(first_audio_name(heat), request.tracks[0].planned_name);
                    EXPECT_GT(n, 1) << "the tool made no write at all";
                    break;
                }
                EXPECT_NE(outcome.message.find("SIGKILL"), std::string::npos) << outcome.message;
                expect_untouched(heat);
                EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "tools"}));
            }
            EXPECT_TRUE(finished) << film.name << ": the edit of a name of " << length << " never ran whole";
        }
    }
}

TEST_F(FileEdits, a_header_edit_in_place_refused_after_the_tool_says_it_succeeded_puts_the_file_back) {
    const fs::path tools = m_dir / "tools";
    const auto spans = header_spans(test::ffmpeg_tagged_mkv());
    ASSERT_TRUE(spans) << spans.error();
    struct Case {
        const char* name;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"nothing edited", "exit 0\n"},
        {"its headers scribbled over",
         "printf 'garbage' | dd of=\"$1\" bs=1 seek=40 conv=notrunc 2>/dev/null\nprintf more >> \"$1\"\nexit 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path heat = source();
        struct stat before {};
        ASSERT_EQ(::stat(heat.c_str(), &before), 0);
        const auto outcome = apply_with_tool(header_edit(heat), fake_tool(tools, "mkvpropedit", c.body));
        EXPECT_FALSE(outcome.written());
        EXPECT_FALSE(outcome.message.empty());
        EXPECT_EQ(outcome.message.find("put back"), std::string::npos) << outcome.message;
        expect_untouched(heat);
        // Its last-write time too, so that its scan still holds.
        struct stat after {};
        ASSERT_EQ(::stat(heat.c_str(), &after), 0);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_FALSE(undo_record_present());
    }

    // A tool that writes among the clusters can't be undone: the fault is
    // reported, and the record is kept aside rather than put into a file
    // whose clusters are no longer what it was made from.
    const fs::path heat = source();
    const std::string among = "printf 'garbage' | dd of=\"$1\" bs=1 seek=" + std::to_string(spans->clusters.first + 4) +
                              " conv=notrunc 2>/dev/null\nexit 0\n";
    const auto outcome = apply_with_tool(header_edit(heat), fake_tool(tools, "mkvpropedit", among));
    EXPECT_FALSE(outcome.written());
    EXPECT_TRUE(outcome.message.starts_with("The edit changed the file outside its headers")) << outcome.message;
    EXPECT_NE(outcome.message.find("The file could not be put back as it was"), std::string::npos) << outcome.message;
    EXPECT_FALSE(undo_record_present());
    ASSERT_TRUE(fs::exists(*header_undo_folder()));
    const auto kept = folder_names(*header_undo_folder());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].ends_with(".undo.kept")) << kept[0];
    fs::remove_all(*header_undo_folder());
}

TEST_F(FileEdits, a_file_whose_clusters_mkvpropedit_may_write_among_goes_the_copy_road_and_is_edited_right) {
    // No SeekHead: mkvpropedit walks every Cluster, and a Void among them
    // is a place it may write the track headers into.
    const fs::path heat = matroska_surgery::copy_road_mkv(m_dir.path());
    ASSERT_FALSE(heat.empty());
    ASSERT_FALSE(header_spans(heat));
    const fs::path tools = m_dir / "tools";
    const fs::path given = tools / "given";
    const auto tool = fake_tool(
        tools, "mkvpropedit",
        "printf '%s' \"$1\" > '" + given.string() + "'\nexec '" + real_tools().mkvpropedit->string() + "' \"$@\"\n");
    // A name longer than all the room in its headers: mkvpropedit writes
    // them anew, into the Void among the clusters.
    auto request = header_edit(heat);
    request.tracks[0].planned_name = std::string(8000, 'n');
    const auto outcome = apply_with_tool(request, tool);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_NE(test::read_file(given), heat.string()) << "the file itself was edited";
    const auto layout = media::read_matroska_layout(heat);
    ASSERT_TRUE(layout) << layout.error();
    EXPECT_GT(layout->tracks.value_or(0), layout->first_cluster.value_or(0))
        << "mkvpropedit did not write among the clusters: the copy road was not needed";
    EXPECT_EQ(first_audio_name(heat), request.tracks[0].planned_name);
    EXPECT_EQ(identify(heat)["tracks"].size(), 5u);
    EXPECT_EQ(folder_names(m_dir.path()), (Names{heat.filename().string(), "tools"}));
    EXPECT_FALSE(undo_record_present());
}

TEST_F(FileEdits, a_destination_that_appears_mid_run_is_never_written_over) {
    const fs::path heat = source();
    const fs::path tools = m_dir / "tools";
    const fs::path appears = m_dir / "Heat (1995).mkv";
    // The real tool runs, and meanwhile another program takes the name.
    const auto tool = [&](const std::string& name) {
        return fake_tool(tools, name,
                         "printf 'theirs' > '" + appears.string() + "'\nexec " +
                             real_tools().mkvmerge->parent_path().string() + "/" + name + " \"$@\"\n");
    };
    auto request = remux_edit(heat);
    rename_to(request, "Heat (1995).mkv");
    auto outcome = apply_with_tool(request, tool("mkvmerge"));
    EXPECT_EQ(outcome.message, "a file already exists at the target name: Heat (1995).mkv");
    expect_untouched(heat);
    EXPECT_EQ(test::read_file(appears), "theirs");
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat (1995).mkv", "Heat.mkv", "tools"}));

    fs::remove(appears);
    request = header_edit(heat);
    rename_to(request, "Heat (1995).mkv");
    request.keep_original = KeepOriginal::Yes;
    outcome = apply_with_tool(request, tool("mkvpropedit"));
    EXPECT_EQ(outcome.message, "a file already exists at the target name: Heat (1995).mkv");
    expect_untouched(heat);
    EXPECT_EQ(test::read_file(appears), "theirs");
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat (1995).mkv", "Heat.mkv", "tools"}));
}

// A child process that holds the file as a writer would: open for writing,
// or holding a write lease. It stays until the object goes.
class OtherWriter {
public:
    OtherWriter(const fs::path& file, bool lease) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::signal(SIGIO, SIG_IGN);  // the lease-break notice
            const int fd = ::open(file.c_str(), lease ? O_RDONLY : O_WRONLY);
            const bool held = fd >= 0 && (!lease || ::fcntl(fd, F_SETLEASE, F_WRLCK) == 0);
            const char answer = held ? '1' : '0';
            (void)::write(ready[1], &answer, 1);
            for (;;) ::pause();
        }
        char answer = '0';
        (void)::read(ready[0], &answer, 1);
        m_held = answer == '1';
        ::close(ready[0]);
        ::close(ready[1]);
    }
    ~OtherWriter() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool held() const { return m_held; }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

TEST_F(FileEdits, a_file_another_program_is_writing_is_refused_before_any_tool_runs) {
    const fs::path heat = source();
    for (bool lease : {false, true}) {
        SCOPED_TRACE(lease ? "write lease" : "open for writing");
        std::vector<ApplyOutcome> outcomes;
        {
            OtherWriter writer(heat, lease);
            ASSERT_TRUE(writer.held());
            // (Reading the file now would wait for the lease to be given up.)
            for (auto request : {header_edit(heat), remux_edit(heat)}) {
                outcomes.push_back(apply_with_tool(request, "/nonexistent/tool-must-not-run"));
            }
        }
        for (const auto& outcome : outcomes) EXPECT_EQ(outcome.message, std::string(still_writing_text));
        expect_untouched(heat);
    }
    EXPECT_FALSE(another_program_is_writing(heat));
    EXPECT_EQ(folder_names(m_dir.path()), Names{"Heat.mkv"});
}

// The system call a process is in now ("257" for openat), or "running".
std::string syscall_of(pid_t pid) {
    const std::string text = test::read_file("/proc/" + std::to_string(pid) + "/syscall");
    return text.substr(0, text.find(' '));
}

// Waits for a child to end; its exit code, or -1.
int exit_code_of(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(FileEdits, writers_of_a_held_file_wait_for_its_release_and_readers_never) {
    const fs::path heat = source();
    auto held = WritersHeldBack::hold(heat);
    ASSERT_TRUE(held) << "no read lease could be taken here";
    // A reader opens it at once.
    const pid_t reader = ::fork();
    if (reader == 0) ::_exit(::open(heat.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1);
    EXPECT_EQ(exit_code_of(reader), 0);
    // A writer waits in its open, and writes nothing, until the release.
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(heat.c_str(), O_WRONLY | O_CLOEXEC);
        ::_exit(fd >= 0 && ::pwrite(fd, "written", 7, 0) == 7 ? 0 : 1);
    }
    ASSERT_TRUE(test::wait_until([&] { return syscall_of(writer) == std::to_string(SYS_openat); }, 20s))
        << "the writer never waited in its open";
    EXPECT_TRUE(test::read_file(heat) == m_original) << "written while held";
    // The lease's break was told by a signal this process ignores: it is
    // still here to let the writer in.
    held->release();
    EXPECT_EQ(exit_code_of(writer), 0);
    EXPECT_EQ(test::read_file(heat).substr(0, 7), "written");
    // Once released, nothing is held.
    EXPECT_FALSE(another_program_is_writing(heat));
}

// A small tmpfs mounted for the test (the tests run as root in CI's
// container); none when mounting is not allowed.
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& point, std::uintmax_t bytes) : m_point(point) {
        fs::create_directories(point);
        const std::string options = "size=" + std::to_string(bytes);
        m_mounted = ::mount("tmpfs", point.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (m_mounted) ::umount2(m_point.c_str(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    void make_read_only() { ::mount(nullptr, m_point.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr); }

private:
    fs::path m_point;
    bool m_mounted = false;
};

TEST_F(FileEdits, a_full_disk_fails_the_write_and_keeps_the_source) {
    const fs::path fixture = test::ffmpeg_tagged_mkv();
    const auto size = fs::file_size(fixture);
    SmallFileSystem disk(m_dir / "disk", size + size / 2);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const fs::path heat = copy_fixture(fixture, m_dir / "disk", "Heat.mkv");
    m_original = test::read_file(heat);

    // Room for the source and half a copy.
    for (auto request : {retime_edit(heat), header_edit(heat)}) {
        request.keep_original = KeepOriginal::Yes;
        const auto outcome = plan_and_apply(request);
        EXPECT_FALSE(outcome.written());
        EXPECT_FALSE(outcome.message.empty());
        expect_untouched(heat);
        EXPECT_EQ(folder_names(m_dir / "disk"), Names{"Heat.mkv"}) << outcome.message;
    }
    // Replacing the source needs room for both until the rename.
    const auto outcome = plan_and_apply(retime_edit(heat), ApplyKind::Remux);
    EXPECT_FALSE(outcome.written());
    expect_untouched(heat);
    EXPECT_EQ(folder_names(m_dir / "disk"), Names{"Heat.mkv"});

    // A move onto the full disk from another one.
    const fs::path other = source("Other.mkv");
    auto request = header_edit(other);
    request.output_folder = (m_dir / "disk").string();
    const auto moved = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    EXPECT_FALSE(moved.written());
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(folder_names(m_dir / "disk"), Names{"Heat.mkv"});
}

// Fills the file system of `folder` with a file named "filler" so that
// exactly `free` bytes (whole pages) are left.
void fill_leaving(const fs::path& folder, std::uintmax_t free) {
    const fs::path filler = folder / "filler";
    {
        support::UniqueFd fd{::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        ASSERT_TRUE(fd);
        const std::string chunk(1 << 16, 'f');
        for (std::size_t size = chunk.size(); size > 0;) {
            if (::write(fd.get(), chunk.data(), size) <= 0) size /= 2;
        }
    }
    fs::resize_file(filler, fs::file_size(filler) - free);
}

TEST_F(FileEdits, a_header_edit_in_place_on_a_full_disk_keeps_the_original) {
    // ffmpeg leaves little room in the headers it writes: a track name longer
    // than the room in the file's last page makes mkvpropedit write the track
    // headers anew at the end, which a full disk refuses half way. A tmpfs
    // makes no clones, so the file itself is edited, behind its undo record,
    // unless its layout takes the copy road.
    const test::TempDir films;
    for (const auto& film : matroska_surgery::fault_films(films.path())) {
        SCOPED_TRACE(film.name);
        constexpr std::uintmax_t page = 4096;
        const auto size = fs::file_size(film.path);
        const std::uintmax_t copy_size = (size + page - 1) / page * page;
        SmallFileSystem disk(m_dir / "disk", 2 * copy_size + (1 << 20));
        if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
        const fs::path heat = copy_fixture(film.path, m_dir / "disk", "Heat.mkv");
        m_original = test::read_file(heat);
        auto request = header_edit(heat);
        request.tracks[0].planned_name = std::string(std::max<std::uintmax_t>(8000, copy_size - size + 100), 'n');

        // No room at all.
        fill_leaving(m_dir / "disk", 0);
        for (bool renamed : {false, true}) {
            SCOPED_TRACE(renamed ? "renamed" : "in its place");
            if (renamed) rename_to(request, "Heat (1995).mkv");
            const auto outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
            EXPECT_FALSE(outcome.written());
            EXPECT_FALSE(outcome.message.empty());
            expect_untouched(heat);
            EXPECT_EQ(folder_names(m_dir / "disk"), (Names{"Heat.mkv", "filler"})) << outcome.message;
            EXPECT_FALSE(undo_record_present());
            request.proposal.apply_rename = false;
        }
        fs::remove(m_dir / "disk" / "filler");

        // Room for half a copy: no copy of the file could be made, yet an
        // edit of the file itself needs no more than the few pages its new
        // headers take.
        fill_leaving(m_dir / "disk", copy_size / 2 / page * page);
        rename_to(request, "Heat (1995).mkv");
        const auto outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
        const fs::path renamed = m_dir / "disk" / "Heat (1995).mkv";
        if (film.in_place) {
            ASSERT_TRUE(outcome.written()) << outcome.message;
            EXPECT_EQ(outcome.final_path, renamed.string());
            EXPECT_EQ(first_audio_name(renamed), request.tracks[0].planned_name);
            EXPECT_EQ(identify(renamed)["tracks"].size(), 5u);
            EXPECT_EQ(folder_names(m_dir / "disk"), (Names{"Heat (1995).mkv", "filler"}));
        } else {
            EXPECT_FALSE(outcome.written());
            expect_untouched(heat);
            EXPECT_EQ(folder_names(m_dir / "disk"), (Names{"Heat.mkv", "filler"})) << outcome.message;
        }
        EXPECT_FALSE(undo_record_present());
    }
}

TEST_F(FileEdits, a_header_edit_in_place_without_room_for_its_undo_record_fails_and_keeps_the_original) {
    SmallFileSystem data(m_dir / "data", 1 << 20);
    if (!data.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    struct Restore {
        std::string config;
        ~Restore() { ::setenv("XDG_CONFIG_HOME", config.c_str(), 1); }
    } restore{config};
    ::setenv("XDG_CONFIG_HOME", (m_dir / "data").c_str(), 1);
    fs::create_directories(*header_undo_folder());
    fill_leaving(m_dir / "data", 0);

    const test::TempDir films;
    for (const auto& film : matroska_surgery::fault_films(films.path())) {
        for (bool renamed : {false, true}) {
            SCOPED_TRACE(std::string(film.name) + (renamed ? ", renamed" : ", in its place"));
            const fs::path heat = source("Heat.mkv", film.path);
            auto request = header_edit(heat);
            if (renamed) rename_to(request, "Heat (1995).mkv");
            const auto outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
            EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "data"}));
            if (film.in_place) {
                EXPECT_FALSE(outcome.written());
                EXPECT_EQ(outcome.message, no_room_for_undo_text);
                expect_untouched(heat);
            } else {
                // The copy road needs no undo record, but a note of its
                // temporary copy there.
                EXPECT_FALSE(outcome.written());
                EXPECT_TRUE(outcome.message.starts_with("could not note the temporary file")) << outcome.message;
                expect_untouched(heat);
            }
            EXPECT_TRUE(fs::is_empty(*header_undo_folder())) << "a part of the record was left";
        }
    }
}

// The tool of an in-place edit starts while its undo record is saved, held
// back from writing by a lease the kernel gives up after its lease-break
// time. The run below goes again where that time reads 2 s and every fsync
// takes 3 s: the tool must be stopped before the kernel lets it write.
TEST_F(FileEdits, run_of_a_record_slower_than_the_lease) {
    if (std::getenv("QB_RECORD_TOO_SLOW") == nullptr) GTEST_SKIP() << "only run by the test below";
    const fs::path heat = source();
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = plan_and_apply(header_edit(heat), ApplyKind::HeaderEditInPlace);
    EXPECT_FALSE(outcome.written());
    EXPECT_EQ(outcome.message, record_too_slow_text);
    expect_untouched(heat);
    EXPECT_TRUE(fs::is_empty(*header_undo_folder())) << "a part of the record was left";
    // Well before the kernel's own 45 s would have let the tool in.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
}

TEST_F(FileEdits, a_header_edit_whose_record_outlasts_the_lease_is_stopped_before_the_tool_writes) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
    const fs::path setting = m_dir / "lease-break-time";
    test::write_file(setting, "2\n");
    const std::string script = "mount --bind '" + setting.string() + "' /proc/sys/fs/lease-break-time && exec '" +
                               strace.string() +
                               "' -f -qq -o /dev/null -e trace=fsync -e inject=fsync:delay_enter=3000000 '" +
                               fs::read_symlink("/proc/self/exe").string() +
                               "' --gtest_filter=FileEdits.run_of_a_record_slower_than_the_lease";
    const auto run = tools::run_tool_output(
        {.program = "/usr/bin/unshare",
         .args = {"--mount", "--propagation", "private", "/bin/sh", "-c", script},
         .env = {{"QB_RECORD_TOO_SLOW", "1"}, {"GTEST_TOTAL_SHARDS", "1"}, {"GTEST_SHARD_INDEX", "0"}}});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 0u) << run->stdout_bytes << run->stderr_bytes;
    EXPECT_NE(run->stdout_bytes.find("[  PASSED  ] 1 test"), std::string::npos) << run->stdout_bytes;
}

TEST_F(FileEdits, an_unwritable_folder_fails_the_write_and_keeps_the_source) {
    const fs::path heat = source();
    SmallFileSystem locked(m_dir / "locked", 1 << 20);
    if (locked.mounted()) {
        locked.make_read_only();
    } else {
        fs::create_directories(m_dir / "locked");
        fs::permissions(m_dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    }
    for (auto keep : {KeepOriginal::Yes, KeepOriginal::No}) {
        for (auto request : {remux_edit(heat), header_edit(heat)}) {
            request.output_folder = (m_dir / "locked").string();
            request.keep_original = keep;
            const auto outcome = plan_and_apply(request);
            EXPECT_FALSE(outcome.written());
            EXPECT_FALSE(outcome.message.empty());
            expect_untouched(heat);
            EXPECT_TRUE(fs::is_empty(m_dir / "locked"));
        }
    }
    if (!locked.mounted()) fs::permissions(m_dir / "locked", fs::perms::owner_all);
}

TEST_F(FileEdits, a_move_to_another_file_system_copies_then_renames) {
    test::TempDir shm_base;
    const fs::path shm = "/dev/shm";
    if (!fs::is_directory(shm)) GTEST_SKIP() << "no /dev/shm";
    const fs::path library = shm / ("qb-edits-" + std::to_string(::getpid()));
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{library};

    // In place, then moved across: the source goes only once the copy is in.
    const fs::path heat = source();
    auto request = header_edit(heat);
    rename_to(request, "Heat (1995).mkv");
    request.output_folder = library.string();
    auto outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    ASSERT_TRUE(outcome.written()) << outcome.message;
    EXPECT_EQ(outcome.final_path, (library / "Heat (1995).mkv").string());
    EXPECT_EQ(first_audio_name(library / "Heat (1995).mkv"), "Edited");
    EXPECT_FALSE(fs::exists(heat));
    EXPECT_EQ(folder_names(library), Names{"Heat (1995).mkv"});

    // The low-level move: a taken target and a vanished source change nothing.
    const fs::path here = m_dir / "a.mkv";
    test::write_file(here, "payload");
    test::write_file(library / "taken.mkv", "theirs");
    auto moved = move_without_replacing(here, library / "taken.mkv");
    ASSERT_FALSE(moved);
    EXPECT_TRUE(moved.error().target_taken);
    EXPECT_EQ(test::read_file(library / "taken.mkv"), "theirs");
    EXPECT_EQ(test::read_file(here), "payload");
    ASSERT_TRUE(move_without_replacing(here, library / "b.mkv"));
    EXPECT_EQ(test::read_file(library / "b.mkv"), "payload");
    EXPECT_FALSE(fs::exists(here));
    EXPECT_FALSE(move_without_replacing(here, library / "c.mkv"));
    EXPECT_EQ(folder_names(library), (Names{"Heat (1995).mkv", "b.mkv", "taken.mkv"}));

    // Replacing across file systems goes through a flushed copy beside.
    test::write_file(here, "new");
    ASSERT_TRUE(replace_by_rename(here, library / "b.mkv"));
    EXPECT_EQ(test::read_file(library / "b.mkv"), "new");
    EXPECT_FALSE(fs::exists(here));
    EXPECT_EQ(folder_names(library), (Names{"Heat (1995).mkv", "b.mkv", "taken.mkv"}));
}

// The umask of the test process for the life of the object.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

struct stat status_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

TEST_F(FileEdits, a_written_file_keeps_the_permissions_and_group_of_its_source_on_every_road) {
    const fs::path shm = "/dev/shm/qb-modes-" + std::to_string(::getpid());
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{shm};
    struct Road {
        const char* name;
        std::function<EditRequest(const fs::path&)> request;
        // Where the result lands, from the source's folder.
        std::function<fs::path(const fs::path&)> result;
    };
    const auto beside = [](const char* name) { return [name](const fs::path& folder) { return folder / name; }; };
    const std::vector<Road> roads = {
        {"header edit in place", header_edit, beside("Heat.mkv")},
        {"header edit in place, renamed",
         [](const fs::path& heat) {
             auto request = header_edit(heat);
             rename_to(request, "Heat (1995).mkv");
             return request;
         },
         beside("Heat (1995).mkv")},
        {"header edit of a copy",
         [](const fs::path& heat) {
             auto request = header_edit(heat);
             request.keep_original = KeepOriginal::Yes;
             return request;
         },
         beside("Heat - edited.mkv")},
        {"remux in place", remux_edit, beside("Heat.mkv")},
        {"remux keeping the original",
         [](const fs::path& heat) {
             auto request = remux_edit(heat);
             request.keep_original = KeepOriginal::Yes;
             return request;
         },
         beside("Heat - edited.mkv")},
        {"remux into a library on another file system",
         [&shm](const fs::path& heat) {
             auto request = remux_edit(heat);
             request.output_folder = (shm / heat.parent_path().filename()).string();
             return request;
         },
         [&shm](const fs::path& folder) { return shm / folder.filename() / "Heat.mkv"; }},
        {"MP4 stream copy", [](const fs::path& mp4) { return EditRequest{.path = mp4.string()}; }, beside("Clip.mp4")},
    };
    // A group the source is given, where this process may.
    constexpr gid_t group = 4242;
    int n = 0;
    for (const mode_t mask : {mode_t{000}, mode_t{022}}) {
        ScopedUmask umask(mask);
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(road.name) + ", umask " + std::to_string(mask));
            const fs::path folder = m_dir / std::to_string(++n);
            const bool mp4 = std::string_view(road.name).starts_with("MP4");
            const fs::path file = mp4 ? copy_fixture(test::mov_text_first_mp4(), folder, "Clip.mp4")
                                      : copy_fixture(test::ffmpeg_tagged_mkv(), folder, "Heat.mkv");
            fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
            const bool grouped = ::chown(file.c_str(), static_cast<uid_t>(-1), group) == 0;
            const auto outcome = plan_and_apply(road.request(file));
            ASSERT_TRUE(outcome.written()) << outcome.message;
            ASSERT_EQ(outcome.final_path, road.result(folder).string());
            const struct stat written = status_of(road.result(folder));
            EXPECT_EQ(written.st_mode & 07777, 0600u);
            if (grouped) {
                EXPECT_EQ(written.st_gid, group);
            }
        }
        // A side file copied beside the result.
        const fs::path srt = m_dir / std::to_string(++n) / "Heat.en.srt";
        fs::create_directories(srt.parent_path());
        fs::create_directories(shm);
        test::write_file(srt, test::srt_text(test::sample_cues()));
        fs::permissions(srt, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(copy_without_replacing(srt, shm / "Heat.en.srt"));
        EXPECT_EQ(status_of(shm / "Heat.en.srt").st_mode & 07777, 0600u);
        fs::remove(shm / "Heat.en.srt");
    }
}

TEST_F(FileEdits, a_source_that_changes_while_the_tool_reads_it_is_refused) {
    const fs::path heat = source();
    const fs::path tools = m_dir / "tools";
    const auto grows = fake_tool(
        tools, "mkvmerge",
        std::string(find_output) + "printf 'more' >> '" + heat.string() + "'\nprintf 'x' > \"$out\"\nexit 0\n");
    const auto outcome = apply_with_tool(remux_edit(heat), grows);
    EXPECT_EQ(outcome.message, std::string(changed_while_reading_text));
    EXPECT_EQ(test::read_file(heat), m_original + "more");
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "tools"}));
}

// ---- Flushes ----
// Every road is run by this test binary again under strace, which records
// the flushes, renames, links and deletions of the run and the ends of the
// tools it ran; each road starts with a marker (an access() of
// "/qb-flush-road/<name>").

constexpr std::string_view road_marker = "/qb-flush-road/";

void mark_road(const std::string& name) { (void)::access((std::string(road_marker) + name).c_str(), F_OK); }

TEST_F(FileEdits, roads_of_the_flush_trace) {
    if (std::getenv("QB_FLUSH_ROADS") == nullptr) GTEST_SKIP() << "only run under the flush trace below";
    const fs::path other = fs::path(std::getenv("QB_FLUSH_ROADS"));
    const auto apply = [&](const std::string& name, EditRequest request) {
        mark_road(name);
        const auto outcome = plan_and_apply(request);
        ASSERT_TRUE(outcome.written()) << name << ": " << outcome.message;
    };
    // Every source is made before the first road.
    std::vector<fs::path> sources;
    for (int i = 0; i < 7; ++i) {
        sources.push_back(copy_fixture(test::ffmpeg_tagged_mkv(), m_dir / std::to_string(i), "Heat.mkv"));
    }
    const fs::path mp4 = copy_fixture(test::mov_text_first_mp4(), m_dir / "mp4", "Clip.mp4");
    apply("header edit in place", header_edit(sources[0]));
    auto request = header_edit(sources[1]);
    rename_to(request, "Heat (1995).mkv");
    apply("header edit to a new name", request);
    request = header_edit(sources[2]);
    request.keep_original = KeepOriginal::Yes;
    apply("header edit of a copy", request);
    apply("remux in place", remux_edit(sources[3]));
    request = remux_edit(sources[4]);
    rename_to(request, "Heat (1995).mkv");
    apply("remux to a new name", request);
    request = remux_edit(sources[5]);
    request.keep_original = KeepOriginal::Yes;
    apply("remux keeping the original", request);
    request = remux_edit(sources[6]);
    request.output_folder = (other / "Library").string();
    apply("remux into a library on another file system", request);
    apply("MP4 stream copy", {.path = mp4.string()});

    const fs::path srt = m_dir / "Heat.en.srt";
    test::write_file(srt, test::srt_text(test::sample_cues()));
    mark_road("side file copied to another file system");
    ASSERT_TRUE(copy_without_replacing(srt, other / "Copied.en.srt"));
    mark_road("side file moved to another file system");
    ASSERT_TRUE(move_without_replacing(srt, other / "Moved.en.srt"));

    mark_road("store rewritten");
    ASSERT_TRUE(support::replace_file_atomically(m_dir / "settings.json", "{}"));
    mark_road("encode published");
    auto target = EncodeTarget::open(m_dir / "Encoded.mkv");
    ASSERT_TRUE(target);
    ASSERT_EQ(::write(target->inherited_fds().front(), "encoded", 7), 7);
    ASSERT_TRUE(target->publish(m_dir / "Encoded.mkv", DuplicateNameStyle::None, m_dir / "settings.json"));
}

// One line of the trace that matters here.
struct TraceEvent {
    enum Kind { Road, Flush, Rename, Unlink, ToolEnded, OpenedForWriting } kind;
    std::string path{};    // the road's name; the flushed file; the renamed or deleted file
    std::string target{};  // where a rename or link put it
    int fd = -1;           // the flushed descriptor
};

// The quoted texts of a strace line, unescaped only as far as these test
// names need.
std::vector<std::string> quoted(std::string_view line) {
    std::vector<std::string> texts;
    for (std::size_t at = line.find('"'); at != std::string_view::npos;) {
        const std::size_t end = line.find('"', at + 1);
        if (end == std::string_view::npos) break;
        texts.emplace_back(line.substr(at + 1, end - at - 1));
        at = line.find('"', end + 1);
    }
    return texts;
}

// The trace's lines as one per call: each line's process id taken off, a
// call another thread interrupted ("… <unfinished ...>", later "<... call
// resumed>…") joined again, and the mark of a delayed one dropped.
std::vector<std::string> whole_calls(const std::string& text) {
    std::vector<std::string> calls;
    std::map<std::string, std::string> unfinished;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::string pid;
        if (const std::size_t space = line.find(' ');
            space != std::string::npos && space > 0 &&
            std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(space), ::isdigit)) {
            pid = line.substr(0, space);
            line = line.substr(line.find_first_not_of(' ', space));
        }
        constexpr std::string_view cut = " <unfinished ...>";
        if (line.ends_with(cut)) {
            unfinished[pid] = line.substr(0, line.size() - cut.size());
            continue;
        }
        if (line.starts_with("<... ")) {
            const std::size_t resumed = line.find("resumed>");
            if (resumed == std::string::npos || !unfinished.contains(pid)) continue;
            line = unfinished[pid] + line.substr(resumed + 8);
            unfinished.erase(pid);
        }
        // The mark of a call the trace held back.
        constexpr std::string_view delayed = " (DELAYED)";
        if (line.ends_with(delayed)) line.resize(line.size() - delayed.size());
        calls.push_back(std::move(line));
    }
    return calls;
}

std::vector<TraceEvent> read_trace(const std::string& text) {
    std::vector<TraceEvent> events;
    for (const std::string& call : whole_calls(text)) {
        const std::string_view line = call;
        if (line.starts_with("access(")) {
            const auto paths = quoted(line);
            if (!paths.empty() && paths[0].starts_with(road_marker)) {
                events.push_back({.kind = TraceEvent::Kind::Road, .path = paths[0].substr(road_marker.size())});
            }
            continue;
        }
        if (line.starts_with("wait4(") && !line.ends_with("= 0") && line.find("= -1") == std::string_view::npos) {
            events.push_back({.kind = TraceEvent::Kind::ToolEnded});
            continue;
        }
        // A file opened for writing (a tool's open of the file it edits).
        if (line.starts_with("openat(") && line.find(" = -1") == std::string_view::npos &&
            (line.find("O_RDWR") != std::string_view::npos || line.find("O_WRONLY") != std::string_view::npos)) {
            const auto paths = quoted(line);
            if (!paths.empty()) events.push_back({.kind = TraceEvent::OpenedForWriting, .path = paths[0]});
            continue;
        }
        if (!line.ends_with("= 0")) continue;
        if (line.starts_with("fsync(") || line.starts_with("fdatasync(")) {
            const std::size_t open = line.find('(');
            const std::size_t angle = line.find('<', open);
            // "fsync(3</folder/file>) = 0", or "…/#123>(deleted)) = 0" for a file without a name.
            const std::size_t close = line.rfind('>');
            if (angle == std::string_view::npos || close == std::string_view::npos) continue;
            events.push_back({.kind = TraceEvent::Kind::Flush,
                              .path = std::string(line.substr(angle + 1, close - angle - 1)),
                              .fd = std::stoi(std::string(line.substr(open + 1, angle - open - 1)))});
        } else if (line.starts_with("rename") || line.starts_with("link")) {
            const auto paths = quoted(line);
            if (paths.size() == 2)
                events.push_back({.kind = TraceEvent::Kind::Rename, .path = paths[0], .target = paths[1]});
        } else if (line.starts_with("unlink")) {
            const auto paths = quoted(line);
            if (!paths.empty()) events.push_back({.kind = TraceEvent::Kind::Unlink, .path = paths[0]});
        }
    }
    return events;
}

std::string canonical_text(const fs::path& path) {
    std::error_code ignored;
    return fs::weakly_canonical(path, ignored).string();
}

// Whether the written file `from` of a rename or link was flushed before it,
// and after the last tool of the road ended.
bool flushed_before(const std::vector<TraceEvent>& events, std::size_t rename) {
    const std::string& from = events[rename].path;
    constexpr std::string_view by_fd = "/proc/self/fd/";
    for (std::size_t i = rename;
         i-- > 0 && events[i].kind != TraceEvent::Kind::Road && events[i].kind != TraceEvent::Kind::ToolEnded;) {
        if (events[i].kind != TraceEvent::Kind::Flush) continue;
        if (from.starts_with(by_fd) ? std::to_string(events[i].fd) == from.substr(by_fd.size())
                                    : canonical_text(events[i].path) == canonical_text(from)) {
            return true;
        }
    }
    return false;
}

TEST_F(FileEdits, every_road_flushes_the_new_file_and_its_folder_before_it_replaces_anything) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    const fs::path other = "/dev/shm/qb-flush-" + std::to_string(::getpid());
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{other};
    fs::create_directories(other);
    // The sources are made here, so that the traced run only copies them.
    (void)test::ffmpeg_tagged_mkv();
    (void)test::mov_text_first_mp4();
    const fs::path log = m_dir / "trace";
    const auto run = tools::run_tool_output(
        {.program = strace,
         // Each fsync takes a tenth of a second more, as on a slow disk: a
         // tool that was not held back would open its file before the
         // record it must wait for is flushed.
         .args = {"-f", "-y", "-qq", "-o", log.string(), "-e",
                  "trace=access,fsync,fdatasync,rename,renameat,renameat2,link,linkat,unlink,unlinkat,wait4,openat",
                  "-e", "inject=fsync:delay_enter=100000", fs::read_symlink("/proc/self/exe").string(),
                  "--gtest_filter=FileEdits.roads_of_the_flush_trace"},
         // One shard of all, whatever shard this run is: the traced run has one test.
         .env = {{"QB_FLUSH_ROADS", other.string()}, {"GTEST_TOTAL_SHARDS", "1"}, {"GTEST_SHARD_INDEX", "0"}}});
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0u) << run->stdout_bytes << run->stderr_bytes;
    const auto events = read_trace(test::read_file(log));

    std::vector<std::string> roads;
    std::string road;
    // Renames whose folder has not been flushed since.
    std::vector<std::size_t> unflushed;
    std::size_t renames = 0;
    // The road that edits the file where it is replaces nothing: its undo
    // record, and then the record's folder, are flushed before its tool
    // opens the file for writing (the tool starts at once, held back from
    // writing meanwhile).
    const std::string edited_where_it_is = "header edit in place";
    bool record_flushed = false;
    bool record_folder_flushed = false;
    bool tool_ended = false;
    bool opened_for_writing = false;
    bool record_saved_before_tool = false;
    const auto end_road = [&] {
        if (road.empty()) return;
        if (road == edited_where_it_is) {
            EXPECT_TRUE(record_saved_before_tool)
                << road << ": its undo record and the record's folder were not flushed before the tool opened the file "
                << "for writing";
        } else {
            EXPECT_GT(renames, 0u) << road << ": nothing was renamed or linked";
        }
        EXPECT_TRUE(unflushed.empty()) << road << ": the folder of " << events[unflushed.front()].target
                                       << " was not flushed";
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& event = events[i];
        switch (event.kind) {
        case TraceEvent::Kind::Road:
            end_road();
            road = event.path;
            roads.push_back(road);
            unflushed.clear();
            renames = 0;
            record_flushed = record_folder_flushed = tool_ended = opened_for_writing = record_saved_before_tool = false;
            break;
        case TraceEvent::Kind::Rename:
            if (road.empty()) break;
            ++renames;
            EXPECT_TRUE(flushed_before(events, i))
                << road << ": " << event.path << " was not flushed before it became " << event.target;
            unflushed.push_back(i);
            break;
        case TraceEvent::Kind::Flush: {
            std::erase_if(unflushed, [&](std::size_t r) {
                return canonical_text(fs::path(events[r].target).parent_path()) == canonical_text(event.path);
            });
            const fs::path flushed(event.path);
            if (!tool_ended && flushed.extension() == ".undo" && flushed.parent_path().filename() == "header_edits") {
                record_flushed = true;
            } else if (!tool_ended && record_flushed && flushed.filename() == "header_edits") {
                record_folder_flushed = true;
            }
            break;
        }
        case TraceEvent::ToolEnded: tool_ended = true; break;
        case TraceEvent::OpenedForWriting:
            if (road == edited_where_it_is && !opened_for_writing && fs::path(event.path).filename() == "Heat.mkv") {
                opened_for_writing = true;
                record_saved_before_tool = record_folder_flushed;
            }
            break;
        case TraceEvent::Kind::Unlink:
            if (!road.empty()) {
                EXPECT_TRUE(unflushed.empty())
                    << road << ": " << event.path << " deleted before the new name was flushed";
            }
            break;
        }
    }
    end_road();
    EXPECT_EQ(roads.size(), 12u) << "every road ran";
}

}  // namespace
}  // namespace qb::edits
