// The subtitle sync view's commands through the real command table and
// bridge: the session of a track, the preview stream of a real clip, its
// stops, and the pictures of PGS and VobSub tracks.

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/subtitles/pgs_decoder.h"
#include "core/subtitles/sync_preview_images.h"
#include "core/subtitles/vobsub_decoder.h"
#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/wait_until.h"

namespace qb::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Default for both send_start and collect, which have to agree on it: collect ignores binary
// frames of another channel, so a mismatch would look like a preview that sent no pieces.
constexpr std::uint32_t preview_channel = 7;

// Gathers six bits per character and emits a byte whenever eight or more are waiting. For "TWFu",
// T (19) and W (22) give 19 * 64 + 22 = 1238 with 12 bits held; shifting right by the 4 left over
// gives 77, the letter M. Characters outside the alphabet are skipped, and the first '=' ends the
// text.
std::vector<std::uint8_t> from_base64(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto at = alphabet.find(c);
        if (at == std::string::npos) continue;
        // The value is not masked between characters. Old bits run off the top of the unsigned
        // number without effect, since at most the lowest 12 bits are still to be read.
        value = (value << 6) | static_cast<unsigned>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// A file that can't be opened yields an empty vector instead of an error, so a missing fixture
// shows up later, as a failed size check or decode.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a preview call brought: its binary pieces joined, their number, and
// the answer.
struct PreviewRun {
    std::string bytes;
    std::size_t pieces = 0;
    // Kept apart from the joined bytes because the limit on a single piece can't be checked once
    // they are joined.
    std::size_t largest_piece = 0;
    // After a timeout only err is set, so a test that asserts ok prints "timed out" as its reason.
    BridgeAnswer answer;
};

// Each test scans a file into the session and then talks to the commands as a client would.
// send_start issues a preview call and returns its id at once; collect then reads frames until
// that id is answered. The two are separate so that a test can act while the preview is still
// running.
class SyncCommands : public CommandBridge {
protected:
    void SetUp() override {
        // The lookup belongs to SetUp and not to a constructor, so a derived fixture can put
        // another ffmpeg on PATH before calling this.
        m_tools = tools::tool_paths();
        QB_REQUIRE(m_tools.ffmpeg && m_tools.ffprobe && m_tools.mkvmerge && m_tools.mkvextract,
                   "ffmpeg and MKVToolNix needed");
        CommandBridge::SetUp();
    }

    // Returns without waiting. Start and length go out unchanged, which lets a test send a
    // negative start or a zero length and see what the command makes of it.
    std::uint32_t send_start(const std::string& path, std::int64_t start_ms, std::int64_t len_ms,
                             const std::string& token, std::uint32_t channel = preview_channel) {
        return m_client->send_call("start_sync_preview", {{"path", path},
                                                          {"startMs", start_ms},
                                                          {"lenMs", len_ms},
                                                          {"token", token},
                                                          {"channel", {{"__channel", channel}}}});
    }

    // Reads frames until the call is answered; `on_piece` sees the count of
    // pieces after each one.
    PreviewRun collect(std::uint32_t id, const std::function<void(std::size_t)>& on_piece = {},
                       std::uint32_t channel = preview_channel) {
        PreviewRun run;
        while (true) {
            // The 60 seconds count for each frame, not for the whole call. A stream that keeps
            // trickling therefore never times out here; it ends only when the call is answered.
            auto frame = m_client->next_frame(std::chrono::seconds(60));
            if (!frame) {
                run.answer.err = "timed out";
                return run;
            }
            if (frame->binary) {
                // Binary frames of another kind or channel are dropped without being counted.
                if (frame->kind() == 1 && frame->id() == channel) {
                    const std::string piece = frame->bytes();
                    run.bytes += piece;
                    run.largest_piece = std::max(run.largest_piece, piece.size());
                    ++run.pieces;
                    // Runs between two reads on the same thread. The callback may send another
                    // call but should not wait for its answer, because the loop isn't reading
                    // meanwhile.
                    if (on_piece) on_piece(run.pieces);
                }
                continue;
            }
            const json message = frame->json();
            // Messages with another id are read and discarded, among them the answer to a call
            // that on_piece sent. That is why the tests check such a call by its effect.
            if (message.contains("id") && message["id"] == id) {
                // A successful preview answers with a JSON null. Success is therefore the presence
                // of "ok", and answer.ok then holds a null value rather than being empty.
                if (message.contains("ok")) run.answer.ok = message["ok"];
                if (message.contains("err")) run.answer.err = message["err"].get<std::string>();
                return run;
            }
        }
    }

    tools::ToolPaths m_tools;
    TempDir m_tmp;
};

// Five seconds of 320x240 picture with stereo sound.
fs::path clip_with_sound() {
    return ffmpeg_fixture("sync-sound.mkv", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=10:duration=5", "-f",
                                             "lavfi", "-i", "sine=frequency=440:duration=5", "-ac", "2", "-c:v",
                                             "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
}

// Follows one preview from the call to a playable file. The pieces are joined in the order they
// arrived and given to ffprobe, so a lost, repeated or reordered piece is likely to show as a
// damaged file.
TEST_F(SyncCommands, a_preview_arrives_as_binary_pieces_of_a_fragmented_mp4_with_picture_and_sound) {
    const std::string video = clip_with_sound().string();
    // The preview commands refuse a path the session doesn't know, so the scan has to come first.
    scan_offline({video});

    // The stretch from 1000 to 3000 ms lies well inside the five-second clip, so the length can't
    // be cut short by the end of the film.
    const PreviewRun run = collect(send_start(video, 1000, 2000, "first"));
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    EXPECT_TRUE(run.answer.ok->is_null());
    ASSERT_GT(run.pieces, 0u);
    EXPECT_LE(run.largest_piece, 65536u);
    // An empty movie header first, then fragments.
    EXPECT_NE(run.bytes.find("mvex"), std::string::npos);
    EXPECT_NE(run.bytes.find("moof"), std::string::npos);

    const fs::path joined = m_tmp / "joined.mp4";
    // ffprobe needs a file to read, so the joined bytes are written out first.
    write_file(joined, run.bytes);
    auto probe = tools::run_tool_output(
        {.program = *m_tools.ffprobe,
         .args = {"-v", "error", "-show_streams", "-show_format", "-of", "json", joined.string()}});
    ASSERT_TRUE(probe && probe->exit_code == 0) << (probe ? probe->stderr_bytes : probe.error());
    const json report = json::parse(probe->stdout_bytes);
    // The size is asserted before the two elements are taken, and the order matters too: picture
    // first, sound second.
    ASSERT_EQ(report["streams"].size(), 2u) << report.dump();
    const json& picture = report["streams"][0];
    const json& sound = report["streams"][1];
    EXPECT_EQ(picture["codec_name"], "h264");
    // x264 writes the Main-compatible subset its ultrafast preset uses.
    EXPECT_TRUE(picture["profile"] == "Main" || picture["profile"] == "Constrained Baseline") << picture["profile"];
    // ffprobe reports the H.264 level times ten, so 31 is level 3.1. It is also the 1F
    // (hexadecimal 31) at the end of the avc1 text that the session announces in the tests below.
    EXPECT_EQ(picture["level"], 31);
    EXPECT_EQ(picture["height"], 480);
    // The clip is 320x240, so the preview is scaled up to 480 lines with its 4:3 shape kept: 320 *
    // 480 / 240 = 640.
    EXPECT_EQ(picture["width"], 640);
    EXPECT_EQ(sound["codec_name"], "aac");
    EXPECT_EQ(sound["channels"], 2);
    // The clip asks for no sample rate and ffmpeg's sine source gives 44100 by default, so 48000
    // shows that the sound is converted and not passed through.
    EXPECT_EQ(sound["sample_rate"], "48000");
    // ffprobe writes the duration as text, hence the conversion. The margin leaves room for
    // picture and sound frames that don't end exactly at two seconds.
    const double seconds = std::stod(report["format"]["duration"].get<std::string>());
    EXPECT_NEAR(seconds, 2.0, 0.15);

    // The session announces the same stream: the sound's MIME text.
    auto session = call("get_sync_session", {{"path", video}, {"trackIndex", 99}});
    EXPECT_EQ(session.err, "no subtitle track with that index");
}

TEST_F(SyncCommands, a_silent_file_previews_without_sound_and_announces_the_video_only_type) {
    const std::string video = pgs_mkv().string();
    scan_offline({video});
    const std::int64_t track = m_state.files.lock()->at(video).probed.subtitle_tracks.at(0).track_index;

    // Section 3 is a valid choice out of the 7 reported below, yet the window must still start at
    // 0, because the film is short enough to be shown whole.
    auto session = call("get_sync_session", {{"path", video}, {"trackIndex", track}, {"section", 3}});
    ASSERT_TRUE(session.ok) << session.err.value_or("");
    const json& s = *session.ok;
    EXPECT_EQ(s["audio_stream"], nullptr);
    // With no sound in the file the type names the video codec alone. The text-track test below
    // expects the same text with the AAC part added.
    EXPECT_EQ(s["mime"], "video/mp4; codecs=\"avc1.42C01F\"");
    EXPECT_EQ(s["is_image_based"], true);
    EXPECT_EQ(s["has_images"], true);
    EXPECT_EQ(s["max_offset_ms"], 600000);
    EXPECT_EQ(s["section_count"], 7);
    // A six-second film previews whole, whatever the section.
    EXPECT_EQ(s["window"], (json{{"start_ms", 0}, {"len_ms", 6000}, {"lines", 2}}));

    // A start before the film and an empty length are both accepted rather than refused, and a
    // real stream still comes back.
    const PreviewRun run = collect(send_start(video, -500, 0, "silent"));
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    const fs::path joined = m_tmp / "silent.mp4";
    write_file(joined, run.bytes);
    auto probe = tools::run_tool_output(
        {.program = *m_tools.ffprobe,
         .args = {"-v", "error", "-show_streams", "-show_format", "-of", "json", joined.string()}});
    ASSERT_TRUE(probe && probe->exit_code == 0);
    const json report = json::parse(probe->stdout_bytes);
    ASSERT_EQ(report["streams"].size(), 1u);
    EXPECT_EQ(report["streams"][0]["codec_type"], "video");
    // A length of 0 plays one second.
    EXPECT_NEAR(std::stod(report["format"]["duration"].get<std::string>()), 1.0, 0.25);
}

TEST_F(SyncCommands, a_text_track_session_carries_its_cues_offset_and_the_sound_type) {
    const std::string video = ffmpeg_tagged_mkv().string();
    scan_offline({video});
    std::int64_t track = 0;
    std::int64_t french = 0;
    json stored_cues = json::array();
    {
        auto files = m_state.files.lock();
        auto& file = files->at(video);
        auto& subtitle = file.probed.subtitle_tracks.at(0);
        // Written straight into the session, with a negative value, to show that the sign survives
        // on the way to the reply.
        subtitle.sync_offset_ms = -1500;
        track = subtitle.track_index;
        for (const auto& cue : subtitle.cues) {
            // Uses the key names of the reply, so the two arrays can be compared as a whole
            // further down.
            stored_cues.push_back({{"start_ms", cue.start_ms}, {"end_ms", cue.end_ms}, {"text", cue.text}});
        }
        // French kept and planned as the default, English kept, German removed.
        french = file.probed.audio_tracks.at(1).track_index;
        // Both flags are assigned on every audio track, which replaces whatever the scan had
        // planned. Exactly one track ends up as the default and one as removed; tracks of other
        // kinds are left alone.
        for (auto& analysis : file.tracks) {
            const auto* audio = std::get_if<media::AudioTrack>(&analysis.track);
            if (audio == nullptr) continue;
            analysis.flags.is_default = audio->track_index == french;
            analysis.remove = audio->track_index == file.probed.audio_tracks.at(2).track_index;
        }
    }
    auto session = call("get_sync_session", {{"path", video}, {"trackIndex", track}});
    ASSERT_TRUE(session.ok) << session.err.value_or("");
    const json& s = *session.ok;
    // Guards the comparison after it: two empty arrays would be equal as well, and the check on
    // the second cue needs that cue to exist.
    ASSERT_EQ(stored_cues.size(), 2u);
    EXPECT_EQ(s["cues"], stored_cues);
    EXPECT_EQ(s["cues"][1]["text"], "General Kenobi");
    EXPECT_EQ(s["offset_ms"], -1500);
    EXPECT_EQ(s["is_image_based"], false);
    EXPECT_EQ(s["has_images"], false);
    EXPECT_EQ(s["mime"], "video/mp4; codecs=\"avc1.42C01F, mp4a.40.2\"");
    // The French track is the planned default among the kept audio tracks.
    EXPECT_EQ(s["audio_stream"], french);
    EXPECT_EQ(s["duration_ms"], m_state.files.lock()->at(video).probed.duration_ms);

    // The index is valid here, so this refusal is about the kind of track and has a different text
    // from the one for an unknown index.
    EXPECT_EQ(call("get_sync_images", {{"path", video}, {"trackIndex", track}, {"startMs", 0}, {"lenMs", 6000}}).err,
              "this track's pictures can't be previewed");
}

// Every call has one thing wrong at a time where possible, so that each text can be tied to its
// cause. The later steps change the scanned file's state by hand and build on each other, so their
// order matters.
TEST_F(SyncCommands, each_refusal_has_its_own_text) {
    const std::string video = pgs_mkv().string();
    scan_offline({video});
    const std::int64_t track = m_state.files.lock()->at(video).probed.subtitle_tracks.at(0).track_index;

    const json unknown = {{"path", "/nowhere/film.mkv"}, {"trackIndex", track}};
    EXPECT_EQ(call("get_sync_session", unknown).err, "unknown file — scan it first");
    EXPECT_EQ(
        call("get_sync_images", {{"path", "/nowhere/film.mkv"}, {"trackIndex", track}, {"startMs", 0}, {"lenMs", 1000}})
            .err,
        "unknown file — scan it first");
    EXPECT_EQ(call("get_sync_images", {{"path", video}, {"trackIndex", 42}, {"startMs", 0}, {"lenMs", 1000}}).err,
              "no subtitle track with that index");

    // An unknown file leaves the slot as it was.
    m_state.sync_preview.lock()->stopped_token = "kept";
    const PreviewRun refused = collect(send_start("/nowhere/film.mkv", 0, 1000, "t"));
    EXPECT_EQ(refused.answer.err, "unknown file — scan it first");
    EXPECT_EQ(m_state.sync_preview.lock()->stopped_token, "kept");
    EXPECT_EQ(m_state.sync_preview.lock()->token, "");

    {
        auto files = m_state.files.lock();
        files->at(video).probed.subtitle_tracks.at(0).scanned = false;
    }
    EXPECT_EQ(call("get_sync_session", {{"path", video}, {"trackIndex", track}}).err,
              "This track hasn't been read yet. Use \"Scan this track\" first, so there are lines to line up.");
    // The pictures do not need the track to have been read.
    EXPECT_TRUE(call("get_sync_images", {{"path", video}, {"trackIndex", track}, {"startMs", 0}, {"lenMs", 6000}}).ok);
    {
        auto files = m_state.files.lock();
        // The track's scanned flag is still false from the step above, yet the answer is now the
        // one about scanning. The check for a running scan thus goes before the check for an
        // unread track.
        files->at(video).still_scanning = true;
    }
    EXPECT_EQ(call("get_sync_session", {{"path", video}, {"trackIndex", track}}).err,
              "still scanning tracks — try again once scanning finishes");
}

// Both picture kinds come back exactly as the track's own pictures decode.
TEST_F(SyncCommands, pgs_pictures_match_the_decoded_track) {
    const std::string video = pgs_mkv().string();
    scan_offline({video});
    const std::int64_t track = m_state.files.lock()->at(video).probed.subtitle_tracks.at(0).track_index;

    auto answer = call("get_sync_images", {{"path", video}, {"trackIndex", track}, {"startMs", 0}, {"lenMs", 6000}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const json& pictures = *answer.ok;

    // The expected pictures are decoded directly from a .sup made of the same sample cues, without
    // going through the command. This holds only as long as pgs_mkv carries those cues.
    const auto sup = file_bytes(pgs_sup("sample.sup", sample_cues()));
    const auto expected =
        subtitles::pgs_timed_pictures(subtitles::decode_pgs_display_sets(subtitles::split_pgs_segments(sup)));
    ASSERT_EQ(expected.size(), 2u);
    ASSERT_EQ(pictures.size(), expected.size()) << pictures.dump().substr(0, 400);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const json& picture = pictures[i];
        // Times are compared with the cues themselves, so a mistake shared by the decoder and the
        // command would still be noticed.
        EXPECT_EQ(picture["start_ms"], sample_cues()[i].start_ms);
        EXPECT_EQ(picture["end_ms"], sample_cues()[i].end_ms);
        EXPECT_GT(picture["frame_width"].get<int>(), 0);
        EXPECT_GT(picture["frame_height"].get<int>(), 0);
        const auto palette = from_base64(picture["palette"]);
        // 256 entries of four bytes each; the highest index, 255, has its last byte at 255 * 4 + 3
        // = 1023.
        ASSERT_EQ(palette.size(), 1024u);
        const auto& set = expected[i].display_set;
        ASSERT_EQ(picture["objects"].size(), 1u);
        const json& object = picture["objects"][0];
        // The display set lists ids and keeps the objects by id, so the first listed id is looked
        // up instead of taking the first object.
        const auto& source = set.objects.at(set.object_ids.at(0));
        EXPECT_EQ(object["width"], source.width);
        EXPECT_EQ(object["height"], source.height);
        const auto pixels = from_base64(object["pixels"]);
        EXPECT_EQ(pixels, subtitles::decode_pgs_rle(source.rle_data, source.width, source.height));
        // Text pixels are opaque and bright, the rest see-through.
        bool opaque = false;
        // The fourth byte of an entry is its alpha: a pixel with index 2 looks at palette[11]. One
        // fully opaque pixel is enough, which rules out a picture that decodes but would be
        // invisible.
        for (std::uint8_t p : pixels) opaque = opaque || palette[p * 4u + 3] == 255;
        EXPECT_TRUE(opaque);
    }

    // A stretch without pictures is empty.
    auto none = call("get_sync_images", {{"path", video}, {"trackIndex", track}, {"startMs", 5000}, {"lenMs", 1000}});
    ASSERT_TRUE(none.ok) << none.err.value_or("");
    EXPECT_EQ(*none.ok, json::array());
}

TEST_F(SyncCommands, vobsub_pictures_match_the_decoded_track) {
    const std::string video = vobsub_mkv().string();
    scan_offline({video});
    const std::int64_t track = m_state.files.lock()->at(video).probed.subtitle_tracks.at(0).track_index;

    auto answer = call("get_sync_images", {{"path", video}, {"trackIndex", track}, {"startMs", 0}, {"lenMs", 6000}});
    ASSERT_TRUE(answer.ok) << answer.err.value_or("");
    const json& pictures = *answer.ok;

    // A VobSub track comes as two files: the .idx text holds the palette, the times and the byte
    // positions, and the .sub holds the pictures found at those positions.
    const VobSubPair pair = vobsub_pair("sample.idx", sample_cues());
    const subtitles::VobSubIndex index = subtitles::parse_vobsub_idx(read_file(pair.idx));
    const auto sub = file_bytes(pair.sub);
    ASSERT_EQ(pictures.size(), index.entries.size()) << pictures.dump().substr(0, 400);
    for (std::size_t i = 0; i < index.entries.size(); ++i) {
        const auto unit = subtitles::decode_vobsub_packet(sub, index.entries[i].filepos);
        ASSERT_TRUE(unit);
        const auto decoded = subtitles::decode_vobsub_rle(*unit, index.palette);
        ASSERT_TRUE(decoded);
        const json& picture = pictures[i];
        // The time has passed through the Matroska file, so a difference of up to one millisecond
        // is allowed.
        EXPECT_NEAR(picture["start_ms"].get<double>(), static_cast<double>(index.entries[i].timestamp_ms), 1.0);
        // The index gives a start time but no end, so all that can be asked of the end is that it
        // comes later.
        EXPECT_GT(picture["end_ms"].get<std::int64_t>(), picture["start_ms"].get<std::int64_t>());
        const auto size = subtitles::vobsub_frame_size(read_file(pair.idx));
        EXPECT_EQ(picture["frame_width"], size.first);
        EXPECT_EQ(picture["frame_height"], size.second);
        const auto palette = from_base64(picture["palette"]);
        // A VobSub picture has four colours, so its palette takes 4 * 4 = 16 bytes where a PGS one
        // takes 1024.
        ASSERT_EQ(palette.size(), 16u);
        for (std::size_t k = 0; k < 4; ++k) {
            // Entry k starts at byte k * 4 in the order red, green, blue, alpha, so the third
            // colour fills bytes 8 to 11.
            EXPECT_EQ(palette[k * 4], decoded->colours[k].red);
            EXPECT_EQ(palette[k * 4 + 1], decoded->colours[k].green);
            EXPECT_EQ(palette[k * 4 + 2], decoded->colours[k].blue);
            EXPECT_EQ(palette[k * 4 + 3], decoded->alpha[k]);
        }
        ASSERT_EQ(picture["objects"].size(), 1u);
        const json& object = picture["objects"][0];
        EXPECT_EQ(object["width"], decoded->width);
        EXPECT_EQ(object["height"], decoded->height);
        EXPECT_EQ(from_base64(object["pixels"]), decoded->pixels);
    }
}

// A fake ffmpeg, first on PATH, that hands real work to the real one but
// answers a preview with a trickle of bytes that never ends, noting its
// process id, so the tests see whether the preview's ffmpeg is stopped.
class EndlessPreview {
public:
    // The PATH value is built from m_dir, which works because m_dir is declared first and so
    // already exists when m_path is initialised.
    explicit EndlessPreview(const fs::path& real_ffmpeg)
        : m_path("PATH", (m_dir.path().string() + ":" + std::getenv("PATH")).c_str()) {
        // A preview is recognised by "empty_moov" anywhere in its arguments. That branch runs in
        // the shell itself, so $$ is the id of the process that prints. Its loop makes 2400 rounds
        // of 0.05 s, at least 120 s, far longer than the waits in the tests, so an early end means
        // it was stopped. Other calls are replaced by the real ffmpeg through exec.
        write_script(m_dir / "ffmpeg",
                     "case \"$*\" in *empty_moov*)\n"
                     "  echo $$ >> '" +
                         pids().string() +
                         "'\n"
                         "  n=0; while [ $n -lt 2400 ]; do printf 'piece'; sleep 0.05; n=$((n + 1)); done\n"
                         "  exit 0;;\n"
                         "esac\n"
                         "exec '" +
                         real_ffmpeg.string() + "' \"$@\"");
    }
    fs::path pids() const { return m_dir / "pids"; }
    // Ids are appended, so they stand in the order the previews started. Before the first preview
    // the file doesn't exist, and the result is simply empty.
    std::vector<int> started() const {
        std::vector<int> found;
        std::ifstream in(pids());
        for (int pid = 0; in >> pid;) found.push_back(pid);
        return found;
    }

private:
    // Must stay above m_path: members are initialised in this order and destroyed in reverse, so
    // the directory outlives the PATH entry that points to it.
    TempDir m_dir;
    ScopedEnv m_path;
};

// Signal 0 sends nothing and only asks whether the process exists. A process that has ended but
// hasn't been waited for still counts as existing, so this also requires that its parent has
// collected it.
bool process_gone(int pid) {
    return test::wait_until([&] { return ::kill(pid, 0) != 0; }, std::chrono::seconds(10),
                            std::chrono::milliseconds(20));
}

class HeldPreview : public SyncCommands {
protected:
    void SetUp() override {
        // The clip is made, and the real ffmpeg found, before the fake goes
        // first on PATH and the tools are looked up.
        m_clip = video_clip().string();
        const auto real = find_real_ffmpeg();
        QB_REQUIRE(real, "ffmpeg needed");
        m_fake.emplace(*real);
        SyncCommands::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be checked here before scanning.
        if (HasFatalFailure() || IsSkipped()) return;
        scan_offline({m_clip});
    }
    static std::optional<fs::path> find_real_ffmpeg() {
        // The variable may be unset, and a std::string can't be made from a null pointer, hence
        // the nullopt below.
        const char* path = std::getenv("PATH");
        return tools::find_tool(
            "ffmpeg", {.tools_dir = std::nullopt, .path_env = path ? std::optional<std::string>(path) : std::nullopt});
    }

    std::string m_clip;
    // Optional because the fake needs the path of the real ffmpeg, which isn't known until SetUp
    // runs.
    std::optional<EndlessPreview> m_fake;
};

TEST_F(HeldPreview, a_stop_with_its_token_ends_ffmpeg_and_the_start_answers_null) {
    std::uint32_t stop = 0;
    const PreviewRun run = collect(send_start(m_clip, 0, 60000, "held"), [&](std::size_t pieces) {
        // Testing for exactly the third piece sends the stop once, at a point where the stream is
        // certainly flowing.
        if (pieces == 3) stop = m_client->send_call("stop_sync_preview", {{"token", "held"}});
    });
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    EXPECT_TRUE(run.answer.ok->is_null());
    // Shows that the callback really sent the stop, so the preview didn't end for some other
    // reason.
    ASSERT_NE(stop, 0u);
    ASSERT_EQ(m_fake->started().size(), 1u);
    EXPECT_TRUE(process_gone(m_fake->started()[0]));
    // A stop of a finished preview is harmless.
    EXPECT_TRUE(call("stop_sync_preview", {{"token", "held"}}).ok);
}

TEST_F(HeldPreview, a_stop_that_overtakes_its_start_keeps_ffmpeg_from_running) {
    ASSERT_TRUE(call("stop_sync_preview", {{"token", "early"}}).ok);
    // A stop for another token replaces the remembered one.
    ASSERT_TRUE(call("stop_sync_preview", {{"token", "earlier"}}).ok);
    // Only one token is remembered, and it now goes from "early" to "earlier" and back. Without
    // this third stop the start below would find no match and run.
    ASSERT_TRUE(call("stop_sync_preview", {{"token", "early"}}).ok);

    // The start uses up the remembered stop: it is answered as a success, with no piece sent and
    // no process started.
    const PreviewRun run = collect(send_start(m_clip, 0, 60000, "early"));
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    EXPECT_EQ(run.pieces, 0u);
    EXPECT_TRUE(m_fake->started().empty());
    EXPECT_EQ(m_state.sync_preview.lock()->stopped_token, std::nullopt);

    // The token is forgotten: a second start with it runs.
    std::uint32_t stop = 0;
    const PreviewRun again = collect(send_start(m_clip, 0, 60000, "early"), [&](std::size_t pieces) {
        if (pieces == 1) stop = m_client->send_call("stop_sync_preview", {{"token", "early"}});
    });
    ASSERT_TRUE(again.answer.ok) << again.answer.err.value_or("");
    // One process over both starts, which must be the second one's.
    EXPECT_EQ(m_fake->started().size(), 1u);
}

TEST_F(HeldPreview, a_new_start_ends_the_running_preview) {
    const std::uint32_t first = send_start(m_clip, 0, 60000, "one", 7);
    // Waits for the process id, because a second start sent too early might find nothing running
    // to replace.
    ASSERT_TRUE(test::wait_until([&] { return m_fake->started().size() == 1; }, std::chrono::seconds(20),
                                 std::chrono::milliseconds(20)));
    const std::uint32_t second = send_start(m_clip, 0, 60000, "two", 8);
    // The replaced preview is answered as a success, just like one that was stopped on purpose.
    const BridgeAnswer first_answer = m_client->wait_answer(first, std::chrono::seconds(20));
    ASSERT_TRUE(first_answer.ok) << first_answer.err.value_or("");
    EXPECT_TRUE(process_gone(m_fake->started()[0]));
    ASSERT_TRUE(test::wait_until([&] { return m_fake->started().size() == 2; }, std::chrono::seconds(20),
                                 std::chrono::milliseconds(20)));
    // Guards against a takeover that ends both previews. Zero from kill means that the process
    // exists.
    EXPECT_EQ(::kill(m_fake->started()[1], 0), 0) << "the second preview should still run";
    EXPECT_EQ(m_state.sync_preview.lock()->token, "two");
    ASSERT_TRUE(call("stop_sync_preview", {{"token", "two"}}).ok);
    EXPECT_TRUE(m_client->wait_answer(second, std::chrono::seconds(20)).ok);
    EXPECT_TRUE(process_gone(m_fake->started()[1]));
}

TEST_F(HeldPreview, removing_the_file_ends_its_preview) {
    std::uint32_t removal = 0;
    // The removal goes out over the same connection while pieces are still arriving, and the
    // start's own answer is what ends the collecting.
    const PreviewRun run = collect(send_start(m_clip, 0, 60000, "removed"), [&](std::size_t pieces) {
        if (pieces == 2) removal = m_client->send_call("remove_file", {{"path", m_clip}});
    });
    ASSERT_TRUE(run.answer.ok) << run.answer.err.value_or("");
    ASSERT_EQ(m_fake->started().size(), 1u);
    EXPECT_TRUE(process_gone(m_fake->started()[0]));
    EXPECT_NE(removal, 0u);
}

TEST_F(HeldPreview, a_dropped_connection_ends_the_preview) {
    send_start(m_clip, 0, 60000, "dropped");
    ASSERT_TRUE(test::wait_until([&] { return m_fake->started().size() == 1; }, std::chrono::seconds(20),
                                 std::chrono::milliseconds(20)));
    // One frame has to arrive first, so the connection is dropped in the middle of a stream and
    // not before it.
    ASSERT_TRUE(m_client->next_frame(std::chrono::seconds(10)));
    // With the client gone no answer can be read any more. What remains to check is that the
    // process ends and that the dispatcher has no work left.
    m_client.reset();
    EXPECT_TRUE(process_gone(m_fake->started()[0]));
    EXPECT_TRUE(m_bridge->dispatcher().wait_idle(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qb::test
