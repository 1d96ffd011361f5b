// The in-place header edit and its undo record, tried as a user's machine
// treats them, through the real executable's bridge and the real
// mkvpropedit: the application killed once the tool has written the edit,
// then the film changed by another program, or unreachable for one start;
// a full disk and a folder flush that fails during a write; and the smaller
// doors of the same rooms (an output far larger than planned, a huge undo
// record, a records folder that is a symbolic link, a temporary output
// recorded without a birth time, frames that are no calls).

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/edits/header_undo.h"
#include "core/edits/reserved_outputs.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/edits/matroska_surgery.h"
#include "tests/fixtures/app_process.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"
#include "tests/shell/write_trials.h"

namespace qb::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

// ffmpeg-muxed, with two audio tracks and room for little in its headers.
fs::path interrupted_film() {
    // clang-format off
    return test::ffmpeg_fixture(
        "interrupted-film.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=4",
         "-f", "lavfi", "-i", "sine=frequency=660:duration=4",
         "-map", "0:v", "-map", "1:a", "-map", "2:a",
         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
         "-c:a", "aac", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=fre"});
    // clang-format on
}

// The films the faults are tried on: the ffmpeg film above; the same with
// attachments, as mkvmerge writes them (the undo record does not save
// them); and the same with no SeekHead and a Void among its clusters, whose
// layout takes the copy road.
struct Film {
    const char* name;
    fs::path path;
    // Edited where it is, behind an undo record; else on a copy.
    bool in_place = true;
    // Picks the reason a test expects when the film's own attachments change what the application
    // notices first.
    bool attachments = false;
};

// The folder is handed on for the third film alone, so it has to last as long as the returned list
// is in use.
std::vector<Film> films(const fs::path& folder) {
    // The cover is 300 KiB of noise, not a picture, though it is attached as one; the trials need
    // an attachment, not its content.
    const fs::path cover = test::text_fixture("interrupted-cover.bin", edits::matroska_surgery::noise(300 * 1024, 7));
    const fs::path attached = test::mkvmerge_fixture(
        "interrupted-film-attached.mkv",
        {"--attachment-mime-type", "image/jpeg", "--attach-file", cover.string(), interrupted_film().string()});
    // Clusters of one second split the four-second film into several, which leaves places between
    // them for a Void.
    const fs::path clustered = test::mkvmerge_fixture("interrupted-film-clustered.mkv",
                                                      {"--cluster-length", "1000ms", interrupted_film().string()});
    // The two flags after the path are in_place and attachments; the third film clears the first
    // and leaves the second at false.
    return {{"an ffmpeg film", interrupted_film()},
            {"a film with attachments", attached, true, true},
            {"a film whose layout takes the copy road",
             edits::matroska_surgery::with_void_among_clusters(clustered, folder, false), false}};
}

// Falls back to the bare name when the lookup found nothing; the tests that run the tool require
// it first.
fs::path mkvpropedit() { return tools::tool_paths().mkvpropedit.value_or("mkvpropedit"); }

// A failed ASSERT leaves only this function, so a caller that must not go on has to check for a
// fatal failure itself.
void run(const fs::path& program, const std::vector<std::string>& args) {
    const auto ran = tools::run_tool_output({.program = program, .args = args});
    ASSERT_TRUE(ran && ran->exit_code == 0) << program << " " << testing::PrintToString(args) << ": "
                                            << (ran ? ran->stdout_bytes + ran->stderr_bytes : ran.error());
}

// Where the application keeps its undo records when XDG_CONFIG_HOME is `config`.
fs::path records_folder(const fs::path& config) { return config / "QuillBarrow" / "header_edits"; }

// A missing folder gives an empty list, not an error, so the checks for no records also hold when
// the folder was never made. The names are sorted because a directory lists them in no fixed
// order.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it{folder, error}, end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An empty list is refused first, since all_of is true for one and a missing record would pass. A
// name ending in ".undo.kept" does not end in ".undo", so the suffix tells a pending record from
// one set aside.
bool all_end_with(const std::vector<std::string>& names, std::string_view suffix) {
    return !names.empty() && std::ranges::all_of(names, [&](const std::string& n) { return n.ends_with(suffix); });
}

// A folder whose mkvpropedit writes the edit for real, then notes it in
// `written` and waits: the application is killed there, before it has
// called the edit done.
std::vector<std::pair<std::string, std::string>> edit_then_wait(const fs::path& tools, const fs::path& written) {
    fs::create_directories(tools);
    // The script calls the real tool by the path this process found, and passes a failure on
    // without leaving the note. The note therefore means the edit is fully written. The sleep of
    // ten minutes outlasts the 120 seconds the test waits for it.
    test::write_script(tools / "mkvpropedit", quoted(mkvpropedit().string()) + " \"$@\" || exit $?\ntouch " +
                                                  quoted(written.string()) + "\nexec sleep 600\n");
    // PATH may be unset, and a string can't be built from null. The script's folder goes first, so
    // it is found ahead of the real tool.
    const char* path = std::getenv("PATH");
    return {{"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")}};
}

// The page's road to a header edit of `file`: scanned, its first audio
// track given a name too long for its place (the track headers go to the
// end of the file), written. The answer is not waited for.
void start_header_edit(test::BridgeClient& page, const fs::path& file) {
    // The later calls refer to the film by its path, so it has to be scanned before them.
    ASSERT_TRUE(page.call("scan_files", {{"paths", {file.string()}}}).ok);
    ASSERT_TRUE(page.wait_event("scan:done", 120s)) << "the scan did not finish";
    // Track 0 is the video, so 1 is the first audio track. The name is 223 characters long.
    const auto named = page.call("update_track_field", {{"path", file.string()},
                                                        {"trackIndex", 1},
                                                        {"field", "name"},
                                                        {"value", "Director's commentary, " + std::string(200, 'x')}});
    ASSERT_TRUE(named.ok) << named.err.value_or("");
    // The second audio track stays (the plan would drop it), so the only
    // change is in the headers.
    const auto kept = page.call("update_track_field",
                                {{"path", file.string()}, {"trackIndex", 2}, {"field", "action"}, {"value", false}});
    ASSERT_TRUE(kept.ok) << kept.err.value_or("");
    // Sent without waiting: the tool's script sleeps after its edit, so an answer would not come
    // before the kill.
    page.send_call("apply_files", {{"paths", {file.string()}}, {"keepOriginal", false}});
}

// The edit made through `app`'s bridge and the application killed once
// mkvpropedit wrote it: the file edited, its undo record left.
void edit_and_kill(test::ServedApp& app, const fs::path& file, const fs::path& written) {
    start_header_edit(*app.page, file);
    // The ASSERTs in start_header_edit end only that function; without this check the wait below
    // would run its full two minutes for an edit that never began.
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(written); }, 120s)) << "the tool never wrote the edit";
    // SIGKILL can't be caught, so the application gets no chance to undo the edit or to remove its
    // record.
    app.process->stop(SIGKILL);
}

// An answer that is no list is recorded as a failure here, because the empty list it then returns
// would satisfy a caller that expects no notices.
std::vector<std::string> startup_notices(test::BridgeClient& page) {
    const auto answer = page.call("get_startup_notices");
    if (!answer.ok || !answer.ok->is_array()) {
        ADD_FAILURE() << "get_startup_notices: " << answer.err.value_or("no list");
        return {};
    }
    return answer.ok->get<std::vector<std::string>>();
}

// ---- Changed by another program after the kill ----

TEST(InterruptedHeaderEdit, a_change_another_program_made_after_the_kill_stays_and_the_user_is_told) {
    QB_REQUIRE(tools::tool_paths().mkvpropedit && tools::tool_paths().mkvmerge, "MKVToolNix needed");
    test::TempDir work;
    const fs::path attachment = work / "cover.bin";
    std::string cover(200 * 1024, '\0');
    // Computed from the index, so that every run attaches the same 200 KiB of varied bytes.
    for (std::size_t i = 0; i < cover.size(); ++i) cover[i] = static_cast<char>((i * 2654435761u) >> 13);
    test::write_file(attachment, cover);
    // One change made by another program: what it does to the film, and the reason the application
    // should give for leaving the film alone.
    struct Later {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string reason;
        // Where the film holds attachments, if another.
        std::optional<std::string> reason_with_attachments{};
    };
    const std::vector<Later> laters = {
        {"a new title set with mkvpropedit",
         [](const fs::path& file) {
             // The length may still fit the edit here, so the title itself has to give the change
             // away.
             run(mkvpropedit(), {file.string(), "--edit", "info", "--set", "title=Mine"});
         },
         "(its title is not one the edit was to write)"},
        {"a 200 KB attachment added with mkvpropedit",
         [&](const fs::path& file) {
             // On a film that had no attachments the change shows as extra length. On one that had
             // some, it shows as changed attachments, hence the second reason.
             run(mkvpropedit(), {file.string(), "--add-attachment", attachment.string()});
         },
         "(it is longer than the edit could have made it)", "(its attachments changed, which the edit does not write)"},
        {"a megabyte appended by another program",
         [&](const fs::path& file) {
             const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             // Five times 204,800 bytes make 1,024,000, more than the interrupted edit could have
             // added.
             const std::string more = cover + cover + cover + cover + cover;
             ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
             ::close(fd);
         },
         "(it is longer than the edit could have made it)"},
    };
    // Three films and three changes make nine rounds, each with its own settings and media folder,
    // so that no record or notice carries over.
    for (const auto& film : films(work.path())) {
        for (const auto& later : laters) {
            SCOPED_TRACE(std::string(film.name) + ", then " + later.name);
            test::TempDir config;
            test::TempDir media;
            write_settings(config.path());
            const fs::path file = media / "Movie.2001.mkv";
            fs::copy_file(film.path, file);
            const fs::path written = media / "written";
            // The tool's script and its note lie in the media folder, so both appear in the
            // listing checked further down.
            auto app = test::ServedApp::start(config.path(), edit_then_wait(media / "tools", written));
            ASSERT_TRUE(app) << app.error();
            edit_and_kill(*app, file, written);
            // edit_and_kill can only leave itself on a failure, and without a killed edit the rest
            // would check nothing.
            if (HasFatalFailure()) return;
            // The film itself was edited behind its record; a copy of one
            // whose layout takes the copy road.
            EXPECT_EQ(all_end_with(names_in(records_folder(config.path())), ".undo"), film.in_place);

            later.change(file);
            // Read after the change: this, not the film before the edit, is what the next starts
            // must leave in place.
            const std::string changed = test::read_file(file);
            // Started without the changed PATH, so the waiting script plays no part from here on.
            auto next = test::ServedApp::start(config.path());
            ASSERT_TRUE(next) << next.error();
            // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both films when they
            // differ.
            EXPECT_TRUE(test::read_file(file) == changed) << "the later change was undone";
            const auto kept = names_in(records_folder(config.path()));
            if (film.in_place) {
                // The record is renamed rather than deleted, which takes it out of the pending
                // ones and still keeps the saved bytes.
                EXPECT_TRUE(all_end_with(kept, ".undo.kept")) << testing::PrintToString(kept);
                EXPECT_EQ(startup_notices(*next->page),
                          std::vector<std::string>{
                              "\u2026/Movie.2001.mkv was changed by another program after "
                              "QuillBarrow's edit was interrupted, so it was left as it is " +
                              (film.attachments ? later.reason_with_attachments.value_or(later.reason) : later.reason) +
                              "."});
            } else {
                // Nothing was written into it: nothing to tell, and the
                // copy the tool was editing is gone.
                EXPECT_TRUE(kept.empty()) << testing::PrintToString(kept);
                EXPECT_TRUE(startup_notices(*next->page).empty());
                EXPECT_EQ(names_in(media.path()), (std::vector<std::string>{"Movie.2001.mkv", "tools", "written"}));
            }
            next->process->stop(SIGTERM);
            // And never tried again.
            auto third = test::ServedApp::start(config.path());
            // The notice belongs to the start that found the change. This one must find nothing
            // pending, say nothing and leave the film alone.
            ASSERT_TRUE(third) << third.error();
            EXPECT_TRUE(startup_notices(*third->page).empty());
            EXPECT_TRUE(test::read_file(file) == changed);
            third->process->stop(SIGTERM);
        }
    }
}

// ---- Unreachable for one start ----

// Lets another user through the folders above `path` that are this
// process's own and shut to others (the test's own temporary folders).
void open_the_way(const fs::path& path) {
    // Goes up folder by folder and stops below the root; one shut folder anywhere on the way is
    // enough to block the other user.
    for (fs::path at = path; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        struct stat info {};
        // Execute permission for others is enough to pass through a folder, and doesn't let them
        // list it. Folders of other owners are left as they are.
        if (::stat(at.c_str(), &info) == 0 && info.st_uid == ::getuid() && (info.st_mode & S_IXOTH) == 0) {
            ::chmod(at.c_str(), (info.st_mode & 07777) | S_IXOTH);
        }
    }
}

// The folder is changed by itself first, because the iterator gives only what lies below it.
// lchown changes a symbolic link and not the file it points to. The user's number is used for the
// group as well.
void chown_all(const fs::path& folder, uid_t user) {
    ::chown(folder.c_str(), user, user);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) ::lchown(entry.path().c_str(), user, user);
}

// A loop-mounted ext4 file system of its own, for the test's life; none
// where this process may not make one.
class LoopDisk {
public:
    // Each step that fails gives null, and the half-made object cleans up after itself: it
    // unmounts only what was mounted.
    static std::unique_ptr<LoopDisk> mount(std::uint64_t bytes) {
        // make_unique can't reach the private constructor, so the object is made with new.
        auto disk = std::unique_ptr<LoopDisk>(new LoopDisk());
        const fs::path image = disk->m_dir / "disk.ext4";
        disk->m_mount = disk->m_dir / "mounted";
        fs::create_directories(disk->m_mount);
        {
            const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            // ftruncate sets the image's size without writing its bytes, so the file is sparse
            // until the file system uses it.
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) return nullptr;
            ::close(fd);
        }
        // The -F makes mkfs accept an ordinary file in place of a block device.
        const auto made =
            tools::run_tool_output({.program = "/usr/sbin/mkfs.ext4", .args = {"-q", "-F", image.string()}});
        if (!made || made->exit_code != 0) return nullptr;
        const auto mounted = tools::run_tool_output(
            {.program = "/usr/bin/mount", .args = {"-o", "loop", image.string(), disk->m_mount.string()}});
        if (!mounted || mounted->exit_code != 0) return nullptr;
        // Set only after the mount succeeded, since the destructor goes by it.
        disk->m_mounted = true;
        return disk;
    }
    // Runs before m_dir is destroyed, so the file system is detached before its mount point and
    // image are removed. The -l detaches it even while something still uses it.
    ~LoopDisk() {
        if (m_mounted) (void)tools::run_tool_output({.program = "/usr/bin/umount", .args = {"-l", m_mount.string()}});
    }
    const fs::path& path() const { return m_mount; }
    // Changes the mounted file system in place, so the film keeps its path and its content; false
    // when mount refuses.
    bool remount(bool read_only) const {
        const auto done = tools::run_tool_output(
            {.program = "/usr/bin/mount",
             .args = {"-o", std::string("remount,") + (read_only ? "ro" : "rw"), m_mount.string()}});
        return done && done->exit_code == 0;
    }

private:
    LoopDisk() = default;
    test::TempDir m_dir;
    fs::path m_mount;
    bool m_mounted = false;
};

// Each way goes through three starts. The first is killed after the edit, the second can't write
// the film and must keep the record and say why, and the third can and must put every byte back.
TEST(InterruptedHeaderEdit, a_film_unreachable_for_one_start_is_put_back_at_the_next) {
    QB_REQUIRE(tools::tool_paths().mkvpropedit && tools::tool_paths().mkvmerge, "MKVToolNix needed");
    // The same number is written out in the setpriv arguments below; the two must agree.
    constexpr uid_t nobody = 65534;
    struct Way {
        const char* name;
        // Makes the film unreachable (true) or reachable again (false);
        // false when that can't be done here.
        std::function<bool(const fs::path& film, bool)> shut;
        // Root may write a file whatever its mode, so a read-only file hinders the application
        // only when it runs as another user.
        bool as_nobody = false;
        std::string why;
    };
    // Null where nothing can be mounted. It is declared before the ways because one of them refers
    // to it.
    std::unique_ptr<LoopDisk> disk = LoopDisk::mount(64 << 20);
    std::vector<Way> ways = {
        {"a read-only file, for an ordinary user",
         [](const fs::path& file, bool shut) { return ::chmod(file.c_str(), shut ? 0444 : 0644) == 0; }, true,
         "it is read-only to QuillBarrow (Permission denied (os error 13))"},
    };
    if (disk) {
        ways.push_back({"an ext4 file system remounted read-only",
                        [&disk](const fs::path&, bool shut) { return disk->remount(shut); }, false,
                        "the disk that holds it is read-only (Read-only file system (os error 30))"});
    } else {
        std::cerr << "no loop device can be mounted here: the read-only remount is not tried\n";
    }
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        test::TempDir config;
        test::TempDir place;
        // Only the film goes on the loop disk. The tool's script, its note and the settings stay
        // outside it, so the remount shuts nothing but the film away.
        const fs::path media = way.as_nobody || !disk ? place.path() : disk->path() / "films";
        fs::create_directories(media);
        write_settings(config.path());
        const fs::path file = media / "Movie.2001.mkv";
        fs::copy_file(interrupted_film(), file);
        const std::string original = test::read_file(file);
        const fs::path written = place / "written";
        auto env = edit_then_wait(place / "tools", written);
        std::vector<std::string> under;
        if (way.as_nobody) {
            // A temporary folder and a home the other user can write, in place of those inherited
            // from the user running the tests.
            const fs::path temp = place / "tmp";
            fs::create_directories(temp);
            env.emplace_back("TMPDIR", temp.string());
            env.emplace_back("HOME", place.path().string());
            // Comes after the film, the settings and the script are in place, so that all of them
            // change hands. Files made later by the application belong to that user anyway.
            chown_all(config.path(), nobody);
            chown_all(place.path(), nobody);
            open_the_way(place.path());
            open_the_way(config.path());
            // Put before the application's own command: setpriv switches user and group, drops the
            // other groups and then runs it.
            under = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
        }
        auto app = test::ServedApp::start(config.path(), env, under);
        ASSERT_TRUE(app) << app.error();
        edit_and_kill(*app, file, written);
        if (HasFatalFailure()) return;
        const std::string edited = test::read_file(file);
        // If the edit had changed nothing, putting it back could not be told from doing nothing.
        ASSERT_FALSE(edited == original) << "the tool wrote nothing";

        // Shut only after the kill, since the edit itself needs to write the film.
        ASSERT_TRUE(way.shut(file, true));
        auto refused = test::ServedApp::start(config.path(), {}, under);
        ASSERT_TRUE(refused) << refused.error();
        EXPECT_EQ(startup_notices(*refused->page),
                  std::vector<std::string>{"QuillBarrow could not put \u2026/Movie.2001.mkv back as it was before its "
                                           "edit was interrupted yet: " +
                                           way.why + ". It will try again the next time it starts."});
        refused->process->stop(SIGTERM);
        EXPECT_TRUE(test::read_file(file) == edited);
        // Still ".undo", not ".undo.kept": the record stays pending, and that is what the next
        // start works from.
        EXPECT_TRUE(all_end_with(names_in(records_folder(config.path())), ".undo"))
            << testing::PrintToString(names_in(records_folder(config.path())));

        ASSERT_TRUE(way.shut(file, false));
        auto again = test::ServedApp::start(config.path(), {}, under);
        ASSERT_TRUE(again) << again.error();
        EXPECT_TRUE(startup_notices(*again->page).empty());
        again->process->stop(SIGTERM);
        // The whole film is compared, so a length left over from the edit would show as well as a
        // changed byte.
        EXPECT_TRUE(test::read_file(file) == original) << "the second start did not put it back";
        // A record that has done its work must go, or a later start would act on it again.
        EXPECT_TRUE(names_in(records_folder(config.path())).empty())
            << testing::PrintToString(names_in(records_folder(config.path())));
    }
}

// ---- A full disk, a folder flush that fails ----

void fill(const fs::path& folder) {
    // Filled in two rounds: blocks of 4096 bytes until one doesn't fit, then single bytes for the
    // rest. Afterwards even a small write has no room.
    FILE* filler = std::fopen((folder / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    const std::string block(4096, 'x');
    // Flushed after each block; otherwise the C library's buffer would accept data the disk has
    // already refused.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() && std::fflush(filler) == 0) {
    }
    std::fclose(filler);
    FILE* last = std::fopen((folder / "filler-bytes").c_str(), "wb");
    // On a disk this full the second file may not open at all, and then there is nothing left to
    // do.
    if (last != nullptr) {
        while (std::fputc('x', last) != EOF && std::fflush(last) == 0) {
        }
        std::fclose(last);
    }
}

// The results of "apply:file-result" until "apply:done".
std::vector<json> apply_results(test::BridgeClient& page) {
    std::vector<json> results;
    // Limits the whole wait. If "apply:done" hasn't come by then, the results so far are returned
    // and the callers' check of their number shows what is missing.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto frame = page.next_frame(10s);
        // Ten seconds without a frame are no failure by themselves, as an edit may take longer
        // than that.
        if (!frame) continue;
        const json message = frame->json();
        // Answers to calls travel on the same connection but have no "event", so they are passed
        // over.
        if (!message.is_object() || !message.contains("event")) continue;
        if (message["event"] == "apply:file-result") results.push_back(message["payload"]);
        if (message["event"] == "apply:done") break;
    }
    return results;
}

TEST(InterruptedHeaderEdit, a_full_disk_during_the_edit_says_the_file_is_as_it_was) {
    QB_REQUIRE(tools::tool_paths().mkvpropedit && tools::tool_paths().mkvmerge, "MKVToolNix needed");
    test::TempDir work;
    for (const auto& film : films(work.path())) {
        SCOPED_TRACE(film.name);
        // Twice the film and a megabyte, so a film of 3 MiB gets a disk of 7 MiB: room for the
        // film and the start, with the rest taken up by fill().
        auto disk = SmallDisk::mount(fs::file_size(film.path) * 2 + (1 << 20));
        if (!disk) GTEST_SKIP() << "no tmpfs can be mounted here (mount needs root or CAP_SYS_ADMIN)";
        test::TempDir config;
        write_settings(config.path());
        const fs::path file = disk->path() / "Movie.2001.mkv";
        fs::copy_file(film.path, file);
        const std::string original = test::read_file(file);
        auto app = test::ServedApp::start(config.path());
        ASSERT_TRUE(app) << app.error();
        ASSERT_TRUE(app->page->call("scan_files", {{"paths", {file.string()}}}).ok);
        ASSERT_TRUE(app->page->wait_event("scan:done", 120s));
        // 16,000 characters, where the other tests make do with about 200.
        ASSERT_TRUE(
            app->page
                ->call(
                    "update_track_field",
                    {{"path", file.string()}, {"trackIndex", 1}, {"field", "name"}, {"value", std::string(16000, 'n')}})
                .ok);
        ASSERT_TRUE(app->page
                        ->call("update_track_field",
                               {{"path", file.string()}, {"trackIndex", 2}, {"field", "action"}, {"value", false}})
                        .ok);
        // A name longer than all the room in the film's headers: the track
        // headers go to the end, which the full disk refuses.
        fill(disk->path());
        // The disk is filled before this and after the scan and the changes, so the lack of space
        // meets the edit and not an earlier step.
        app->page->send_call("apply_files", {{"paths", {file.string()}}, {"keepOriginal", false}});
        const auto results = apply_results(*app->page);
        ASSERT_EQ(results.size(), 1u);
        // The default is true, so a result without an "ok" field fails the check instead of
        // passing as a refusal.
        EXPECT_FALSE(results[0].value("ok", true));
        const std::string error = results[0].value("error", "");
        // A film edited where it is gets the application's own wording. One edited on a copy fails
        // earlier, while the copy is made, with the system's message.
        if (film.in_place) {
            EXPECT_EQ(error,
                      "There isn't room left on the disk that holds it for the new headers \u2014 the file is as it "
                      "was before the edit. Free some space there and try again.");
        } else {
            // No room for the copy it would be edited on.
            EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        }
        // The user must not be told the film was modified when its bytes are unchanged, which the
        // next check confirms.
        EXPECT_EQ(error.find("has been modified"), std::string::npos);
        EXPECT_TRUE(test::read_file(file) == original);
        EXPECT_TRUE(names_in(records_folder(config.path())).empty());
        // Just the film and the two files from fill(): no part of a copy may be left taking up the
        // disk.
        EXPECT_EQ(names_in(disk->path()), (std::vector<std::string>{"Movie.2001.mkv", "filler", "filler-bytes"}));
        app->process->stop(SIGTERM);
    }
}

TEST(FolderFlush, a_flush_that_fails_before_the_source_goes_keeps_it_and_says_why) {
    QB_REQUIRE(tools::tool_paths().mkvpropedit && tools::tool_paths().mkvmerge, "MKVToolNix needed");
    const fs::path strace = "/usr/bin/strace";
    // The failing flush is produced by strace, so there is no trial without it.
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    test::TempDir config;
    test::TempDir media;
    write_settings(config.path());
    // One way of writing a film: a remux or a header edit, under a new name or its old one, and
    // the words the error must contain.
    struct Road {
        const char* stem;
        bool drop_track;  // a remux; else a header edit
        bool new_name;
        std::string says;
    };
    const std::string unconfirmed = "The disk didn't confirm that the changes to the folder ";
    const std::vector<Road> roads = {
        {"remux-moved", true, true, "so the original was kept as it was."},
        {"remux-in-place", true, false, "so the original was kept as it was"},
        {"header-moved", false, true, "the file is as it was before the edit."},
    };
    // Kept in the order of the roads: paths[i], roads[i] and later results[i] belong together.
    std::vector<std::string> paths;
    for (const auto& road : roads) {
        const fs::path file = media / (std::string(road.stem) + ".mkv");
        fs::copy_file(interrupted_film(), file);
        paths.push_back(file.string());
    }
    // Every flush of the media folder fails, as on a failing disk; the
    // files' own flushes go through.
    auto app = test::ServedApp::start(config.path(), {},
                                      {strace.string(), "-f", "-qq", "-o", "/dev/null", "-P", media.path().string(),
                                       "-e", "trace=fsync,fdatasync", "-e", "inject=fsync,fdatasync:error=EIO"});
    // The application runs as a child of strace, so the process held by app is strace. Its -P
    // limits the failures to calls on the media folder, and EIO is the error they return.
    ASSERT_TRUE(app) << app.error();
    // strace outlives a signal of its own, and its end would leave the
    // application running: the application itself is stopped, however the
    // test ends.
    const pid_t tracer = app->process->pid();
    struct StopTraced {
        pid_t tracer;
        ~StopTraced() {
            // The kernel lists the child processes of a thread here, as numbers with spaces
            // between them.
            const std::string children =
                test::read_file("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
            // stol stops at the first space and so takes the first child, the application. The
            // list is empty when the application has already ended.
            if (!children.empty()) ::kill(static_cast<pid_t>(std::stol(children)), SIGTERM);
        }
    };
    // An optional, so that the signal can be sent before the wait at the end. Declared after app,
    // it is also destroyed before it when a check leaves the test early.
    std::optional<StopTraced> stop_traced;
    // Built in place, because the destructor of a temporary would send the signal straight away.
    stop_traced.emplace(tracer);
    auto& page = *app->page;
    ASSERT_TRUE(page.call("scan_files", {{"paths", paths}}).ok);
    ASSERT_TRUE(page.wait_event("scan:done", 120s));
    for (std::size_t i = 0; i < roads.size(); ++i) {
        const auto& road = roads[i];
        // Dropping a track needs a remux. Keeping it and naming another one changes the headers
        // alone.
        if (road.drop_track) {
            ASSERT_TRUE(page.call("update_track_field",
                                  {{"path", paths[i]}, {"trackIndex", 2}, {"field", "action"}, {"value", true}})
                            .ok);
        } else {
            ASSERT_TRUE(page.call("update_track_field",
                                  {{"path", paths[i]}, {"trackIndex", 2}, {"field", "action"}, {"value", false}})
                            .ok);
            ASSERT_TRUE(page.call("update_track_field",
                                  {{"path", paths[i]}, {"trackIndex", 1}, {"field", "name"}, {"value", "Edited"}})
                            .ok);
        }
        // The new name is sent in every case; applyRename decides whether it is used.
        const auto renamed = page.call("update_rename", {{"path", paths[i]},
                                                         {"newFilename", std::string(road.stem) + " renamed.mkv"},
                                                         {"applyRename", road.new_name}});
        ASSERT_TRUE(renamed.ok) << renamed.err.value_or("");
    }
    page.send_call("apply_files", {{"paths", paths}, {"keepOriginal", false}});
    const auto results = apply_results(page);
    // Fatal, because the loop below reads one result for each road.
    ASSERT_EQ(results.size(), roads.size());
    const std::string original = test::read_file(interrupted_film());
    for (std::size_t i = 0; i < roads.size(); ++i) {
        SCOPED_TRACE(roads[i].stem);
        EXPECT_FALSE(results[i].value("ok", true));
        const std::string error = results[i].value("error", "");
        EXPECT_TRUE(error.starts_with(unconfirmed)) << error;
        // The system's own error is passed on in the message; 5 is the number of the EIO that
        // strace returns.
        EXPECT_NE(error.find("(Input/output error (os error 5))"), std::string::npos) << error;
        EXPECT_NE(error.find(roads[i].says), std::string::npos) << error;
        EXPECT_TRUE(test::read_file(paths[i]) == original) << "the source is not whole";
    }
    // Nothing else is left in the folder: no copy, no temporary file.
    std::vector<std::string> expected;
    // The old names, even where a new one was asked for: a refused write must not leave the
    // renamed file behind.
    for (const auto& road : roads) expected.push_back(std::string(road.stem) + ".mkv");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(media.path()), expected);
    // Sends the signal now; strace ends once the application has, and only then can the wait below
    // return.
    stop_traced.reset();
    app->process->wait();
}

// ---- The smaller holes ----

// One of them: its name, and the whole trial, as a real start meets it.
struct Hole {
    const char* name;
    // A function without a result, so the ASSERTs inside it may end the trial early.
    std::function<void()> trial;
};

// Bytes the process `pid` has read so far.
std::uint64_t bytes_read_by(pid_t pid) {
    const std::string io = test::read_file("/proc/" + std::to_string(pid) + "/io");
    // rchar counts the bytes handed over by read calls, including those served from the cache. The
    // 7 skips "rchar: ", and stoull stops at the end of the line.
    return std::stoull(io.substr(io.find("rchar: ") + 7));
}

// True when any message of the application's log satisfies `line`, whatever its place in the log.
bool logged(const fs::path& config, const std::function<bool(const std::string&)>& line) {
    return std::ranges::any_of(test::log_messages(config / "QuillBarrow" / "diagnostics.log"), line);
}

// A real record of an edit of `file` cut short, made as the application
// makes one, in the data folder of `config`.
fs::path record_of(const fs::path& config, const fs::path& file) {
    // The record is made in this process, so the variable that leads to the data folder is set
    // here for as long as the function runs.
    const test::ScopedEnv data("XDG_CONFIG_HOME", config.c_str());
    const auto spans = edits::header_spans(file);
    if (!spans) {
        ADD_FAILURE() << spans.error();
        return {};
    }
    // The plan is read from the full command line, program included; run() below gets the same
    // line without its first entry.
    const std::vector<std::string> line = {mkvpropedit().string(), file.string(), "--edit", "info", "--set",
                                           "title=Edited"};
    // Saved before the tool runs, since the record has to hold the bytes as they were before the
    // edit.
    auto undo = edits::HeaderUndo::save(file, *spans, edits::planned_header_edit(line));
    if (!undo) {
        ADD_FAILURE() << undo.error();
        return {};
    }
    run(mkvpropedit(), {line.begin() + 1, line.end()});
    // Nothing marks the edit as done, so the record stays in the folder as it would after a kill.
    return undo->record_path();
}

// Every trial makes its own folders and starts the real application, so they can be read, moved or
// removed one by one.
TEST(SmallerHoles, each_is_closed_through_the_real_start_and_bridge) {
    QB_REQUIRE(tools::tool_paths().mkvpropedit && tools::tool_paths().mkvmerge, "MKVToolNix needed");
    const std::vector<Hole> holes = {
        {"a tool that writes its output and then 20 GiB of zeros",
         [] {
             test::TempDir config;
             test::TempDir media;
             write_settings(config.path());
             const fs::path file = media / "Heat.mkv";
             fs::copy_file(interrupted_film(), file);
             const fs::path tools = media / "tools";
             fs::create_directories(tools);
             // The script below runs the real tool first. A call with -J only describes a file, so
             // it ends there; otherwise the argument after -o names the output to be grown.
             const fs::path mkvmerge = tools::tool_paths().mkvmerge.value_or("mkvmerge");
             // The real mkvmerge, then its output grown by 20 GiB (sparse:
             // nothing is written to the disk).
             test::write_script(tools / "mkvmerge",
                                quoted(mkvmerge.string()) +
                                    " \"$@\" || exit $?\n"
                                    "case \" $* \" in *\" -J \"*) exit 0 ;; esac\n"
                                    "out=; prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                                    "[ -n \"$out\" ] && truncate -s +20G \"$out\"\nexit 0\n");
             const char* path = std::getenv("PATH");
             auto app = test::ServedApp::start(config.path(),
                                               {{"PATH", tools.string() + ":" + (path ? path : "/usr/bin:/bin")}});
             ASSERT_TRUE(app) << app.error();
             ASSERT_TRUE(app->page->call("scan_files", {{"paths", {file.string()}}}).ok);
             ASSERT_TRUE(app->page->wait_event("scan:done", 120s));
             // Drops the second audio track, which makes this a remux and so brings mkvmerge into
             // it.
             ASSERT_TRUE(app->page
                             ->call("update_track_field",
                                    {{"path", file.string()}, {"trackIndex", 2}, {"field", "action"}, {"value", true}})
                             .ok);
             app->page->send_call("apply_files", {{"paths", {file.string()}}, {"keepOriginal", false}});
             const auto results = apply_results(*app->page);
             ASSERT_EQ(results.size(), 1u);
             EXPECT_FALSE(results[0].value("ok", true));
             const std::string error = results[0].value("error", "");
             EXPECT_TRUE(error.starts_with("mkvmerge reported success, but the file it wrote holds ")) << error;
             EXPECT_NE(error.find("so the original was kept."), std::string::npos) << error;
             EXPECT_TRUE(test::read_file(file) == test::read_file(interrupted_film()));
             // The grown output must be gone, with the film left under its own name.
             EXPECT_EQ(names_in(media.path()), (std::vector<std::string>{"Heat.mkv", "tools"}));
             app->process->stop(SIGTERM);
         }},
        {"an undo record of 20 GiB made for another file",
         [] {
             test::TempDir config;
             test::TempDir media;
             write_settings(config.path());
             const fs::path file = media / "Heat.mkv";
             fs::copy_file(interrupted_film(), file);
             const fs::path record = record_of(config.path(), file);
             ASSERT_FALSE(record.empty());
             // Rewritten to claim 20 GiB more of saved bytes (sparse), and
             // another inode.
             std::string whole = test::read_file(record);
             // A record starts with a line naming its format, then a line of JSON, then the saved
             // bytes. Both ends point just behind or at a line break, so the JSON can be replaced
             // by itself.
             const std::size_t magic_end = whole.find('\n') + 1;
             const std::size_t header_end = whole.find('\n', magic_end);
             auto header = json::parse(whole.substr(magic_end, header_end - magic_end));
             std::uint64_t saved = 0;
             // The second number of a part is its length, and the sum is how many saved bytes the
             // record really holds.
             for (const auto& part : header["saved"]) saved += part[1].get<std::uint64_t>();
             const std::uint64_t size = header["size"];
             // One more than the film's inode, so the record now speaks of another file under the
             // same name.
             header["inode"] = header["inode"].get<std::uint64_t>() + 1;
             // The added part starts at the old size and is 20 GiB long, and the size grows by as
             // much, so the header still agrees with itself.
             header["saved"].push_back({size, 20ull << 30});
             header["size"] = size + (20ull << 30);
             const std::string text = whole.substr(0, magic_end) + header.dump() + "\n";
             // Emptied first. The saved bytes are not written back: that stretch becomes part of
             // the hole, as the record should be turned down before they matter.
             const int fd = ::open(record.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
             const std::string trailer = "QuillBarrow header undo end 0123456789abcdef\n";
             // Written where a whole record would have its end, behind the header, the saved bytes
             // and the added 20 GiB. The length therefore fits the header, and nothing in between
             // takes up disk space.
             ASSERT_EQ(
                 ::pwrite(fd, trailer.data(), trailer.size(), static_cast<off_t>(text.size() + saved + (20ull << 30))),
                 static_cast<ssize_t>(trailer.size()));
             ::close(fd);
             const std::string edited = test::read_file(file);
             auto app = test::ServedApp::start(config.path());
             ASSERT_TRUE(app) << app.error();
             // A gigabyte leaves plenty for an ordinary start and is still far below the 20 GiB
             // the record claims.
             EXPECT_LT(bytes_read_by(app->process->pid()), 1ull << 30) << "the record's 20 GiB were read";
             EXPECT_TRUE(test::read_file(file) == edited);
             // The reason in the log shows that the film was left alone because of the changed
             // inode, not because the record was unreadable.
             EXPECT_TRUE(logged(config.path(), [](const std::string& line) {
                 return line.starts_with("WARN left \u2026/Heat.mkv alone: another file has its name now;");
             }));
             app->process->stop(SIGTERM);
         }},
        {"a header_edits folder that is a symbolic link",
         [] {
             test::TempDir config;
             test::TempDir media;
             test::TempDir elsewhere;
             write_settings(config.path());
             const fs::path file = media / "Heat.mkv";
             fs::copy_file(interrupted_film(), file);
             // Records of another data folder, where the link points.
             test::TempDir other;
             // A real record of this very film, so a start that followed the link would have
             // something to put back.
             const fs::path record = record_of(other.path(), file);
             ASSERT_FALSE(record.empty());
             fs::copy_file(record, elsewhere.path() / record.filename());
             // A record cut off in its header, as an interrupted save might leave it; tidying up
             // behind the link would remove it.
             test::write_file(elsewhere / "0123456789abcdef.partial", "QuillBarrow header undo 1\n{");
             // The link takes the place of the records folder itself, so that folder must not
             // exist before the application starts.
             fs::create_directory_symlink(elsewhere.path(), records_folder(config.path()));
             const auto before = names_in(elsewhere.path());
             const std::string edited = test::read_file(file);
             auto app = test::ServedApp::start(config.path());
             ASSERT_TRUE(app) << app.error();
             // Names are compared, so a record renamed to ".undo.kept" would show as well as a
             // deleted one.
             EXPECT_EQ(names_in(elsewhere.path()), before) << "records behind the link were renamed or deleted";
             // The film still holds the edit: the record behind the link was not used on it
             // either.
             EXPECT_TRUE(test::read_file(file) == edited);
             EXPECT_TRUE(logged(config.path(), [](const std::string& line) {
                 return line ==
                        "WARN the folder of header edit records \u2026/header_edits is a symbolic link or no "
                        "folder: it is not followed";
             }));
             app->process->stop(SIGTERM);
         }},
        {"a temporary output recorded without a birth time",
         [] {
             test::TempDir config;
             test::TempDir media;
             write_settings(config.path());
             const fs::path left = media / "Heat.quillbarrow.mkv";
             test::write_file(left, "a file of the temporary form");
             struct stat info {};
             ASSERT_EQ(::stat(left.c_str(), &info), 0);
             // Device and inode are those of the file itself, so the missing birth time is the one
             // thing that can keep the application from taking it for its own output.
             const std::vector<edits::ReservedOutput> entries = {{.path = left,
                                                                  .device = info.st_dev,
                                                                  .inode = info.st_ino,
                                                                  .born_ns = 0,
                                                                  .pid = 0,
                                                                  .process_start = 1}};
             test::write_file(config / "QuillBarrow" / "reserved_outputs.json", edits::reserved_outputs_text(entries));
             auto app = test::ServedApp::start(config.path());
             ASSERT_TRUE(app) << app.error();
             // Inode numbers are used again after a file is deleted, so a match alone doesn't show
             // that this is the file once recorded.
             EXPECT_TRUE(fs::exists(left)) << "deleted on its inode number alone";
             EXPECT_TRUE(logged(config.path(), [](const std::string& line) {
                 return line.starts_with("INFO left \u2026/Heat.quillbarrow.mkv alone: the record does not say when");
             }));
             app->process->stop(SIGTERM);
         }},
        {"frames whose id is no call id, and a frame that is no JSON",
         [] {
             test::TempDir config;
             write_settings(config.path());
             auto app = test::ServedApp::start(config.path());
             ASSERT_TRUE(app) << app.error();
             auto& page = *app->page;
             const std::string wrong_id = "the call's id must be a whole number from 0 to 4294967295";
             // A text, a negative number, a fraction, a truth value, and 2^40, which is
             // 1,099,511,627,776 and so above the limit of 4,294,967,295.
             for (const json& id : {json("7"), json(-3), json(1.5), json(true), json(std::uint64_t{1} << 40)}) {
                 page.send_text(json{{"id", id}, {"cmd", "core_version"}, {"args", json::object()}}.dump());
                 const auto frame = page.next_frame(10s);
                 ASSERT_TRUE(frame) << id << " got no answer";
                 // The id comes back in the type it was sent in: the text "7" must not turn into
                 // the number 7.
                 EXPECT_EQ(frame->json(), (json{{"id", id}, {"err", wrong_id}})) << id;
             }
             // Five refused ids must not have cost the page its connection.
             EXPECT_EQ(page.call("core_version").ok, json("0.1.0"));
             // Comes last, because a frame without any id closes the connection and the page can't
             // be used after it.
             page.send_text("core_version, please");
             EXPECT_EQ(page.wait_close(), 1008);
             EXPECT_TRUE(page.close_reason().starts_with("not a call: the call is not valid JSON"))
                 << page.close_reason();
             app->process->stop(SIGTERM);
         }},
    };
    for (const auto& hole : holes) {
        SCOPED_TRACE(hole.name);
        hole.trial();
        // A fatal failure inside a trial ends only that trial's function, so the loop has to stop
        // by itself.
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace qb::app
