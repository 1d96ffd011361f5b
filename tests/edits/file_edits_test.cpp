// Writing one file's edits with the real tools: where the result ends up for
// every kind of plan, and what is left on disk when something goes wrong.
// After every fault the source must be whole, byte for byte, and no file of
// ours may be left behind.

#include "core/edits/file_edits.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/edits/apply_plan.h"
#include "core/edits/safe_move.h"
#include "tests/edits/edit_real_tools.h"
#include "tests/edits/edit_tracks.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;
using namespace tool_checks;
using namespace test_tracks;
using Names = std::vector<std::string>;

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
    fs::path source(const std::string& name = "Heat.mkv") {
        const fs::path path = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), name);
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
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.message, "applied");
    EXPECT_EQ(outcome.final_path, heat.string());
    EXPECT_EQ(first_audio_name(heat), "Edited");

    rename_to(request, "Heat (1995).mkv");
    outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Heat (1995).mkv").string());
    EXPECT_EQ(folder_names(m_dir.path()), Names{"Heat (1995).mkv"});
}

TEST_F(FileEdits, a_rename_onto_a_taken_name_is_refused_or_numbered_by_the_style) {
    const fs::path heat = source();
    test::write_file(m_dir / "Taken.mkv", "mine");
    auto request = header_edit(heat);
    rename_to(request, "Taken.mkv");
    auto outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "a file already exists at the target name: Taken.mkv");
    EXPECT_EQ(outcome.final_path, std::nullopt);
    EXPECT_EQ(first_audio_name(heat), "Edited") << "the edited source keeps its name";
    EXPECT_EQ(test::read_file(m_dir / "Taken.mkv"), "mine");

    request.duplicate_style = DuplicateNameStyle::Dashed;
    outcome = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Taken - 2.mkv").string());
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Taken - 2.mkv", "Taken.mkv"}));
}

TEST_F(FileEdits, keeping_the_original_edits_a_copy_beside_it_or_in_another_folder) {
    const fs::path heat = source();
    auto request = header_edit(heat);
    request.keep_original = KeepOriginal::Yes;
    auto outcome = plan_and_apply(request, ApplyKind::HeaderEditCopy);
    ASSERT_TRUE(outcome.ok) << outcome.message;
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
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Library" / "Heat (1995)" / "Heat (1995).mkv").string());
    outcome = plan_and_apply(request, ApplyKind::HeaderEditCopy);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Library" / "Heat (1995)" / "Heat (1995) - 2.mkv").string());
    expect_untouched(heat);
    EXPECT_EQ(folder_names(m_dir / "Library" / "Heat (1995)"), (Names{"Heat (1995) - 2.mkv", "Heat (1995).mkv"}));
}

TEST_F(FileEdits, a_remux_replaces_the_source_or_keeps_it_beside_the_new_file) {
    const fs::path heat = source();
    auto request = remux_edit(heat);
    request.keep_original = KeepOriginal::Yes;
    auto outcome = plan_and_apply(request, ApplyKind::Remux);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.final_path, (m_dir / "Heat - edited.mkv").string());
    EXPECT_EQ(audio_count(m_dir / "Heat - edited.mkv"), 2u);
    expect_untouched(heat);

    request.keep_original = KeepOriginal::No;
    outcome = plan_and_apply(request, ApplyKind::Remux);
    ASSERT_TRUE(outcome.ok) << outcome.message;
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
    ASSERT_TRUE(outcome.ok) << outcome.message;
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
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(test::read_file(m_dir / "Heat.quillbarrow.mkv"), "the user's own file");
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "Heat.quillbarrow.mkv"}));
}

TEST_F(FileEdits, a_missing_source_fails_at_the_first_step_that_needs_it) {
    for (auto kind : {ApplyKind::HeaderEditInPlace, ApplyKind::Remux}) {
        auto request = kind == ApplyKind::Remux ? remux_edit(m_dir / "Gone.mkv") : header_edit(m_dir / "Gone.mkv");
        const auto outcome = plan_and_apply(request, kind);
        EXPECT_FALSE(outcome.ok);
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
        EXPECT_FALSE(outcome.ok);
        expect_untouched(heat);
        EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "tools"}));
    }

    // A header edit of a copy: the copy goes again.
    auto request = header_edit(heat);
    request.keep_original = KeepOriginal::Yes;
    const std::string edit_then_die = "printf 'garbage' >> \"$1\"\nkill -9 $$\n";
    const auto outcome = apply_with_tool(request, fake_tool(tools, "mkvpropedit", edit_then_die));
    EXPECT_FALSE(outcome.ok);
    expect_untouched(heat);
    EXPECT_EQ(folder_names(m_dir.path()), (Names{"Heat.mkv", "tools"}));

    // An MP4 stream copy that would replace its source.
    const fs::path mp4 = copy_fixture(test::mov_text_first_mp4(), m_dir / "mp4", "Clip.mp4");
    const std::string mp4_before = test::read_file(mp4);
    const auto mp4_outcome = apply_with_tool(
        {.path = mp4.string()},
        fake_tool(tools, "ffmpeg",
                  std::string(find_output) + "head -c 5000 '" + mp4.string() + "' > \"$out\"\nkill -9 $$\n"));
    EXPECT_FALSE(mp4_outcome.ok);
    EXPECT_EQ(test::read_file(mp4), mp4_before);
    EXPECT_EQ(folder_names(m_dir / "mp4"), Names{"Clip.mp4"});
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
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.message.empty());
        expect_untouched(heat);
        EXPECT_EQ(folder_names(m_dir / "disk"), Names{"Heat.mkv"}) << outcome.message;
    }
    // Replacing the source needs room for both until the rename.
    const auto outcome = plan_and_apply(retime_edit(heat), ApplyKind::Remux);
    EXPECT_FALSE(outcome.ok);
    expect_untouched(heat);
    EXPECT_EQ(folder_names(m_dir / "disk"), Names{"Heat.mkv"});

    // A move onto the full disk from another one.
    const fs::path other = source("Other.mkv");
    auto request = header_edit(other);
    request.output_folder = (m_dir / "disk").string();
    const auto moved = plan_and_apply(request, ApplyKind::HeaderEditInPlace);
    EXPECT_FALSE(moved.ok);
    EXPECT_TRUE(fs::exists(other));
    EXPECT_EQ(folder_names(m_dir / "disk"), Names{"Heat.mkv"});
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
    for (auto request : {remux_edit(heat), header_edit(heat)}) {
        request.output_folder = (m_dir / "locked").string();
        request.keep_original = KeepOriginal::Yes;
        const auto outcome = plan_and_apply(request);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.message.empty());
        expect_untouched(heat);
        EXPECT_TRUE(fs::is_empty(m_dir / "locked"));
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
    ASSERT_TRUE(outcome.ok) << outcome.message;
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

}  // namespace
}  // namespace qb::edits
