// The undo record of a header edit made on the file itself: what it saves of
// files the real writers made, how it puts back every change an edit can
// make (at once, or at the next start after a kill), and how it refuses to
// write into a file that is not the one it was made from.

#include "core/edits/header_undo.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <nlohmann/json.hpp>

#include "core/media/matroska_layout.h"
#include "core/support/file_io.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/edits/edit_real_tools.h"
#include "tests/edits/matroska_surgery.h"
#include "tests/fixtures/log_reader.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::edits {
namespace {

namespace fs = std::filesystem;
using tool_checks::copy_fixture;
using tool_checks::real_tools;
using namespace matroska_surgery;

struct Stamp {
    std::string bytes;
    timespec modified{};
};

Stamp stamp_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return {.bytes = test::read_file(path), .modified = info.st_mtim};
}

void expect_same(const Stamp& now, const Stamp& before, const std::string& label) {
    EXPECT_TRUE(now.bytes == before.bytes)
        << label << ": the bytes differ (" << now.bytes.size() << " against " << before.bytes.size() << ")";
    EXPECT_EQ(now.modified.tv_sec, before.modified.tv_sec) << label;
    EXPECT_EQ(now.modified.tv_nsec, before.modified.tv_nsec) << label;
}

// The names in the record folder, sorted.
std::vector<std::string> record_names() {
    std::vector<std::string> names;
    const auto folder = header_undo_folder();
    if (!folder || !fs::exists(*folder)) return names;
    for (const auto& entry : fs::directory_iterator(*folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void clear_records() {
    if (const auto folder = header_undo_folder()) fs::remove_all(*folder);
}

// Overwrites `bytes` at `offset` of the file, its length kept.
void scribble(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// mkvpropedit's command line for `file` with `options`.
std::vector<std::string> mkvpropedit_line(const fs::path& file, const std::vector<std::string>& options) {
    std::vector<std::string> args{real_tools().mkvpropedit->string(), file.string()};
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// Runs a command line (the tool first) to its end; it must succeed.
void run_line(const std::vector<std::string>& args) {
    const auto run = tools::run_tool_output({.program = args.front(), .args = {args.begin() + 1, args.end()}});
    ASSERT_TRUE(run && run->exit_code == 0)
        << testing::PrintToString(args) << ": " << (run ? run->stdout_bytes + run->stderr_bytes : run.error());
}

// The edit most of these tests interrupt: the first audio track gets a name
// too long for its place (the track headers are written anew at the end and
// the old ones voided), and the file a title.
std::vector<std::string> long_name_and_title() {
    return {"--edit", "track:a1", "--set", "name=" + std::string(300, 'n'), "--edit", "info", "--set", "title=Heat"};
}
// A name and flags that fit where they stand, and a language.
std::vector<std::string> short_name_flags_and_language() {
    return {"--edit", "track:a1",       "--set",  "name=Edited", "--set", "flag-hearing-impaired=1",
            "--set",  "flag-default=0", "--edit", "track:s1",    "--set", "language=fre",
            "--edit", "info",           "--set",  "title=Heat"};
}

std::string edit_name(const std::vector<std::string>& options) {
    return options == long_name_and_title() ? "a long name and a title" : "a short name, flags and a language";
}

// The record an edit of `file` leaves when the application is killed after
// the tool wrote it: saved, the edit made whole by the real mkvpropedit,
// and the record still there. Empty, with the failure said, when the record
// can't be saved.
fs::path record_of_a_cut_short_edit(const fs::path& file,
                                    const std::vector<std::string>& options = long_name_and_title()) {
    const auto spans = header_spans(file);
    if (!spans) {
        ADD_FAILURE() << spans.error();
        return {};
    }
    auto undo = HeaderUndo::save(file, *spans, planned_header_edit(mkvpropedit_line(file, options)));
    if (!undo) {
        ADD_FAILURE() << undo.error();
        return {};
    }
    fs::path record = undo->record_path();
    run_line(mkvpropedit_line(file, options));
    return record;
}

// Whether a notice of the start-up names the file and begins as `start`.
bool told(const InterruptedEdits& outcome, const std::string& start) {
    return std::ranges::any_of(outcome.notices, [&](const std::string& notice) { return notice.starts_with(start); });
}

class HeaderUndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        clear_records();
        test::clear_log();
    }
    void TearDown() override { clear_records(); }

    test::TempDir m_dir;
};

// What an edit (or a tool killed in one) does to a file, as far as its
// head, its tail and its length go; and whether the interrupted edit
// `options` could have left it, so that the next start puts it back too.
struct Harm {
    const char* name;
    std::vector<std::string> options;
    std::function<void(const fs::path&, const HeaderSpans&)> apply;
    bool edit_could_leave_it = true;
};

std::vector<Harm> harms_within_the_record() {
    const auto edit = [](const std::vector<std::string>& options) {
        return [options](const fs::path& file, const HeaderSpans&) { run_line(mkvpropedit_line(file, options)); };
    };
    return {
        {"a track name too long for its place, written at the end by mkvpropedit", long_name_and_title(),
         edit(long_name_and_title())},
        {"a short name, flags, a language and a title, rewritten where they stand", short_name_flags_and_language(),
         edit(short_name_flags_and_language())},
        {"the head scribbled over", long_name_and_title(),
         [](const fs::path& file, const HeaderSpans& spans) {
             scribble(file, 10, std::string(spans.saved.front().length - 20, 'x'));
         },
         false},
        {"every saved part scribbled over, and what follows the last part kept cut off", long_name_and_title(),
         [](const fs::path& file, const HeaderSpans& spans) {
             for (const auto& part : spans.saved) scribble(file, part.offset, std::string(part.length, 's'));
             fs::resize_file(file, spans.kept.back().range.end());
         },
         false},
        {"a megabyte appended", long_name_and_title(),
         [](const fs::path& file, const HeaderSpans& spans) { scribble(file, spans.size, std::string(1 << 20, 'g')); },
         false},
    };
}

TEST_F(HeaderUndoTest, every_change_is_put_back_at_once_and_at_the_next_start_what_its_edit_could_have_made) {
    for (const fs::path& fixture : {test::ffmpeg_tagged_mkv(), test::text_subtitles_mkv(), attached_mkv()}) {
        for (const auto& harm : harms_within_the_record()) {
            for (const bool at_next_start : {false, true}) {
                const std::string label = fixture.filename().string() + ", " + harm.name +
                                          (at_next_start ? ", at the next start" : ", at once");
                SCOPED_TRACE(label);
                const fs::path file = copy_fixture(fixture, m_dir.path(), "Heat.mkv");
                const Stamp before = stamp_of(file);
                const auto spans = header_spans(file);
                ASSERT_TRUE(spans) << spans.error();
                fs::path record;
                {
                    auto undo =
                        HeaderUndo::save(file, *spans, planned_header_edit(mkvpropedit_line(file, harm.options)));
                    ASSERT_TRUE(undo) << undo.error();
                    record = undo->record_path();
                    EXPECT_EQ(record_names().size(), 1u);
                    harm.apply(file, *spans);
                    ASSERT_FALSE(test::read_file(file) == before.bytes) << "the harm changed nothing";
                    EXPECT_TRUE(undo->check_written_only_where_saved());
                    if (!at_next_start) {
                        const auto rolled = undo->roll_back();
                        EXPECT_TRUE(rolled) << rolled.error();
                    }
                    // Else the process "dies" here, the record left behind.
                }
                if (at_next_start && !harm.edit_could_leave_it) {
                    // Someone else's doing: left as it is, and the user told.
                    const Stamp harmed = stamp_of(file);
                    const auto outcome = roll_back_interrupted_header_edits();
                    EXPECT_TRUE(outcome.restored.empty());
                    expect_same(stamp_of(file), harmed, label);
                    EXPECT_TRUE(told(outcome,
                                     "\u2026/Heat.mkv was changed by another program after QuillBarrow's "
                                     "edit was interrupted, so it was left as it is ("))
                        << testing::PrintToString(outcome.notices);
                    EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string() + ".kept"});
                    clear_records();
                    test::clear_log();
                    continue;
                }
                if (at_next_start) {
                    const auto outcome = roll_back_interrupted_header_edits();
                    EXPECT_EQ(outcome.restored, std::vector<fs::path>{file});
                    EXPECT_TRUE(outcome.notices.empty()) << testing::PrintToString(outcome.notices);
                    const auto messages = test::log_messages();
                    EXPECT_NE(std::find(messages.begin(), messages.end(),
                                        "INFO restored \u2026/Heat.mkv as it was before an edit of its headers was "
                                        "interrupted"),
                              messages.end())
                        << testing::PrintToString(messages);
                }
                expect_same(stamp_of(file), before, label);
                EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
                test::clear_log();
            }
        }
    }
}

// The kept part of `spans` with the element ID `id`.
ByteRange kept_part(const HeaderSpans& spans, std::uint32_t id) {
    for (const auto& part : spans.kept) {
        if (part.id == id) return part.range;
    }
    ADD_FAILURE() << "no kept part of ID " << std::hex << id;
    return {};
}

TEST_F(HeaderUndoTest, a_record_is_never_applied_to_a_file_other_than_the_one_it_was_made_from) {
    struct Case {
        const char* name;
        fs::path fixture;
        std::function<void(const fs::path&, const HeaderSpans&)> change;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another file put in its place", test::ffmpeg_tagged_mkv(),
         [](const fs::path& file, const HeaderSpans&) {
             const fs::path other = file.string() + ".new";
             fs::copy_file(file, other);
             fs::rename(other, file);
         },
         "another file has its name now"},
        {"its clusters written over", test::ffmpeg_tagged_mkv(),
         [](const fs::path& file, const HeaderSpans& spans) { scribble(file, spans.clusters.first + 8, "rewritten"); },
         "its video and audio have changed since the edit began"},
        {"its cues written over", test::ffmpeg_tagged_mkv(),
         [](const fs::path& file, const HeaderSpans& spans) {
             scribble(file, kept_part(spans, media::matroska_id::cues).end() - 3, "cue");
         },
         "its cues changed, which the edit does not write"},
        {"its attachments written over", attached_mkv(),
         [](const fs::path& file, const HeaderSpans& spans) {
             scribble(file, kept_part(spans, media::matroska_id::attachments).offset + 100, "cover");
         },
         "its attachments changed, which the edit does not write"},
        {"cut short inside its clusters", test::ffmpeg_tagged_mkv(),
         [](const fs::path& file, const HeaderSpans& spans) { fs::resize_file(file, spans.clusters.after_last - 1); },
         "its length has changed more than an edit of its headers could change it"},
        {"grown by far more than an edit could", test::ffmpeg_tagged_mkv(),
         [](const fs::path& file, const HeaderSpans& spans) { fs::resize_file(file, spans.size + (64 << 20)); },
         "its length has changed more than an edit of its headers could change it"},
        {"deleted", test::ffmpeg_tagged_mkv(), [](const fs::path& file, const HeaderSpans&) { fs::remove(file); },
         "it is no longer there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = copy_fixture(c.fixture, m_dir.path(), "Heat.mkv");
        const auto spans = header_spans(file);
        ASSERT_TRUE(spans) << spans.error();
        fs::path record;
        {
            auto undo =
                HeaderUndo::save(file, *spans, planned_header_edit(mkvpropedit_line(file, long_name_and_title())));
            ASSERT_TRUE(undo) << undo.error();
            record = undo->record_path();
            // The edit's own change, which a roll-back would undo.
            run_line(mkvpropedit_line(file, long_name_and_title()));
            c.change(file, *spans);
        }
        const std::string after = fs::exists(file) ? test::read_file(file) : std::string();
        EXPECT_TRUE(roll_back_interrupted_header_edits().restored.empty());
        EXPECT_TRUE((fs::exists(file) ? test::read_file(file) : std::string()) == after) << "the file was written";
        // Kept aside for whoever wants it, and never tried again.
        EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string() + ".kept"});
        const auto messages = test::log_messages();
        const bool said = std::ranges::any_of(messages, [&](const std::string& message) {
            return message.starts_with("WARN left \u2026/Heat.mkv alone: " + c.reason + ";");
        });
        EXPECT_TRUE(said) << testing::PrintToString(messages);
        EXPECT_TRUE(roll_back_interrupted_header_edits().restored.empty());
        clear_records();
        test::clear_log();
    }
}

TEST_F(HeaderUndoTest, a_record_whose_file_had_moved_to_its_new_name_goes_and_nothing_is_written) {
    for (const bool the_same_file : {true, false}) {
        SCOPED_TRACE(the_same_file ? "the edited file at the new name" : "another file at the new name");
        const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
        const fs::path moved = m_dir / "Heat (1995).mkv";
        fs::remove(moved);
        const auto spans = header_spans(file);
        ASSERT_TRUE(spans) << spans.error();
        fs::path record;
        {
            auto undo = HeaderUndo::save(file, *spans, std::nullopt, moved);
            ASSERT_TRUE(undo) << undo.error();
            record = undo->record_path();
            run_line(mkvpropedit_line(file, long_name_and_title()));
            if (the_same_file) {
                fs::rename(file, moved);
            } else {
                fs::copy_file(file, moved);
                fs::remove(file);
            }
            // Killed here, before the record went.
        }
        const std::string after = test::read_file(moved);
        EXPECT_TRUE(roll_back_interrupted_header_edits().restored.empty());
        EXPECT_TRUE(test::read_file(moved) == after);
        const auto messages = test::log_messages();
        if (the_same_file) {
            EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
            EXPECT_NE(std::find(messages.begin(), messages.end(),
                                "INFO an edit of the headers of \u2026/Heat.mkv was whole before it was cut short: "
                                "nothing to put back in \u2026/Heat (1995).mkv"),
                      messages.end())
                << testing::PrintToString(messages);
        } else {
            EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string() + ".kept"});
        }
        clear_records();
        test::clear_log();
    }
}

TEST_F(HeaderUndoTest, a_damaged_record_is_kept_aside_and_the_file_left_as_it_is) {
    const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const fs::path record = record_of_a_cut_short_edit(file);
    ASSERT_FALSE(record.empty());
    const std::string edited = test::read_file(file);
    const std::string whole = test::read_file(record);
    // A byte changed in a whole record (one that ends in its trailer): the
    // saved bytes are the larger part of it, the header line comes first,
    // and the last 17 bytes are its hash in hex and a newline.
    struct Damage {
        const char* name;
        std::size_t at;
        char to;
    };
    const std::size_t header_line = whole.find('\n') + 10;
    const std::size_t hash_digit = whole.size() - 2;
    for (const Damage& damage :
         {Damage{"a saved byte", whole.size() / 2, static_cast<char>(whole[whole.size() / 2] ^ 1)},
          Damage{"a byte of the header", header_line, static_cast<char>(whole[header_line] ^ 1)},
          Damage{"a digit of the hash", hash_digit, whole[hash_digit] == '0' ? '1' : '0'}}) {
        SCOPED_TRACE(damage.name);
        const fs::path working = m_dir / "record";
        fs::copy_file(record, working, fs::copy_options::overwrite_existing);
        scribble(record, damage.at, std::string(1, damage.to));
        EXPECT_TRUE(roll_back_interrupted_header_edits().restored.empty());
        EXPECT_TRUE(test::read_file(file) == edited);
        EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string() + ".kept"});
        fs::remove(record.string() + ".kept");
        fs::copy_file(working, record);
    }
    // The whole record still puts the file back.
    EXPECT_EQ(roll_back_interrupted_header_edits().restored, std::vector<fs::path>{file});
    EXPECT_TRUE(test::read_file(file) == test::read_file(test::ffmpeg_tagged_mkv()));
}

TEST_F(HeaderUndoTest, a_record_whose_edit_still_runs_is_left_to_it_and_one_cut_short_before_its_edit_goes) {
    const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const auto spans = header_spans(file);
    ASSERT_TRUE(spans) << spans.error();
    auto undo = HeaderUndo::save(file, *spans, planned_header_edit(mkvpropedit_line(file, long_name_and_title())));
    ASSERT_TRUE(undo) << undo.error();
    run_line(mkvpropedit_line(file, long_name_and_title()));
    const std::string edited = test::read_file(file);
    // Another instance starting now: the record is locked by the edit.
    EXPECT_TRUE(roll_back_interrupted_header_edits().restored.empty());
    EXPECT_TRUE(test::read_file(file) == edited);
    EXPECT_EQ(record_names(), std::vector<std::string>{undo->record_path().filename().string()});

    undo->drop();
    // A record whose saving was cut short, by the build before: its edit
    // never began.
    test::write_file(*header_undo_folder() / "0123456789abcdef.undo", "QuillBarrow header undo 2\n{");
    EXPECT_TRUE(roll_back_interrupted_header_edits().restored.empty());
    EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
    EXPECT_TRUE(test::read_file(file) == edited);
}

TEST_F(HeaderUndoTest, a_record_cut_short_while_it_was_saved_goes_and_nothing_of_it_is_written_into_the_file) {
    const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const fs::path record = record_of_a_cut_short_edit(file);
    ASSERT_FALSE(record.empty());
    const std::string whole = test::read_file(record);
    const std::string edited = test::read_file(file);
    // (What making the fixture logged is no part of it.)
    test::clear_log();
    // Where a kill or a power cut may stop the saving: before a byte, in
    // the magic, in the header line, among the saved bytes, in the trailer,
    // and just before its last byte.
    const std::size_t trailer_at = whole.rfind("QuillBarrow header undo end ");
    ASSERT_NE(trailer_at, std::string::npos);
    // Making the fixture may have started the first tool of this process,
    // which logs how children are bounded: only the start-ups count here.
    test::clear_log();
    for (const std::size_t length : {std::size_t{0}, std::size_t{10}, whole.find('\n') + 20, whole.size() / 2,
                                     trailer_at, trailer_at + 5, whole.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
        test::write_file(record, whole.substr(0, length));
        EXPECT_TRUE(roll_back_interrupted_header_edits().restored.empty());
        EXPECT_TRUE(test::read_file(file) == edited);
        EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
        EXPECT_TRUE(test::log_messages().empty()) << testing::PrintToString(test::log_messages());
    }
    // Whole, the same record puts the file back.
    test::write_file(record, whole);
    EXPECT_EQ(roll_back_interrupted_header_edits().restored, std::vector<fs::path>{file});
    EXPECT_TRUE(test::read_file(file) == test::read_file(test::ffmpeg_tagged_mkv()));
}

// FNV-1a, 64 bits, as the records hash what their trailer ends.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

std::string trailer_of(std::string_view before) {
    static constexpr char digits[] = "0123456789abcdef";
    const std::uint64_t hash = fnv1a(before);
    std::string trailer = "QuillBarrow header undo end ";
    for (int shift = 60; shift >= 0; shift -= 4) trailer += digits[(hash >> shift) & 15];
    return trailer + "\n";
}

// Records of the second form, as the builds before wrote them (that of the
// roll-back that judges a file at start-up with its planned values, and the
// one before it, without them): the whole head (before the first Cluster)
// and the whole tail (after the media) saved, the samples among the
// clusters. They still put their file back.
TEST_F(HeaderUndoTest, a_record_of_the_second_form_still_puts_its_file_back) {
    for (const bool with_planned_values : {true, false}) {
        SCOPED_TRACE(with_planned_values ? "with its planned values" : "without planned values");
        const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
        const std::string original = test::read_file(file);
        const fs::path record = record_of_a_cut_short_edit(file);
        ASSERT_FALSE(record.empty());
        const std::string whole = test::read_file(record);
        const std::size_t magic_end = whole.find('\n') + 1;
        const std::size_t header_end = whole.find('\n', magic_end);
        ASSERT_EQ(whole.substr(0, magic_end), "QuillBarrow header undo 3\n");
        auto header = nlohmann::json::parse(whole.substr(magic_end, header_end - magic_end));
        std::uint64_t head_end = 0;
        std::uint64_t tail_start = 0;
        for (const auto& part : header["kept"]) {
            if (part[0] == media::matroska_id::cluster) {
                head_end = part[1];
                tail_start = head_end + part[2].get<std::uint64_t>();
            }
        }
        ASSERT_GT(head_end, 0u);
        nlohmann::json samples = nlohmann::json::array();
        for (const auto& sample : header["samples"]) {
            if (sample[0] >= head_end && sample[0] < tail_start) samples.push_back(sample);
        }
        header.erase("saved");
        header.erase("kept");
        header["samples"] = samples;
        header["head_end"] = head_end;
        header["tail_start"] = tail_start;
        if (!with_planned_values) header.erase("planned");
        const std::string before_trailer = "QuillBarrow header undo 2\n" + header.dump() + "\n" +
                                           original.substr(0, head_end) + original.substr(tail_start);
        test::write_file(record, before_trailer + trailer_of(before_trailer));

        EXPECT_EQ(roll_back_interrupted_header_edits().restored, std::vector<fs::path>{file});
        EXPECT_TRUE(test::read_file(file) == original);
        EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
    }
}

// Read syscalls this process has made so far.
std::uint64_t reads_made() {
    const std::string io = test::read_file("/proc/self/io");
    return std::stoull(io.substr(io.find("syscr: ") + 7));
}

TEST_F(HeaderUndoTest, the_spans_come_from_the_head_and_what_the_seek_heads_point_to_never_every_cluster) {
    for (const fs::path& fixture : {test::ffmpeg_tagged_mkv(), test::text_subtitles_mkv(), attached_mkv()}) {
        SCOPED_TRACE(fixture.filename().string());
        const auto layout = media::read_matroska_layout(fixture);
        ASSERT_TRUE(layout) << layout.error();
        EXPECT_FALSE(layout->other_elements_among_clusters);
        const auto spans = header_spans(fixture);
        ASSERT_TRUE(spans) << spans.error();
        EXPECT_EQ(spans->size, fs::file_size(fixture));
        EXPECT_EQ(spans->clusters.first, *layout->first_cluster);
        EXPECT_EQ(spans->clusters.after_last, *layout->after_last_cluster);
        // Saved and kept parts tile the file, the first saved from its start.
        std::vector<ByteRange> parts = spans->saved;
        for (const auto& part : spans->kept) parts.push_back(part.range);
        std::ranges::sort(parts, {}, &ByteRange::offset);
        std::uint64_t at = 0;
        for (const auto& part : parts) {
            EXPECT_EQ(part.offset, at);
            at = part.end();
        }
        EXPECT_EQ(at, spans->size);
        // Every Cluster is kept among the clusters, the Cues and Attachments
        // apart; everything else is saved.
        const auto within = [](const auto& ranges, const TopElement& element) {
            return std::ranges::any_of(ranges, [&](const ByteRange& range) {
                return element.start >= range.offset && element.start + element.length <= range.end();
            });
        };
        for (const auto& element : top_elements(test::read_file(fixture))) {
            SCOPED_TRACE(testing::Message() << std::hex << element.id << " at " << std::dec << element.start);
            if (element.id == cluster_id) {
                EXPECT_TRUE(within(std::vector<ByteRange>{kept_part(*spans, cluster_id)}, element));
            } else if (element.id == media::matroska_id::cues || element.id == media::matroska_id::attachments) {
                EXPECT_EQ(kept_part(*spans, element.id), (ByteRange{element.start, element.length}));
            } else {
                EXPECT_TRUE(within(spans->saved, element));
            }
        }
        // A walk told where the clusters lie finds what the whole walk finds
        // (but for counting them); told wrong, it walks them all.
        media::MatroskaLayout stepped = *layout;
        stepped.clusters = spans->clusters.count;
        EXPECT_EQ(media::read_matroska_layout(fixture, spans->clusters), stepped);
        const media::KnownClusters wrong{.first = spans->clusters.first + 1, .after_last = spans->size, .count = 1};
        EXPECT_EQ(media::read_matroska_layout(fixture, wrong), layout);
    }

    // The reads do not grow with the clusters: a few for the head, the
    // SeekHeads' elements and what follows the media.
    const fs::path many =
        test::mkvmerge_fixture("clusters-each-tenth.mkv", {"--cluster-length", "100ms", test::video_clip().string()});
    const auto many_layout = media::read_matroska_layout(many);
    ASSERT_TRUE(many_layout) << many_layout.error();
    const std::uint64_t before = reads_made();
    ASSERT_TRUE(header_spans(many));
    const std::uint64_t reads = reads_made() - before;
    EXPECT_GE(many_layout->clusters, 25u);
    EXPECT_LE(reads, 8u) << "for " << many_layout->clusters << " clusters";

    // Clusters of a second each, from both writers; one of them turned into
    // a Void. With a SeekHead mkvpropedit never learns of it: the record's
    // spans leave it among the clusters, and the real tool, with headers far
    // too long for their place, leaves it as it is. Without one it walks
    // every Cluster, fills the Void, and no record could undo that: refused.
    // clang-format off
    const fs::path ffmpeg_made = test::ffmpeg_fixture(
        "clusters-each-second.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=5", "-c:v", "libx264", "-preset", "ultrafast",
         "-g", "10", "-cluster_time_limit", "1000"});
    // clang-format on
    const fs::path mkvmerge_made =
        test::mkvmerge_fixture("clusters-each-second.mkv", {"--cluster-length", "1000ms", test::video_clip().string()});
    for (const fs::path& fixture : {ffmpeg_made, mkvmerge_made}) {
        for (const bool seek_head : {true, false}) {
            SCOPED_TRACE(fixture.filename().string() + (seek_head ? ", with its SeekHead" : ", without a SeekHead"));
            ASSERT_TRUE(header_spans(fixture));
            const fs::path voided = with_void_among_clusters(fixture, m_dir / "voided", seek_head);
            ASSERT_FALSE(voided.empty());
            const auto voided_layout = media::read_matroska_layout(voided);
            ASSERT_TRUE(voided_layout) << voided_layout.error();
            EXPECT_TRUE(voided_layout->other_elements_among_clusters);
            EXPECT_EQ(header_spans(voided).has_value(), seek_head);

            // The Void, and room before the clusters too small for headers
            // that fit in it.
            const std::string bytes = test::read_file(voided);
            std::optional<TopElement> the_void;
            std::uint64_t room = 0;
            bool in_clusters = false;
            for (const auto& element : top_elements(bytes)) {
                in_clusters = in_clusters || element.id == cluster_id;
                if (element.id == 0xEC && !in_clusters) room += element.length;
                if (element.id == 0xEC && in_clusters && !the_void) the_void = element;
            }
            ASSERT_TRUE(the_void);
            const std::size_t name = room + 1024;
            ASSERT_LT(name + 2048, the_void->length) << "the Void is too small to be filled";
            run_line(mkvpropedit_line(voided, {"--edit", "track:v1", "--set", "name=" + std::string(name, 'n')}));
            const std::string edited = test::read_file(voided);
            const bool void_left =
                edited.compare(the_void->start, the_void->length, bytes, the_void->start, the_void->length) == 0;
            EXPECT_EQ(void_left, seek_head);
        }
    }
    test::write_file(m_dir / "text.mkv", "not a film");
    EXPECT_FALSE(header_spans(m_dir / "text.mkv"));
}

// The edit cut short (the application killed after the tool wrote it), then
// a change by another program, then the next start: the change stays, the
// record is kept aside and the user is told why. With no later change, or
// the same edit made again, the file is put back.
TEST_F(HeaderUndoTest, a_change_made_by_another_program_after_the_edit_was_cut_short_is_left_as_it_is) {
    const fs::path extra = test::text_fixture("cover-three.bin", noise(200 * 1024, 3));
    const fs::path tags = test::text_fixture(
        "later-tags.xml",
        "<?xml "
        "version=\"1.0\"?>\n<Tags><Tag><Simple><Name>COMMENT</Name><String>mine</String></Simple></Tag></Tags>\n");
    const fs::path chapters = test::text_fixture("later-chapters.txt", "CHAPTER01=00:00:01.000\nCHAPTER01NAME=Later\n");
    enum class Then { Nothing, SameEditAgain, Mkvpropedit, MegabyteAppended };
    struct Later {
        const char* name;
        Then then;
        std::vector<std::string> options{};  // mkvpropedit's
        // Empty: the file is put back; else the reason the notice gives
        // (where one is fixed).
        std::optional<std::string> reason{};
    };
    const std::vector<Later> laters = {
        {"nothing", Then::Nothing},
        {"the same edit made again", Then::SameEditAgain},
        {"another title",
         Then::Mkvpropedit,
         {"--edit", "info", "--set", "title=Someone else's"},
         "its title is not one the edit was to write"},
        {"an attachment added", Then::Mkvpropedit, {"--add-attachment", extra.string()}, ""},
        {"another track renamed",
         Then::Mkvpropedit,
         {"--edit", "track:a2", "--set", "name=Theirs"},
         "the headers of track 3 are not what the edit was to write"},
        {"another flag set",
         Then::Mkvpropedit,
         {"--edit", "track:a1", "--set", "flag-forced=1"},
         "the headers of track 2 are not what the edit was to write"},
        {"tags written", Then::Mkvpropedit, {"--tags", "global:" + tags.string()}, ""},
        {"chapters added", Then::Mkvpropedit, {"--chapters", chapters.string()}, ""},
        {"a megabyte appended", Then::MegabyteAppended, {}, "it is longer than the edit could have made it"},
    };
    for (const fs::path& fixture : {test::ffmpeg_tagged_mkv(), attached_mkv()}) {
        for (const auto& options : {long_name_and_title(), short_name_flags_and_language()}) {
            for (const auto& later : laters) {
                const bool put_back = !later.reason;
                const std::string label =
                    fixture.filename().string() + ", " + edit_name(options) + ", then " + later.name;
                SCOPED_TRACE(label);
                const fs::path file = copy_fixture(fixture, m_dir.path(), "Movie.2001.mkv");
                const std::string original = test::read_file(file);
                const fs::path record = record_of_a_cut_short_edit(file, options);
                ASSERT_FALSE(record.empty());
                switch (later.then) {
                case Then::Nothing: break;
                case Then::SameEditAgain: run_line(mkvpropedit_line(file, options)); break;
                case Then::Mkvpropedit: run_line(mkvpropedit_line(file, later.options)); break;
                case Then::MegabyteAppended: scribble(file, fs::file_size(file), noise(1 << 20, 4)); break;
                }
                const std::string changed = test::read_file(file);

                const auto outcome = roll_back_interrupted_header_edits();
                if (put_back) {
                    EXPECT_EQ(outcome.restored, std::vector<fs::path>{file});
                    EXPECT_TRUE(test::read_file(file) == original) << "not put back";
                    EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
                    EXPECT_TRUE(outcome.notices.empty()) << testing::PrintToString(outcome.notices);
                } else {
                    EXPECT_TRUE(outcome.restored.empty());
                    EXPECT_TRUE(test::read_file(file) == changed) << "the later change was undone";
                    EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string() + ".kept"});
                    ASSERT_EQ(outcome.notices.size(), 1u) << testing::PrintToString(outcome.notices);
                    const std::string notice = outcome.notices[0];
                    EXPECT_TRUE(
                        notice.starts_with("\u2026/Movie.2001.mkv was changed by another program after "
                                           "QuillBarrow's edit was interrupted, so it was left as it is ("))
                        << notice;
                    if (!later.reason->empty()) {
                        EXPECT_NE(notice.find(*later.reason), std::string::npos) << notice;
                    }
                    // And never tried again.
                    EXPECT_TRUE(roll_back_interrupted_header_edits().notices.empty());
                }
                clear_records();
                test::clear_log();
            }
        }
    }
}

// The real mkvpropedit killed at each of its writes in turn, with the
// application gone too (the record left, nothing put back at once): the
// next start puts back every state a killed edit leaves.
TEST_F(HeaderUndoTest, every_state_a_killed_mkvpropedit_leaves_is_put_back_at_the_next_start) {
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace)) GTEST_SKIP() << "strace is not installed (scripts/setup installs it)";
    for (const fs::path& fixture : {test::ffmpeg_tagged_mkv(), test::text_subtitles_mkv(), attached_mkv()}) {
        for (const auto& options : {long_name_and_title(), short_name_flags_and_language()}) {
            bool whole = false;
            for (int n = 1; n <= 200 && !whole; ++n) {
                const std::string label =
                    fixture.filename().string() + ", " + edit_name(options) + ", killed at write " + std::to_string(n);
                SCOPED_TRACE(label);
                const fs::path file = copy_fixture(fixture, m_dir.path(), "Heat.mkv");
                const Stamp before = stamp_of(file);
                const auto spans = header_spans(file);
                ASSERT_TRUE(spans) << spans.error();
                {
                    auto undo = HeaderUndo::save(file, *spans, planned_header_edit(mkvpropedit_line(file, options)));
                    ASSERT_TRUE(undo) << undo.error();
                    std::vector<std::string> args = {
                        "-f", "-qq",
                        "-o", "/dev/null",
                        "-e", "trace=write,pwrite64,writev,pwritev",
                        "-e", "inject=write,pwrite64,writev,pwritev:signal=SIGKILL:when=" + std::to_string(n)};
                    for (const auto& arg : mkvpropedit_line(file, options)) args.push_back(arg);
                    const auto run = tools::run_tool_output({.program = strace, .args = args});
                    ASSERT_TRUE(run) << run.error();
                    whole = run->exit_code == 0;
                    // The application "dies" here, the record left behind.
                }
                const auto outcome = roll_back_interrupted_header_edits();
                EXPECT_EQ(outcome.restored, std::vector<fs::path>{file}) << testing::PrintToString(outcome.notices);
                expect_same(stamp_of(file), before, label);
                EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
                clear_records();
                test::clear_log();
            }
            EXPECT_TRUE(whole) << "the edit never ran whole";
        }
    }
}

// Sets or clears the immutable attribute, which keeps even root from
// opening a file for writing; false where the file system has none.
bool set_immutable(const fs::path& path, bool immutable) {
    support::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// A file that can't be written at one start keeps its record, and the user
// is told it is not put back yet; the next start, once it can be written
// again, puts it back.
TEST_F(HeaderUndoTest, a_file_that_cant_be_written_for_one_start_is_put_back_at_the_next) {
    const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const Stamp before = stamp_of(file);
    const fs::path record = record_of_a_cut_short_edit(file);
    ASSERT_FALSE(record.empty());
    if (!set_immutable(file, true)) GTEST_SKIP() << "this file system can't make a file immutable";
    const std::string edited = test::read_file(file);
    const auto refused = roll_back_interrupted_header_edits();
    ASSERT_TRUE(set_immutable(file, false));
    EXPECT_TRUE(refused.restored.empty());
    EXPECT_TRUE(test::read_file(file) == edited);
    EXPECT_EQ(refused.notices,
              std::vector<std::string>{"QuillBarrow could not put \u2026/Heat.mkv back as it was before its edit was "
                                       "interrupted yet: it is read-only to QuillBarrow (Operation not permitted (os "
                                       "error 1)). It will try again the next time it starts."});
    // Still there, under its own name.
    EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string()});

    const auto outcome = roll_back_interrupted_header_edits();
    EXPECT_EQ(outcome.restored, std::vector<fs::path>{file});
    EXPECT_TRUE(outcome.notices.empty());
    expect_same(stamp_of(file), before, "the second start");
    EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
}

// A record that says it saved 20 GiB (sparse), made for another file: its
// file is found to be another before a byte of what it saved is read.
TEST_F(HeaderUndoTest, a_huge_record_of_another_file_is_set_aside_before_its_bytes_are_read) {
    const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const fs::path record = record_of_a_cut_short_edit(file);
    ASSERT_FALSE(record.empty());
    std::string whole = test::read_file(record);
    const std::size_t header_end = whole.find('\n', whole.find('\n') + 1);
    auto header = nlohmann::json::parse(whole.substr(whole.find('\n') + 1, header_end - whole.find('\n') - 1));
    const std::uint64_t huge = 20ull << 30;
    std::uint64_t saved = 0;
    for (const auto& part : header["saved"]) saved += part[1].get<std::uint64_t>();
    const std::uint64_t size = header["size"];
    header["inode"] = header["inode"].get<std::uint64_t>() + 1;
    header["saved"].push_back({size, huge});
    header["size"] = size + huge;
    const std::string text = "QuillBarrow header undo 3\n" + header.dump() + "\n";
    {
        const int fd = ::open(record.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        const std::string trailer = "QuillBarrow header undo end 0123456789abcdef\n";
        const off_t at = static_cast<off_t>(text.size() + saved + huge);
        ASSERT_EQ(::pwrite(fd, trailer.data(), trailer.size(), at), static_cast<ssize_t>(trailer.size()));
        ::close(fd);
    }
    const auto read_bytes = [] {
        const std::string io = test::read_file("/proc/self/io");
        return std::stoull(io.substr(io.find("rchar: ") + 7));
    };
    const std::uint64_t before = read_bytes();
    const auto outcome = roll_back_interrupted_header_edits();
    EXPECT_LT(read_bytes() - before, 64ull << 20) << "the record's saved bytes were read";
    EXPECT_TRUE(outcome.restored.empty());
    EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string() + ".kept"});
    const auto messages = test::log_messages();
    EXPECT_TRUE(std::ranges::any_of(messages, [](const std::string& message) {
        return message.starts_with("WARN left \u2026/Heat.mkv alone: another file has its name now;");
    })) << testing::PrintToString(messages);
}

}  // namespace
}  // namespace qb::edits
