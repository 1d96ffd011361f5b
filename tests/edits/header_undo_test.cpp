// The undo record of a header edit made on the file itself: what it saves of
// files the real writers made, how it puts back every change an edit can
// make (at once, or at the next start after a kill), and how it refuses to
// write into a file that is not the one it was made from.

#include "core/edits/header_undo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/media/matroska_layout.h"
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

void run_shell(const std::string& script) {
    const auto run = tools::run_tool_output({.program = "/bin/sh", .args = {"-c", script}});
    ASSERT_TRUE(run && run->exit_code == 0) << script << (run ? run->stderr_bytes : run.error());
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Overwrites `bytes` at `offset` of the file, its length kept.
void scribble(const fs::path& path, std::uint64_t offset, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// The record an edit of `file` leaves when it is cut short: saved, the
// edit begun ("edited" written at byte 10), and the record still there.
// Empty, with the failure said, when the record can't be saved.
fs::path record_of_a_cut_short_edit(const fs::path& file) {
    const auto spans = header_spans(file);
    if (!spans) {
        ADD_FAILURE() << spans.error();
        return {};
    }
    auto undo = HeaderUndo::save(file, *spans);
    if (!undo) {
        ADD_FAILURE() << undo.error();
        return {};
    }
    fs::path record = undo->record_path();
    scribble(file, 10, "edited");
    return record;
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
// head, its tail and its length go.
struct Harm {
    const char* name;
    std::function<void(const fs::path&, const HeaderSpans&)> apply;
};

std::vector<Harm> harms_within_the_record() {
    return {
        {"a track name too long for its place, written at the end by mkvpropedit",
         [](const fs::path& file, const HeaderSpans&) {
             run_shell(quoted(*real_tools().mkvpropedit) + " -q " + quoted(file) +
                       " --edit track:a1 --set 'name=" + std::string(300, 'n') + "' --edit info --set title=Heat");
         }},
        {"a short name and a title, rewritten where they stand",
         [](const fs::path& file, const HeaderSpans&) {
             run_shell(quoted(*real_tools().mkvpropedit) + " -q " + quoted(file) +
                       " --edit track:a1 --set name=Edited --edit info --set title=Heat");
         }},
        {"the head scribbled over",
         [](const fs::path& file, const HeaderSpans& spans) {
             scribble(file, 10, std::string(spans.head_end - 20, 'x'));
         }},
        {"the tail cut off",
         [](const fs::path& file, const HeaderSpans& spans) { fs::resize_file(file, spans.tail_start); }},
        {"a megabyte appended",
         [](const fs::path& file, const HeaderSpans& spans) { scribble(file, spans.size, std::string(1 << 20, 'g')); }},
    };
}

TEST_F(HeaderUndoTest, every_change_to_the_head_the_tail_and_the_length_is_put_back_at_once_or_at_the_next_start) {
    for (const fs::path& fixture : {test::ffmpeg_tagged_mkv(), test::text_subtitles_mkv()}) {
        for (const auto& harm : harms_within_the_record()) {
            for (const bool at_next_start : {false, true}) {
                const std::string label = fixture.filename().string() + ", " + harm.name +
                                          (at_next_start ? ", at the next start" : ", at once");
                SCOPED_TRACE(label);
                const fs::path file = copy_fixture(fixture, m_dir.path(), "Heat.mkv");
                const Stamp before = stamp_of(file);
                const auto spans = header_spans(file);
                ASSERT_TRUE(spans) << spans.error();
                {
                    auto undo = HeaderUndo::save(file, *spans);
                    ASSERT_TRUE(undo) << undo.error();
                    EXPECT_EQ(record_names().size(), 1u);
                    harm.apply(file, *spans);
                    ASSERT_FALSE(test::read_file(file) == before.bytes) << "the harm changed nothing";
                    EXPECT_TRUE(undo->check_clusters_untouched());
                    if (!at_next_start) {
                        const auto rolled = undo->roll_back();
                        EXPECT_TRUE(rolled) << rolled.error();
                    }
                    // Else the process "dies" here, the record left behind.
                }
                if (at_next_start) {
                    EXPECT_EQ(roll_back_interrupted_header_edits(), std::vector<fs::path>{file});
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

TEST_F(HeaderUndoTest, a_record_is_never_applied_to_a_file_other_than_the_one_it_was_made_from) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&, const HeaderSpans&)> change;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another file put in its place",
         [](const fs::path& file, const HeaderSpans&) {
             const fs::path other = file.string() + ".new";
             fs::copy_file(file, other);
             fs::rename(other, file);
         },
         "another file has its name now"},
        {"its clusters written over",
         [](const fs::path& file, const HeaderSpans& spans) { scribble(file, spans.head_end + 8, "rewritten"); },
         "its video and audio have changed since the edit began"},
        {"cut short inside its clusters",
         [](const fs::path& file, const HeaderSpans& spans) { fs::resize_file(file, spans.tail_start - 1); },
         "its length has changed more than an edit of its headers could change it"},
        {"grown by far more than an edit could",
         [](const fs::path& file, const HeaderSpans& spans) { fs::resize_file(file, spans.size + (64 << 20)); },
         "its length has changed more than an edit of its headers could change it"},
        {"deleted", [](const fs::path& file, const HeaderSpans&) { fs::remove(file); }, "it is no longer there"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
        const auto spans = header_spans(file);
        ASSERT_TRUE(spans) << spans.error();
        fs::path record;
        {
            auto undo = HeaderUndo::save(file, *spans);
            ASSERT_TRUE(undo) << undo.error();
            record = undo->record_path();
            // The edit's own change, which a roll-back would undo.
            scribble(file, 10, "edited");
            c.change(file, *spans);
        }
        const std::string after = fs::exists(file) ? test::read_file(file) : std::string();
        EXPECT_TRUE(roll_back_interrupted_header_edits().empty());
        EXPECT_TRUE((fs::exists(file) ? test::read_file(file) : std::string()) == after) << "the file was written";
        // Kept aside for whoever wants it, and never tried again.
        EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string() + ".kept"});
        const auto messages = test::log_messages();
        const bool said = std::ranges::any_of(messages, [&](const std::string& message) {
            return message.starts_with("WARN left \u2026/Heat.mkv alone: " + c.reason + ";");
        });
        EXPECT_TRUE(said) << testing::PrintToString(messages);
        EXPECT_TRUE(roll_back_interrupted_header_edits().empty());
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
            auto undo = HeaderUndo::save(file, *spans, moved);
            ASSERT_TRUE(undo) << undo.error();
            record = undo->record_path();
            scribble(file, 10, "edited");
            if (the_same_file) {
                fs::rename(file, moved);
            } else {
                fs::copy_file(file, moved);
                fs::remove(file);
            }
            // Killed here, before the record went.
        }
        const std::string after = test::read_file(moved);
        EXPECT_TRUE(roll_back_interrupted_header_edits().empty());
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
        EXPECT_TRUE(roll_back_interrupted_header_edits().empty());
        EXPECT_TRUE(test::read_file(file) == edited);
        EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string() + ".kept"});
        fs::remove(record.string() + ".kept");
        fs::copy_file(working, record);
    }
    // The whole record still puts the file back.
    EXPECT_EQ(roll_back_interrupted_header_edits(), std::vector<fs::path>{file});
    EXPECT_TRUE(test::read_file(file) == test::read_file(test::ffmpeg_tagged_mkv()));
}

TEST_F(HeaderUndoTest, a_record_whose_edit_still_runs_is_left_to_it_and_one_cut_short_before_its_edit_goes) {
    const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const auto spans = header_spans(file);
    ASSERT_TRUE(spans) << spans.error();
    auto undo = HeaderUndo::save(file, *spans);
    ASSERT_TRUE(undo) << undo.error();
    scribble(file, 10, "edited");
    const std::string edited = test::read_file(file);
    // Another instance starting now: the record is locked by the edit.
    EXPECT_TRUE(roll_back_interrupted_header_edits().empty());
    EXPECT_TRUE(test::read_file(file) == edited);
    EXPECT_EQ(record_names(), std::vector<std::string>{undo->record_path().filename().string()});

    undo->drop();
    // A record whose saving was cut short: its edit never began.
    test::write_file(*header_undo_folder() / "0123456789abcdef.partial", "QuillBarrow header undo 1\n{");
    EXPECT_TRUE(roll_back_interrupted_header_edits().empty());
    EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
    EXPECT_TRUE(test::read_file(file) == edited);
}

TEST_F(HeaderUndoTest, a_record_cut_short_while_it_was_saved_goes_and_nothing_of_it_is_written_into_the_file) {
    const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const fs::path record = record_of_a_cut_short_edit(file);
    ASSERT_FALSE(record.empty());
    const std::string whole = test::read_file(record);
    const std::string edited = test::read_file(file);
    // Where a kill or a power cut may stop the saving: before a byte, in
    // the magic, in the header line, among the saved bytes, in the trailer,
    // and just before its last byte.
    const std::size_t trailer_at = whole.rfind("QuillBarrow header undo end ");
    ASSERT_NE(trailer_at, std::string::npos);
    for (const std::size_t length : {std::size_t{0}, std::size_t{10}, whole.find('\n') + 20, whole.size() / 2,
                                     trailer_at, trailer_at + 5, whole.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
        test::write_file(record, whole.substr(0, length));
        EXPECT_TRUE(roll_back_interrupted_header_edits().empty());
        EXPECT_TRUE(test::read_file(file) == edited);
        EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
        EXPECT_TRUE(test::log_messages().empty()) << testing::PrintToString(test::log_messages());
    }
    // Whole, the same record puts the file back.
    test::write_file(record, whole);
    EXPECT_EQ(roll_back_interrupted_header_edits(), std::vector<fs::path>{file});
    EXPECT_TRUE(test::read_file(file) == test::read_file(test::ffmpeg_tagged_mkv()));
}

// FNV-1a, 64 bits, as the earlier records hashed their saved bytes.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

TEST_F(HeaderUndoTest, a_record_of_the_earlier_form_without_a_trailer_still_puts_its_file_back) {
    const fs::path file = copy_fixture(test::ffmpeg_tagged_mkv(), m_dir.path(), "Heat.mkv");
    const fs::path record = record_of_a_cut_short_edit(file);
    ASSERT_FALSE(record.empty());
    // The same record as an earlier build wrote it: its own magic, the hash
    // of the saved bytes in the header line, and nothing after those bytes.
    const std::string whole = test::read_file(record);
    const std::size_t magic_end = whole.find('\n') + 1;
    const std::size_t header_end = whole.find('\n', magic_end) + 1;
    const std::size_t trailer_at = whole.rfind("QuillBarrow header undo end ");
    ASSERT_EQ(whole.substr(0, magic_end), "QuillBarrow header undo 2\n");
    ASSERT_NE(trailer_at, std::string::npos);
    const std::string saved = whole.substr(header_end, trailer_at - header_end);
    auto header = nlohmann::json::parse(whole.substr(magic_end, header_end - 1 - magic_end));
    header["saved_hash"] = fnv1a(saved);
    const std::string earlier = "QuillBarrow header undo 1\n" + header.dump() + "\n" + saved;
    const std::string edited = test::read_file(file);

    // Cut short, it is kept aside: an earlier record was whole by its name.
    test::write_file(record, earlier.substr(0, earlier.size() - 1));
    EXPECT_TRUE(roll_back_interrupted_header_edits().empty());
    EXPECT_TRUE(test::read_file(file) == edited);
    EXPECT_EQ(record_names(), std::vector<std::string>{record.filename().string() + ".kept"});
    fs::remove(record.string() + ".kept");

    test::write_file(record, earlier);
    EXPECT_EQ(roll_back_interrupted_header_edits(), std::vector<fs::path>{file});
    EXPECT_TRUE(test::read_file(file) == test::read_file(test::ffmpeg_tagged_mkv()));
    EXPECT_TRUE(record_names().empty()) << testing::PrintToString(record_names());
}

TEST_F(HeaderUndoTest, the_spans_come_from_the_walk_and_a_file_with_more_than_clusters_among_its_clusters_is_refused) {
    for (const fs::path& fixture : {test::ffmpeg_tagged_mkv(), test::text_subtitles_mkv()}) {
        SCOPED_TRACE(fixture.filename().string());
        const auto layout = media::read_matroska_layout(fixture);
        ASSERT_TRUE(layout) << layout.error();
        EXPECT_FALSE(layout->other_elements_among_clusters);
        const auto spans = header_spans(fixture);
        ASSERT_TRUE(spans) << spans.error();
        EXPECT_EQ(*spans, (HeaderSpans{.size = fs::file_size(fixture),
                                       .head_end = *layout->first_cluster,
                                       .tail_start = *layout->after_last_cluster,
                                       .clusters = layout->clusters}));
        // A walk told where the clusters lie finds what the whole walk
        // finds; told wrong, it walks them all.
        const media::KnownClusters known{
            .first = spans->head_end, .after_last = spans->tail_start, .count = spans->clusters};
        EXPECT_EQ(media::read_matroska_layout(fixture, known), layout);
        const media::KnownClusters wrong{.first = spans->head_end + 1, .after_last = spans->size, .count = 1};
        EXPECT_EQ(media::read_matroska_layout(fixture, wrong), layout);
        // Every Cluster lies between the two, nothing else does.
        for (const auto& element : top_elements(test::read_file(fixture))) {
            const bool cluster = element.id == 0x1F43B675;
            const bool among = element.start >= spans->head_end && element.start < spans->tail_start;
            EXPECT_EQ(cluster, among) << std::hex << element.id << " at " << std::dec << element.start;
        }
    }
    // Clusters of a second each, from both writers; one of them turned into
    // a Void.
    // clang-format off
    const fs::path ffmpeg_made = test::ffmpeg_fixture(
        "clusters-each-second.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10:duration=5", "-c:v", "libx264", "-preset", "ultrafast",
         "-g", "10", "-cluster_time_limit", "1000"});
    // clang-format on
    const fs::path mkvmerge_made =
        test::mkvmerge_fixture("clusters-each-second.mkv", {"--cluster-length", "1000ms", test::video_clip().string()});
    for (const fs::path& fixture : {ffmpeg_made, mkvmerge_made}) {
        SCOPED_TRACE(fixture.filename().string());
        ASSERT_TRUE(header_spans(fixture));
        const fs::path voided = with_void_among_clusters(fixture, m_dir / "voided");
        ASSERT_FALSE(voided.empty());
        const auto voided_layout = media::read_matroska_layout(voided);
        ASSERT_TRUE(voided_layout) << voided_layout.error();
        EXPECT_TRUE(voided_layout->other_elements_among_clusters);
        EXPECT_FALSE(header_spans(voided));
    }
    test::write_file(m_dir / "text.mkv", "not a film");
    EXPECT_FALSE(header_spans(m_dir / "text.mkv"));
}

}  // namespace
}  // namespace qb::edits
