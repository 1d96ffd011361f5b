// matching_files and copy_track_choices through the real command table, on
// real "episodes" with the same tracks and on near misses, all scanned by
// the real scan.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/media/track_layout.h"
#include "core/session/track_choices.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

using nlohmann::json;
using Paths = std::vector<std::string>;

// Three episodes that are one file under three names; a near miss whose
// English subtitle track (4) is labelled German; a near miss with one more
// copy of the English mono audio track (1).
class TrackCopyCommands : public test::CommandBridge {
protected:
    void SetUp() override {
        test::CommandBridge::SetUp();
        const auto episode = test::text_subtitles_mkv();
        const auto relabelled =
            test::mkvmerge_fixture("track-copy-english-as-german.mkv", {"--language", "4:ger", episode.string()});
        // mkvmerge applies options to the file named after them, so the second copy of the episode
        // adds audio track 1 and nothing else. Two tracks then share one description, which leaves
        // no clear partner for track 1.
        const auto extra_audio = test::mkvmerge_fixture(
            "track-copy-extra-mono-audio.mkv",
            {episode.string(), "--no-video", "--no-subtitles", "--audio-tracks", "1", episode.string()});
        m_e01 = place(episode, "Show S01E01.mkv");
        m_e02 = place(episode, "Show S01E02.mkv");
        m_e03 = place(episode, "Show S01E03.mkv");
        m_relabelled = place(relabelled, "Show S01E04.mkv");
        m_extra_audio = place(extra_audio, "Show S01E05.mkv");
        scan_offline({m_e01, m_e02, m_e03, m_relabelled, m_extra_audio});
    }

    // The session is keyed by path, so each episode needs a file of its own even where the content
    // is the same.
    std::string place(const std::filesystem::path& file, const std::string& name) {
        std::filesystem::copy_file(file, m_dir / name);
        return (m_dir / name).string();
    }

    // Returns a copy taken under the lock. A test can therefore keep one as a "before" state, and
    // later commands don't change it.
    session::SessionFile entry(const std::string& path) {
        auto files = m_state.files.lock();
        const session::SessionFile* file = session::find_session_file(*files, path);
        if (file == nullptr) throw std::logic_error("not in the session: " + path);
        return *file;
    }
    // The target track paired with the source's track, if any.
    std::optional<std::int64_t> partner(const std::string& source, std::int64_t track, const std::string& target) {
        // The pairs run from source to target. A track without a partner is missing from them,
        // which becomes nullopt here.
        for (const auto& [from, to] : media::match_track_layouts(entry(source).probed, entry(target).probed)) {
            if (from == track) return to;
        }
        return std::nullopt;
    }

    void edit(const std::string& path, std::int64_t track, const std::string& field, const json& value) {
        auto answer =
            call("update_track_field", {{"path", path}, {"trackIndex", track}, {"field", field}, {"value", value}});
        // ASSERT leaves only this helper, so the calling test carries on after a failed edit.
        ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    }
    json matching(const std::string& path) {
        auto answer = call("matching_files", {{"path", path}});
        // EXPECT is used because ASSERT can't stand in a function that returns a value. A failed
        // call then gives a JSON null, which equals no expected list.
        EXPECT_TRUE(answer.ok) << answer.err.value_or("");
        return answer.ok.value_or(json());
    }
    // The reply is compared exactly, order included, so the expected paths are sorted first.
    static json lists(Paths to_change, Paths with_own_changes) {
        std::ranges::sort(to_change);
        std::ranges::sort(with_own_changes);
        return {{"to_change", to_change}, {"with_own_changes", with_own_changes}};
    }
    test::BridgeAnswer copy(const std::string& source, const Paths& targets) {
        return call("copy_track_choices", {{"path", source}, {"targets", targets}});
    }

    test::TempDir m_dir;
    std::string m_e01, m_e02, m_e03, m_relabelled, m_extra_audio;
};

TEST_F(TrackCopyCommands, a_name_is_offered_to_and_copied_onto_episodes_with_the_same_tracks_only) {
    // What the near misses are made for.
    ASSERT_EQ(partner(m_e01, 4, m_e02), 4);
    ASSERT_EQ(partner(m_e01, 4, m_relabelled), std::nullopt) << "another language";
    ASSERT_EQ(partner(m_e01, 4, m_extra_audio), 4);
    ASSERT_EQ(partner(m_e01, 1, m_extra_audio), std::nullopt) << "one more track of that description";
    ASSERT_EQ(partner(m_e01, 1, m_relabelled), 1);

    EXPECT_EQ(matching(m_e01), lists({}, {})) << "no own changes yet";
    EXPECT_EQ(matching("/nowhere/show.mkv"), lists({}, {}));

    // E02 gets a change of its own before the comparison. It must then appear in both lists, while
    // E03 and E05 are only in the first.
    edit(m_e02, 4, "name", "Their English");
    edit(m_e01, 4, "name", "English (cleaned)");
    EXPECT_EQ(matching(m_e01), lists({m_e02, m_e03, m_extra_audio}, {m_e02}));

    const session::SessionFile relabelled_before = entry(m_relabelled);
    // Besides two good targets the list has a near miss, the source itself and an unknown path.
    // The last two are left out of the reply; the near miss is in it, but unchanged.
    auto answer = copy(m_e01, {m_e02, m_e03, m_relabelled, m_e01, "/nowhere/show.mkv"});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const json& reply = *answer.ok;
    std::vector<std::string> members;
    // A JSON object is walked in key order, so the collected paths come out sorted and can be
    // compared with a fixed list.
    for (const auto& [path, member] : reply.items()) members.push_back(path);
    EXPECT_EQ(members, (Paths{m_e02, m_e03, m_relabelled}));
    for (const auto& path : {m_e02, m_e03}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(track_of(reply[path], 4)["name"], "English (cleaned)");
        EXPECT_TRUE(reply[path].contains("destination_path"));
        EXPECT_TRUE(reply[path].contains("library_note"));
        // The copied field is marked as set on the target, by track and field name.
        EXPECT_TRUE(entry(path).track_field_marks.contains({4, "name"}));
    }
    EXPECT_EQ(track_of(reply[m_relabelled], 4)["name"],
              track_of({{"tracks", session::session_tracks_view(relabelled_before)}}, 4)["name"]);
    EXPECT_EQ(entry(m_relabelled).choices, relabelled_before.choices);

    // Done once, nothing more to offer but the file not yet copied to; the
    // copied name is no own change of E02 to pass on.
    EXPECT_EQ(matching(m_e01), lists({m_extra_audio}, {}));
    EXPECT_EQ(matching(m_e02), lists({}, {}));
}

// The mirror image of the name test: track 1 has a partner in the relabelled file but not in the
// one with the additional audio track, so the two near misses change places.
TEST_F(TrackCopyCommands, an_audio_change_skips_the_file_with_one_more_such_track) {
    edit(m_e01, 1, "name", "Described");
    EXPECT_EQ(matching(m_e01), lists({m_e02, m_e03, m_relabelled}, {}));
    const session::SessionFile before = entry(m_extra_audio);
    auto answer = copy(m_e01, {m_extra_audio});
    // Having nothing to copy is no error; only the unchanged choices and tracks show that the file
    // was skipped.
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    EXPECT_EQ(entry(m_extra_audio).choices, before.choices);
    EXPECT_EQ(entry(m_extra_audio).tracks, before.tracks);
}

TEST_F(TrackCopyCommands, a_verdict_is_copied_to_files_neither_queued_nor_still_scanning) {
    edit(m_e01, 5, "verdict", "commentary");
    // The queue entry and the scanning flag are set by hand after the edit, so that one file is
    // barred for each of the two reasons.
    m_state.queue.lock()->jobs[m_e03] = write::WriteRequest{};
    m_state.files.lock()->at(m_extra_audio).still_scanning = true;

    Paths expected = {m_e02};
    // Whether the relabelled file has a partner for track 5 is asked of the matcher instead of
    // being assumed.
    if (partner(m_e01, 5, m_relabelled)) expected.push_back(m_relabelled);
    EXPECT_EQ(matching(m_e01), lists(expected, {}));

    const session::SessionFile e03_before = entry(m_e03);
    const session::SessionFile extra_before = entry(m_extra_audio);
    auto answer = copy(m_e01, {m_e02, m_e03, m_extra_audio});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    // Queued and still scanning targets are missing from the reply altogether, unlike a near miss,
    // which is listed without a change.
    EXPECT_EQ(answer.ok->size(), 1u) << answer.ok->dump();
    const json track = track_of((*answer.ok)[m_e02], 5);
    EXPECT_EQ(track["verdict"], "commentary");
    EXPECT_EQ(track["confidence"], 1.0);
    // The evidence grows by a sentence with each verdict, so the newest is the last one.
    EXPECT_EQ(track["evidence"].back(), "manually reclassified to commentary via Inspect subtitles");
    EXPECT_EQ(entry(m_e03), e03_before);
    EXPECT_EQ(entry(m_extra_audio), extra_before);

    // Another copy would add one more evidence sentence: E02 is offered
    // again. A queued source may still be copied from.
    m_state.queue.lock()->jobs[m_e01] = write::WriteRequest{};
    EXPECT_EQ(matching(m_e01), lists(expected, {}));
}

TEST_F(TrackCopyCommands, an_unknown_or_still_scanning_source_is_refused) {
    edit(m_e01, 4, "name", "English (cleaned)");
    EXPECT_EQ(copy("/nowhere/show.mkv", {m_e02}).err, "this file is still being read");
    m_state.files.lock()->at(m_e01).still_scanning = true;
    EXPECT_EQ(copy(m_e01, {m_e02}).err, "this file is still being read");
    // Asking for matches of a file still being scanned gives empty lists, where copying from it
    // gives an error.
    EXPECT_EQ(matching(m_e01), lists({}, {}));
    // Neither refused copy may have written to its target.
    EXPECT_TRUE(entry(m_e02).choices.empty());
}

}  // namespace
}  // namespace qb::commands
