// What the Compress stage shows of a file before it is encoded, through the
// bridge on generated clips: the command lines, which the queue's job
// builder gives for the same file and which really encode it, and the size
// estimate beside the size of that encode.

#include <filesystem>

#include <gtest/gtest.h>

#include "core/encode/command_preview.h"
#include "core/encode/encode_settings_reader.h"
#include "core/encode/encode_settings_writer.h"
#include "core/encode/pass_args.h"
#include "core/media/track_view.h"
#include "core/platform/data_dir.h"
#include "core/tools/tool_runner.h"
#include "core/write/compress_job.h"
#include "core/write/file_write.h"
#include "desktop/native/scan/compress_inputs.h"
#include "desktop/native/state/compress_state.h"
#include "desktop/native/state/measured_crop.h"
#include "desktop/native/state/track_command_checks.h"
#include "tests/commands/command_bridge.h"
#include "tests/fixtures/media_fixtures.h"
#include "tests/fixtures/required.h"
#include "tests/fixtures/temp_dir.h"

namespace qb::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Standard Base64 back to bytes; stops at the first "=".
std::string from_base64(std::string_view text) {
    // The position of a character in this string is its six-bit value, so the order must not
    // change.
    const std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    // Bits queue up here, newest lowest. Older ones are left to run off the top, which does no
    // harm because only the bits not yet written are read.
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const auto value = alphabet.find(c);
        // One character outside the alphabet, a line break included, gives an empty string, which
        // then fails the caller's check for a JPEG.
        if (value == std::string_view::npos) return {};
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        // Four characters give three bytes. "/9j/" has the values 63, 61, 35 and 63: after two
        // characters there are 12 bits, FF is written and 4 stay; the third makes 10, D8 is
        // written and 2 stay; the last makes 8 and gives FF.
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return bytes;
}

// These tests run the real tools on small generated clips, so a plan can be compared with the
// queue's and even carried out. The session entries come from a scan of a copied clip, except in
// the test of per-track choices, which uses a placeholder.
class CompressViews : public test::CommandBridge {
protected:
    void SetUp() override {
        m_tools = tools::tool_paths();
        // The tests dereference the paths of ffmpeg and ffprobe without looking again, so this
        // check has to come before them.
        QB_REQUIRE(m_tools.ffmpeg && m_tools.ffprobe && m_tools.mkvmerge, "ffmpeg and MKVToolNix needed");
        // Clears what an earlier run left before the bridge is set up, so each test starts from
        // the initial compress state alone.
        std::filesystem::remove_all(*platform::app_data_dir());
        test::CommandBridge::SetUp();
        *m_state.compress.lock() = state::initial_compress_state();
    }
    void TearDown() override {
        test::CommandBridge::TearDown();
        std::filesystem::remove_all(*platform::app_data_dir());
    }

    // A refused command fails the test without stopping it and gives JSON null.
    json ok(std::string_view command, const json& args = json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.ok) << command << ": " << answer.err.value_or("");
        return answer.ok.value_or(json());
    }
    // An answer where a refusal was due fails the test and gives an empty string.
    std::string err(std::string_view command, const json& args = json::object()) {
        auto answer = call(command, args);
        EXPECT_TRUE(answer.err) << command << " answered " << answer.ok.value_or(json()).dump();
        return answer.err.value_or("");
    }

    // A private copy of a generated clip, scanned.
    std::string scanned_copy(const fs::path& clip, const std::string& name) {
        // copy_file throws if the target exists, so a test that needs two files must give them
        // different names. The returned string is also the key of the file in m_state.files.
        const fs::path copy = m_dir / name;
        fs::copy_file(clip, copy);
        scan_offline({copy.string()});
        return copy.string();
    }

    // Updates merge, so what an earlier call set stays until a later one names it. Some tests
    // depend on this, such as a crop mode kept through a change of encoder.
    void batch(const json& updates) { ok("update_compress_settings", {{"scope", "batch"}, {"updates", updates}}); }

    // The passes the queue's encode plans for the file now.
    write::PlannedEncode queue_job(const std::string& path) {
        // Takes the same three steps as an encode: gather the inputs, settle the crop, plan the
        // passes. It reads the state at the time of the call, so settings must be in place first.
        auto inputs = scan::compress_inputs_for_file(m_state, path);
        EXPECT_TRUE(inputs) << inputs.error();
        std::optional<std::string> crop = state::auto_crop_for(m_state, path, *inputs, m_tools);
        auto planned = write::plan_encode(*inputs, crop, m_tools);
        EXPECT_TRUE(planned) << planned.error();
        return *planned;
    }

    tools::ToolPaths m_tools;
    test::TempDir m_tmp;
    // Members are initialised in the order they are declared, so m_tmp has to stand above this
    // line.
    fs::path m_dir = m_tmp.path();
};

TEST_F(CompressViews, the_command_is_what_the_queue_runs_and_it_encodes_near_the_estimated_size) {
    const std::string path = scanned_copy(test::ffmpeg_tagged_mkv(), "Film.mkv");
    // Bitrate mode makes the size predictable from rate and duration. One pass and no crop keep
    // the command to a single line without a log or a measurement.
    batch({{"encoder", "x264"},
           {"quality_mode", "bitrate"},
           {"bitrate", 400},
           {"two_pass", false},
           {"crop_mode", "off"},
           {"container", "mkv"}});
    const json reply = ok("get_compress_command", {{"path", path}});
    const write::PlannedEncode built = queue_job(path);
    // Stops the test here if the count is wrong, since passes[0] is read below.
    ASSERT_EQ(built.job.passes.size(), 1u);
    EXPECT_EQ(reply["command"], encode::command_text(built.job.passes));

    // The command names the real tool, the source and an output beside it
    // that never overwrites it.
    const auto& pass = built.job.passes[0];
    // A pass is a plain list of arguments with the program first. Quoting comes in only when
    // command_text turns it into a line, so path is found here as it stands.
    EXPECT_EQ(pass.front(), m_tools.ffmpeg->string());
    EXPECT_NE(std::ranges::find(pass, path), pass.end());
    // "Film.mkv" becomes "Film - edited.mkv" in the same folder, so the source and the result
    // can't be the same file.
    EXPECT_EQ(built.output_path, (m_dir / "Film - edited.mkv").string());
    EXPECT_EQ(pass.back(), built.output_path);
    // Checked before the encode below runs; later the file would exist for a good reason.
    EXPECT_FALSE(fs::exists(built.output_path)) << "the preview wrote something";

    auto settings = ok("get_compress_effective_settings", {{"path", path}});
    // The key is worked out from the effective settings alone, so a page can tell whether a
    // command it shows still belongs to the settings it has.
    EXPECT_EQ(reply["settings_key"], write::settings_key(encode::encode_settings_from_value(settings).value()));
    EXPECT_TRUE(reply["warnings"].is_array());

    // Run what the preview showed and set the result beside the estimate.
    auto run = tools::run_tool_output({.program = pass.front(), .args = {pass.begin() + 1, pass.end()}});
    // The first element is the program and the rest its arguments, handed over as a list, so no
    // shell and no quoting is involved.
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0u) << run->stderr_bytes;
    const auto written = static_cast<double>(fs::file_size(built.output_path));
    auto inputs = scan::compress_inputs_for_file(m_state, path);
    ASSERT_TRUE(inputs);
    // The estimate is in GB of a thousand million bytes, so it is multiplied by 1e9 to compare
    // with the size on disk.
    const double estimate =
        encode::estimated_size_gb(inputs->settings, inputs->tracks, inputs->probed_file.duration_ms) * 1e9;
    const double ratio = written / estimate;
    std::printf("written %.0f bytes, estimated %.0f bytes, ratio %.2f\n", written, estimate, ratio);
    // The band is the same factor both ways, 1 / 0.4 being 2.5. It is this wide because on a short
    // clip the encoder has little time to settle on its rate and the container's own bytes weigh
    // more.
    EXPECT_GT(ratio, 0.4);
    EXPECT_LT(ratio, 2.5);
    EXPECT_EQ(reply["estimated_size"],
              encode::estimated_size_text(inputs->settings, inputs->tracks, inputs->probed_file.duration_ms));
    // Two decimals of a GB can't show a clip this small: whatever rounds below 0.005 GB, about 5
    // MB, reads as 0.00.
    EXPECT_EQ(reply["estimated_size"], "0.00 GB");
    fs::remove(built.output_path);
}

TEST_F(CompressViews, two_passes_give_two_lines_and_odd_arguments_are_quoted) {
    const std::string path = scanned_copy(test::ffmpeg_tagged_mkv(), "Film.mkv");
    {
        // The block ends the lock before the next command runs, since commands need the same
        // state.
        auto files = m_state.files.lock();
        auto& rename = files->at(path).rename;
        // The apostrophe, spaces and brackets all mean something to a shell, so this name tests
        // the quoting of the title argument.
        rename.new_filename = "Don't Look Now (1973).mkv";
        rename.apply_container_title = true;
    }
    batch({{"encoder", "x264"},
           {"quality_mode", "bitrate"},
           {"bitrate", 400},
           {"two_pass", true},
           {"crop_mode", "off"},
           {"container", "mkv"}});
    const json reply = ok("get_compress_command", {{"path", path}});
    const std::string command = reply["command"];
    const auto newline = command.find('\n');
    // One line break and no second one: exactly two passes.
    ASSERT_NE(newline, std::string::npos) << command;
    EXPECT_EQ(command.find('\n', newline + 1), std::string::npos) << command;
    const std::string first = command.substr(0, newline);
    const std::string second = command.substr(newline + 1);
    const std::string ffmpeg = encode::shell_quoted(m_tools.ffmpeg->string());
    EXPECT_TRUE(first.starts_with(ffmpeg + " ")) << first;
    EXPECT_TRUE(second.starts_with(ffmpeg + " ")) << second;
    // The first pass only gathers statistics, so its output goes to the null device and just the
    // second line names a file.
    EXPECT_TRUE(first.ends_with(" " + std::string(encode::null_output_path))) << first;
    // Single quotes can't hold an apostrophe, so the quoted text is closed, an escaped apostrophe
    // added and the text opened again: Don'\''t. The title is the new file name without its
    // extension.
    EXPECT_NE(second.find("'title=Don'\\''t Look Now (1973)'"), std::string::npos) << second;
    // The two-pass log is named afresh for every job; all else is the same.
    const auto without_log_name = [](std::vector<std::vector<std::string>> passes) {
        for (auto& pass : passes) {
            // Stops one short of the end so that pass[i + 1] exists. The function works on its own
            // copy of the passes.
            for (std::size_t i = 0; i + 1 < pass.size(); ++i) {
                if (pass[i] == "-passlogfile") pass[i + 1] = "LOG";
            }
        }
        return passes;
    };
    std::string shown = reply["command"];
    const std::string log_argument = "-passlogfile ";
    // The same replacement on the finished text. The name runs from the end of "-passlogfile " to
    // the next space, so this relies on a log path without spaces. The search goes on one
    // character further, or it would find the same place again.
    for (auto at = shown.find(log_argument); at != std::string::npos; at = shown.find(log_argument, at + 1)) {
        const auto start = at + log_argument.size();
        shown.replace(start, shown.find(' ', start) - start, "LOG");
    }
    EXPECT_EQ(shown, encode::command_text(without_log_name(queue_job(path).job.passes)));
    // No two-pass log is left by a preview.
    for (const auto& entry : fs::directory_iterator(m_dir)) {
        // Besides the log this also rules out an output file: the copied clip is the only thing in
        // the folder.
        EXPECT_EQ(entry.path().filename(), "Film.mkv") << entry.path();
    }
}

TEST_F(CompressViews, a_video_copy_is_the_same_size_and_measures_no_crop_while_an_encode_measures_once) {
    const std::string path = scanned_copy(test::ffmpeg_tagged_mkv(), "Film.mkv");
    // Crop mode "auto" would call for a measurement, but a copied stream can't be cropped, so none
    // is due.
    batch({{"encoder", "copy"}, {"crop_mode", "auto"}, {"container", "mkv"}});
    const json copy = ok("get_compress_command", {{"path", path}});
    EXPECT_EQ(copy["estimated_size"], "same");
    // A lock taken inside an expression lasts for that statement only, so the next command finds
    // the state free.
    EXPECT_TRUE(m_state.compress.lock()->crop_cache.empty());

    // Names only what changes; crop_mode "auto" and the container stay from the call above and now
    // take effect.
    batch({{"encoder", "x265"}, {"quality_mode", "crf"}, {"quality", 22}});
    const json encode = ok("get_compress_command", {{"path", path}});
    EXPECT_NE(encode["estimated_size"], "same");
    // The measured crop is kept under the file's path, where later views and the queue's job can
    // find it.
    EXPECT_EQ(m_state.compress.lock()->crop_cache.count(path), 1u);
    // The encoder is part of the key, so a command made for the copy is recognised as out of date.
    EXPECT_NE(copy["settings_key"], encode["settings_key"]);
    EXPECT_NE(encode["command"].get<std::string>().find("libx265"), std::string::npos);
}

TEST_F(CompressViews, an_mp4_that_must_carry_picture_subtitles_is_written_as_mkv_and_said_so_first) {
    const std::string path = scanned_copy(test::pgs_mkv(), "Film.mkv");
    batch({{"encoder", "x264"}, {"container", "mp4"}, {"crop_mode", "off"}});
    // Keep the picture track whatever the plan said.
    {
        auto files = m_state.files.lock();
        for (auto& track : files->at(path).tracks) {
            // Both flags have to be cleared: the plan from the scan may have marked the picture
            // track for removal or left it undecided, and then MP4 would do.
            track.remove = false;
            track.pending = false;
        }
    }
    const json reply = ok("get_compress_command", {{"path", path}});
    ASSERT_FALSE(reply["warnings"].empty());
    // The first entry is checked because the change of container must come before any other
    // warning.
    EXPECT_EQ(reply["warnings"][0],
              "Written as MKV: MP4 can't hold this file's picture-based subtitles (PGS or VobSub). Remove them in "
              "Organise, or convert them to text there, to keep it MP4.");
    auto settings = encode::encode_settings_from_value(ok("get_compress_effective_settings", {{"path", path}})).value();
    // The user's choice isn't rewritten. Only the planned job turns to MKV, so removing the
    // subtitles later brings MP4 back.
    EXPECT_EQ(settings.container, "mp4");
    settings.container = "mkv";
    // The key belongs to the settings the job really uses, with container "mkv", and not to those
    // stored for the file.
    EXPECT_EQ(reply["settings_key"], write::settings_key(settings));
    // The closing quote is there because the output name contains spaces and so is quoted as a
    // whole.
    EXPECT_TRUE(reply["command"].get<std::string>().ends_with(".mkv'")) << reply["command"];
}

TEST_F(CompressViews, a_queued_file_shows_its_frozen_settings_and_an_unknown_file_is_refused) {
    const std::string path = scanned_copy(test::ffmpeg_tagged_mkv(), "Film.mkv");
    batch({{"encoder", "x264"}, {"crop_mode", "off"}, {"container", "mkv"}});
    // Starts from the live settings and changes only the encoder, so any difference in the command
    // comes from the job.
    auto frozen = encode::encode_settings_from_value(ok("get_compress_effective_settings", {{"path", path}})).value();
    frozen.encoder = "x265";
    write::WriteRequest job;
    {
        // The job copies the entry under the lock, and the lock ends before the queue is touched,
        // so the two are not held together.
        auto files = m_state.files.lock();
        const auto& entry = files->at(path);
        job = write::WriteRequest{.probed_file = entry.probed,
                                  .tracks = entry.tracks,
                                  .rename_proposal = entry.rename,
                                  .settings = frozen,
                                  .apply_edits = true};
    }
    m_state.queue.lock()->jobs[path] = std::move(job);
    const json reply = ok("get_compress_command", {{"path", path}});
    EXPECT_NE(reply["command"].get<std::string>().find("libx265"), std::string::npos);
    // x264 is still the batch's encoder, so finding it here would mean the live settings were
    // mixed in.
    EXPECT_EQ(reply["command"].get<std::string>().find("libx264"), std::string::npos);
    EXPECT_EQ(reply["settings_key"], write::settings_key(frozen));

    EXPECT_EQ(err("get_compress_command", {{"path", (m_dir / "never.mkv").string()}}), "unknown file — scan it first");
}

// mkvmerge reads the Matroska file, ffprobe the MP4: the same H.264 video
// and AAC audio carry one name in both.
TEST_F(CompressViews, a_codec_has_one_name_whichever_tool_read_the_file) {
    // The name carries the extension, so each copy keeps the container type of its fixture. audio
    // lists the expected codec names in track order.
    struct Case {
        fs::path fixture;
        const char* name;
        std::vector<std::string> audio;
    };
    const Case cases[] = {
        {test::ffmpeg_tagged_mkv(), "Film.mkv", {"AAC", "AAC", "AC3"}},
        {test::mov_text_first_mp4(), "Film.mp4", {"AAC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scanned_copy(c.fixture, c.name);
        // Both files must read "H.264", although the two tools report the codec in different
        // words.
        EXPECT_EQ(ok("get_compress_file_meta", {{"path", path}})["video_codec"], "H.264");
        std::vector<std::string> rows;
        const json table = ok("get_compress_audio_tracks", {{"path", path}});
        for (const auto& row : table.at("tracks")) {
            rows.push_back(row.at("codec_name").get<std::string>());
        }
        EXPECT_EQ(rows, c.audio);
        std::vector<std::string> views;
        // Taken after the last command of the round and let go when the round ends, before the
        // next scan needs the files.
        auto files = m_state.files.lock();
        for (const auto& track : files->at(path).tracks) {
            // The other route to a codec name: the view of a session track, which must agree with
            // the table's rows built by the command above.
            const json view = media::track_view(track);
            if (view["track_type"] == "audio") views.push_back(view.at("codec_name").get<std::string>());
        }
        EXPECT_EQ(views, c.audio);
    }
}

TEST_F(CompressViews, the_row_facts_name_the_video_format_and_the_files_switches) {
    const std::string path = scanned_copy(test::ffmpeg_tagged_mkv(), "Film.mkv");
    // Read from the scan and not written out, because the row shows the container as the tool
    // named it.
    const std::string probed_container = m_state.files.lock()->at(path).probed.container;
    ASSERT_FALSE(probed_container.empty());
    EXPECT_EQ(ok("get_compress_file_meta", {{"path", path}}), (json{{"video_codec", "H.264"},
                                                                    {"container", probed_container},
                                                                    {"encode_enabled", true},
                                                                    {"has_override", false},
                                                                    {"audio_warning", false}}));

    struct Look {
        const char* codec;
        const char* transfer;
        std::optional<media::DoviConfig> dovi;
        json shown;
    };
    // The codec is given as ffprobe and as mkvmerge name it. The transfer is matched with its
    // case, so "SMPTE2084" adds nothing. Dolby Vision takes the place of HDR10 when both fit, and
    // its second number is left out when it is 0: {8, 1} gives 8.1 and {5, 0} gives 5. A codec
    // without a friendlier name is shown as it is.
    const std::vector<Look> looks{
        {"hevc", "smpte2084", std::nullopt, "H.265 \u00b7 HDR10"},
        {"HEVC/H.265/MPEG-H", "arib-std-b67", std::nullopt, "H.265 \u00b7 HLG"},
        {"hevc", "SMPTE2084", std::nullopt, "H.265"},
        {"hevc", "smpte2084", media::DoviConfig{8, 1}, "H.265 \u00b7 Dolby Vision 8.1"},
        {"hevc", "smpte2084", media::DoviConfig{5, 0}, "H.265 \u00b7 Dolby Vision 5"},
        {"h264", "bt709", std::nullopt, "H.264"},
        {"ProRes", "bt709", std::nullopt, "ProRes"},
    };
    for (const auto& look : looks) {
        {
            // The lock ends before the command is called, and changing the probed data in place
            // avoids a separate clip for each format.
            auto files = m_state.files.lock();
            auto& video = files->at(path).probed.video_tracks.at(0);
            video.codec = look.codec;
            video.color_transfer = look.transfer;
            video.dovi = look.dovi;
        }
        EXPECT_EQ(ok("get_compress_file_meta", {{"path", path}})["video_codec"], look.shown) << look.shown;
    }
    m_state.files.lock()->at(path).probed.video_tracks.clear();
    // A file without a video track answers null for the codec and is not an error.
    EXPECT_EQ(ok("get_compress_file_meta", {{"path", path}})["video_codec"], nullptr);

    // An empty override is none; a member makes one.
    m_state.compress.lock()->overrides[path] = json::object();
    // The entry is there but empty, as an update with nothing in it leaves it. The flag looks at
    // the members, not at the entry.
    EXPECT_EQ(ok("get_compress_file_meta", {{"path", path}})["has_override"], false);
    ok("update_compress_settings", {{"scope", "file"}, {"path", path}, {"updates", {{"quality", 18}}}});
    EXPECT_EQ(ok("get_compress_file_meta", {{"path", path}})["has_override"], true);

    // Switched off, or queued as a remux whatever the switch says.
    ok("toggle_compress_encode", {{"path", path}, {"encodeEnabled", false}});
    EXPECT_EQ(ok("get_compress_file_meta", {{"path", path}})["encode_enabled"], false);
    ok("toggle_compress_encode", {{"path", path}, {"encodeEnabled", true}});
    EXPECT_EQ(ok("get_compress_file_meta", {{"path", path}})["encode_enabled"], true);
    // A default request has no settings, which makes it a remux job.
    m_state.queue.lock()->jobs[path] = write::WriteRequest{};
    // The switch is still on from the line above. The queued remux decides, because that is what
    // will happen to the file.
    EXPECT_EQ(ok("get_compress_file_meta", {{"path", path}})["encode_enabled"], false);
    m_state.queue.lock()->jobs.erase(path);

    EXPECT_EQ(err("get_compress_file_meta", {{"path", (m_dir / "never.mkv").string()}}),
              "unknown file — scan it first");
}

TEST_F(CompressViews, an_audio_row_that_needs_a_look_raises_the_row_warning) {
    const std::string path = scanned_copy(test::ffmpeg_tagged_mkv(), "Film.mkv");
    batch({{"encoder", "x264"}, {"container", "mkv"}});
    // Calls the command afresh each time, so each check sees the state as just changed.
    const auto meta = [&] { return ok("get_compress_file_meta", {{"path", path}})["audio_warning"]; };
    std::int64_t first_audio = 0;
    {
        auto files = m_state.files.lock();
        auto& file = files->at(path);
        // The track is remembered by its index because the probed list and the session's track
        // list are separate, and only the index ties them together.
        first_audio = file.probed.audio_tracks.at(0).track_index;
        for (auto& track : file.tracks) {
            // Keeps all the tracks, so the later changes start from a file without a warning.
            track.pending = false;
            track.remove = false;
        }
    }
    // The starting point must be quiet; otherwise the later "true" would prove nothing.
    ASSERT_EQ(meta(), false);

    // A channel count that can't be read is worth a look, unless the file is
    // switched off.
    m_state.files.lock()->at(path).probed.audio_tracks.at(0).channels = 0;
    // Zero channels stands for a count that couldn't be read.
    EXPECT_EQ(meta(), true);
    ok("toggle_compress_encode", {{"path", path}, {"encodeEnabled", false}});
    // With encoding off the audio plan isn't used, so there is nothing to warn about.
    EXPECT_EQ(meta(), false);
    ok("toggle_compress_encode", {{"path", path}, {"encodeEnabled", true}});
    // While the tracks are still read the warning shows all the same.
    m_state.files.lock()->at(path).still_scanning = true;
    EXPECT_EQ(meta(), true);
    m_state.files.lock()->at(path).still_scanning = false;

    // Removed: no warning from its plan, but a choice of its own is one.
    {
        auto files = m_state.files.lock();
        for (auto& track : files->at(path).tracks) {
            // track.track is a variant. get_if gives null for video and subtitle tracks, so only
            // an audio track reaches the comparison.
            if (auto* audio = std::get_if<media::AudioTrack>(&track.track);
                audio && audio->track_index == first_audio) {
                track.remove = true;
            }
        }
    }
    // The channel count is still 0; the warning is gone only because the track is to be removed.
    EXPECT_EQ(meta(), false);
    const json choice{{"encoder", "aac"}, {"channels", "keep"}, {"bitrate", "96"}};
    const json updates{{"audio_track_overrides", {{std::to_string(first_audio), choice}}}};
    ok("update_compress_settings", {{"scope", "file"}, {"path", path}, {"updates", updates}});
    // A choice for a removed track has no effect, and the warning draws attention to that
    // contradiction.
    EXPECT_EQ(meta(), true);
}

// A file whose tracks are still being read keeps none yet: its command and
// summary wait for the scan rather than show it without audio.
TEST_F(CompressViews, the_command_and_summary_wait_while_the_tracks_are_still_read) {
    const std::string path = scanned_copy(test::ffmpeg_tagged_mkv(), "Film.mkv");
    batch({{"encoder", "x264"}, {"container", "mkv"}});
    {
        auto files = m_state.files.lock();
        auto& file = files->at(path);
        // Puts a scanned file back into the state it has during a scan: marked as scanning, with
        // no tracks yet. Without the mark an empty list would simply mean a file with no tracks.
        file.still_scanning = true;
        file.tracks.clear();
    }
    // Both commands answer with the one shared text and give no partial result.
    EXPECT_EQ(err("get_compress_command", {{"path", path}}), state::still_scanning_text);
    EXPECT_EQ(err("get_compress_summary", {{"path", path}}), state::still_scanning_text);

    // Scanning the same path again fills in the tracks and ends the waiting state.
    scan_offline({path});
    const json command = ok("get_compress_command", {{"path", path}});
    // ffmpeg's -an drops all audio. It would appear if the command were built from the empty track
    // list.
    EXPECT_EQ(command["command"].get<std::string>().find(" -an"), std::string::npos) << command["command"];
    bool audio_row = false;
    for (const auto& row : ok("get_compress_summary", {{"path", path}})) {
        // Each row is a pair of label and text. audio_row stays false if the row is missing, so
        // that fails as well.
        if (row[0] == "Audio") audio_row = row[1] != "No audio";
    }
    EXPECT_TRUE(audio_row);
}

TEST_F(CompressViews, the_summary_describes_the_queued_job_or_the_live_settings) {
    const std::string path = scanned_copy(test::ffmpeg_tagged_mkv(), "Film.mkv");
    // Finds a row by its label so the checks don't depend on its position. A missing label gives
    // null, which fails the comparison instead of throwing.
    const auto row = [](const json& rows, std::string_view label) -> json {
        for (const auto& r : rows) {
            if (r.at(0) == label) return r.at(1);
        }
        return nullptr;
    };
    json rows = ok("get_compress_summary", {{"path", path}});
    ASSERT_TRUE(rows.is_array());
    // A lower limit, so more rows may be added; the Preset row must stay first.
    ASSERT_GE(rows.size(), 7u);
    EXPECT_EQ(rows[0], (json{"Preset", "1080p Balanced"}));
    for (const auto& r : rows) EXPECT_EQ(r.size(), 2u) << r;

    // An override leaves the batch's preset in the Preset row.
    ok("update_compress_settings", {{"scope", "file"}, {"path", path}, {"updates", {{"encoder", "x265"}}}});
    // The override changes the encoder of this file alone, and the summary shows it in the Video
    // row while the preset keeps its name.
    rows = ok("get_compress_summary", {{"path", path}});
    EXPECT_EQ(row(rows, "Preset"), "1080p Balanced");
    EXPECT_NE(row(rows, "Video").get<std::string>().find("H.265"), std::string::npos) << rows;

    // Queued to be encoded: the job's settings and name, whatever changes.
    auto frozen = encode::encode_settings_from_value(ok("get_compress_effective_settings", {{"path", path}})).value();
    // A third encoder, different from the override's x265, so the Video row tells which settings
    // were used.
    frozen.encoder = "svtav1";
    write::WriteRequest job;
    {
        auto files = m_state.files.lock();
        const auto& entry = files->at(path);
        job = write::WriteRequest{.probed_file = entry.probed,
                                  .tracks = entry.tracks,
                                  .settings = frozen,
                                  .preset_name = "Queued Preset",
                                  .apply_edits = true};
    }
    m_state.queue.lock()->jobs[path] = std::move(job);
    // Changes the batch settings and the live preset name while the file is queued. The file's
    // x265 override is kept.
    ok("apply_compress_preset", {{"presetId", "720p-compact"}});
    rows = ok("get_compress_summary", {{"path", path}});
    EXPECT_EQ(row(rows, "Preset"), "Queued Preset");
    EXPECT_NE(row(rows, "Video").get<std::string>().find("SVT-AV1"), std::string::npos) << rows;
    // Queued as a remux: the live settings (the file's override) and the
    // live preset name.
    m_state.queue.lock()->jobs[path].settings.reset();
    // The job still has its preset name, but without settings it is a remux, so the name isn't
    // used.
    rows = ok("get_compress_summary", {{"path", path}});
    EXPECT_EQ(row(rows, "Preset"), "720p Compact");
    EXPECT_NE(row(rows, "Video").get<std::string>().find("H.265"), std::string::npos) << rows;
    m_state.queue.lock()->jobs.clear();

    // A preset deleted since it was applied.
    m_state.compress.lock()->active_preset_id = "custom-gone";
    // The id is kept and can't be looked up, so a dash stands in for the name.
    EXPECT_EQ(row(ok("get_compress_summary", {{"path", path}}), "Preset"), "\u2014");

    // A value the settings reader refuses is the answer.
    ok("update_compress_settings", {{"scope", "file"}, {"path", path}, {"updates", {{"quality", "high"}}}});
    // A file update stores its values unread, so the error surfaces here, where override and batch
    // are combined.
    EXPECT_EQ(err("get_compress_summary", {{"path", path}}), "invalid type: string \"high\", expected f64");
}

TEST_F(CompressViews, an_mp4_summary_of_a_file_keeping_picture_subtitles_says_mkv) {
    const std::string path = scanned_copy(test::pgs_mkv(), "Film.mkv");
    batch({{"container", "mp4"}});
    {
        auto files = m_state.files.lock();
        for (auto& track : files->at(path).tracks) {
            // Keeps the picture subtitles whatever the scan planned; they are the reason for MKV.
            track.remove = false;
            track.pending = false;
        }
    }
    json rows = ok("get_compress_summary", {{"path", path}});
    ASSERT_GE(rows.size(), 2u);
    // The row shows the container that will be written, though the batch still says mp4.
    EXPECT_EQ(rows[1], (json{"Container", "MKV"}));
    m_state.files.lock()->at(path).tracks.clear();
    rows = ok("get_compress_summary", {{"path", path}});
    // With no tracks there are no picture subtitles to carry, so the chosen MP4 stands. The file
    // isn't marked as scanning, so the summary doesn't wait.
    EXPECT_EQ(rows[1], (json{"Container", "MP4"}));
}

TEST_F(CompressViews, a_tracks_own_audio_choice_is_kept_in_the_files_override_and_nothing_empty_stays) {
    // No clip is needed, as only the stored override is looked at; a placeholder entry makes the
    // path known.
    const std::string path = "/films/heat.mkv";
    m_state.files.lock()->emplace(path, session::placeholder_session_file(path));
    const auto set = [&](std::int64_t index, const json& choice) {
        json args{{"path", path}, {"trackIndex", index}};
        // A discarded value stands for leaving the argument out, which differs from sending null.
        // The test needs both, and both mean "remove the choice".
        if (!choice.is_discarded()) args["choice"] = choice;
        return call("set_compress_audio_override", args);
    };
    // Gives null when the file has no override at all, which sets it apart from an empty object.
    // The value is copied out and the lock ends with the call.
    const auto stored = [&]() -> json {
        auto compress = m_state.compress.lock();
        auto found = compress->overrides.find(path);
        return found == compress->overrides.end() ? json() : found->second;
    };
    const json aac{{"encoder", "aac"}, {"channels", "stereo"}, {"bitrate", "128"}};

    // Removing what isn't there leaves nothing behind.
    ASSERT_TRUE(set(2, nullptr).ok);
    ASSERT_TRUE(set(2, json(json::value_t::discarded)).ok);
    // Not even an empty override may be left, unlike the empty object that an empty update stores.
    EXPECT_TRUE(stored().is_null());

    ASSERT_TRUE(set(2, aac).ok);
    ASSERT_TRUE(set(10, json::object()).ok);
    // One choice with a null member, a string member and an unknown one. Null and unknown are
    // dropped, gain is kept.
    ASSERT_TRUE(set(-3, json{{"encoder", "opus"}, {"samplerate", nullptr}, {"gain", "-2"}, {"extra", 1}}).ok);
    // Each choice is stored complete: the empty one for track 10 became copy, keep and 160. The
    // keys are the track indexes as strings.
    EXPECT_EQ(stored(),
              (json{{"audio_track_overrides",
                     {{"2", aac},
                      {"10", {{"encoder", "copy"}, {"channels", "keep"}, {"bitrate", "160"}}},
                      {"-3", {{"encoder", "opus"}, {"channels", "keep"}, {"bitrate", "160"}, {"gain", "-2"}}}}}}));
    // An array names the members by position.
    ASSERT_TRUE(set(2, json{"ac3", "keep", "448", "48000"}).ok);
    // The positions are encoder, channels, bitrate and samplerate. Only track 2 is replaced.
    EXPECT_EQ(stored()["audio_track_overrides"]["2"],
              (json{{"encoder", "ac3"}, {"channels", "keep"}, {"bitrate", "448"}, {"samplerate", "48000"}}));

    // Wrong shapes are refused and change nothing.
    const json before = stored();
    // A member of the wrong type, an array of seven, a bare string and a number. The array form
    // has its limits, and a lone encoder name isn't read as a choice.
    for (const json& bad : {json{{"encoder", 5}}, json{"a", "b", "c", "d", "e", "f", "g"}, json("aac"), json(3)}) {
        auto answer = set(2, bad);
        ASSERT_TRUE(answer.err) << bad;
        EXPECT_TRUE(answer.err->starts_with("invalid args `choice` for command `set_compress_audio_override`"))
            << *answer.err;
    }
    EXPECT_EQ(stored(), before);

    // Other members of the override stay; the last choice gone takes the
    // member, and an override with nothing else goes too.
    ok("update_compress_settings", {{"scope", "file"}, {"path", path}, {"updates", {{"quality", 18}}}});
    for (std::int64_t index : {2, 10, -3}) ASSERT_TRUE(set(index, nullptr).ok);
    // Removing the last of the three choices took audio_track_overrides with it, while quality was
    // left alone.
    EXPECT_EQ(stored(), (json{{"quality", 18}}));
    // Clears quality, so the next choice is the only thing in the override when it is removed.
    ok("reset_compress_override", {{"path", path}});
    ASSERT_TRUE(set(4, aac).ok);
    ASSERT_TRUE(set(4, nullptr).ok);
    // The override itself is gone, so the file counts as having none.
    EXPECT_TRUE(stored().is_null());

    // A member of the wrong form becomes a proper object, or goes.
    m_state.compress.lock()->overrides[path] = json{{"audio_track_overrides", "odd"}, {"quality", 20}};
    ASSERT_TRUE(set(1, aac).ok);
    // The unusable string is replaced by an object with the new choice, and quality stays.
    EXPECT_EQ(stored(), (json{{"audio_track_overrides", {{"1", aac}}}, {"quality", 20}}));
    m_state.compress.lock()->overrides[path] = json{{"audio_track_overrides", "odd"}};
    ASSERT_TRUE(set(1, nullptr).ok);
    // Removing a choice also clears away the unusable member. Nothing else was in the override, so
    // it goes too.
    EXPECT_TRUE(stored().is_null());

    // A queued file's settings are locked.
    m_state.queue.lock()->jobs[path] = write::WriteRequest{};
    EXPECT_EQ(set(1, aac).err,
              "This file is in the queue, so its settings are locked. Remove it from the Queue to change them.");
    // The override was empty before the refusal and must still be.
    EXPECT_TRUE(stored().is_null());
}

TEST_F(CompressViews, the_audio_table_shows_each_tracks_plan_and_an_override_changes_the_encode) {
    const std::string path = scanned_copy(test::ffmpeg_tagged_mkv(), "Film.mkv");
    batch({{"encoder", "x264"}, {"container", "mkv"}, {"crop_mode", "off"}});
    std::int64_t first = 0;
    {
        auto files = m_state.files.lock();
        auto& file = files->at(path);
        // The index of the first audio track as probed, needed later to address it in commands and
        // to find it in the track list.
        first = file.probed.audio_tracks.at(0).track_index;
        for (auto& track : file.tracks) {
            track.pending = false;
            track.remove = false;
        }
    }
    json table = ok("get_compress_audio_tracks", {{"path", path}});
    EXPECT_EQ(table["encode_enabled"], true);
    EXPECT_EQ(table["queued"], false);
    // The clip has a mono, a stereo and a 5.1 track. Stopping on a wrong count protects the reads
    // by position that follow.
    ASSERT_EQ(table["tracks"].size(), 3u);
    EXPECT_EQ(table["tracks"][0]["track_index"], first);
    EXPECT_EQ(table["tracks"][0]["status"], "keep");
    // The preference names the layout group whose batch choice applies, picked by the track's
    // channel count.
    EXPECT_EQ(table["tracks"][0]["preference"], "mono");
    EXPECT_EQ(table["tracks"][1]["preference"], "stereo");
    EXPECT_EQ(table["tracks"][2]["preference"], "5.1");
    EXPECT_EQ(table["tracks"][0]["has_override"], false);
    const std::string copied = ok("get_compress_command", {{"path", path}})["command"];
    // ffmpeg's ":a:0" counts the audio streams of the output, so this is the first track that is
    // kept.
    EXPECT_NE(copied.find("-c:a:0 copy"), std::string::npos) << copied;

    const json opus{{"encoder", "opus"}, {"channels", "keep"}, {"bitrate", "64"}};
    ok("set_compress_audio_override", {{"path", path}, {"trackIndex", first}, {"choice", opus}});
    table = ok("get_compress_audio_tracks", {{"path", path}});
    EXPECT_EQ(table["tracks"][0]["has_override"], true);
    // The table shows the file's own choice in place of the mono preference.
    EXPECT_EQ(table["tracks"][0]["choice"], opus);
    EXPECT_TRUE(table["tracks"][0]["output"].is_string());
    EXPECT_EQ(table["tracks"][1]["has_override"], false);
    const std::string encoded = ok("get_compress_command", {{"path", path}})["command"];
    EXPECT_NE(encoded.find("-c:a:0 libopus"), std::string::npos) << encoded;
    // The bitrate is stored as "64" and gets its "k" only in the command.
    EXPECT_NE(encoded.find("-b:a:0 64k"), std::string::npos) << encoded;

    // Removed with a choice of its own: no plan, no warnings.
    {
        auto files = m_state.files.lock();
        for (auto& track : files->at(path).tracks) {
            if (auto* audio = std::get_if<media::AudioTrack>(&track.track); audio && audio->track_index == first) {
                // The choice made above stays stored; only the plan for the track changes.
                track.remove = true;
            }
        }
    }
    table = ok("get_compress_audio_tracks", {{"path", path}});
    EXPECT_EQ(table["tracks"][0]["status"], "remove");
    EXPECT_EQ(table["tracks"][0]["has_override"], true);
    // A removed track has no output and no error either, since nothing was planned that could
    // fail.
    EXPECT_EQ(table["tracks"][0]["output"], nullptr);
    EXPECT_EQ(table["tracks"][0]["error"], nullptr);
    EXPECT_EQ(table["tracks"][0]["warnings"], json::array());

    // An unreadable channel count falls under 5.1 and says so, unless the
    // track has a choice of its own.
    m_state.files.lock()->at(path).probed.audio_tracks.at(1).channels = 0;
    table = ok("get_compress_audio_tracks", {{"path", path}});
    // This was the stereo track. With 0 channels no layout fits, and the 5.1 group takes it.
    EXPECT_EQ(table["tracks"][1]["preference"], "5.1");
    ASSERT_FALSE(table["tracks"][1]["warnings"].empty());
    EXPECT_EQ(table["tracks"][1]["warnings"][0], "Its channel count couldn't be read, so the 5.1 preference is used.");
    // Taken from the table, as a page would do, to address the second track in the next command.
    const std::int64_t second = table["tracks"][1]["track_index"];
    ok("set_compress_audio_override", {{"path", path}, {"trackIndex", second}, {"choice", opus}});
    table = ok("get_compress_audio_tracks", {{"path", path}});
    // Other warnings may be there; only the one about the preference must be gone, because a
    // choice of its own means no preference is used.
    for (const auto& warning : table["tracks"][1]["warnings"]) {
        EXPECT_NE(warning, "Its channel count couldn't be read, so the 5.1 preference is used.");
    }

    // While the tracks are read.
    m_state.files.lock()->at(path).still_scanning = true;
    table = ok("get_compress_audio_tracks", {{"path", path}});
    for (const auto& row : table["tracks"]) {
        // The rows are still listed while scanning, since they come from the probed audio tracks,
        // but nothing is said of their plan.
        EXPECT_EQ(row["status"], "scanning");
        EXPECT_EQ(row["role"], "");
    }
    m_state.files.lock()->at(path).still_scanning = false;

    // Switched off: still planned. Queued as a remux: the live settings.
    ok("toggle_compress_encode", {{"path", path}, {"encodeEnabled", false}});
    table = ok("get_compress_audio_tracks", {{"path", path}});
    EXPECT_EQ(table["encode_enabled"], false);
    // The third track still has an output described, so the user can see what switching encoding
    // on would do.
    EXPECT_TRUE(table["tracks"][2]["output"].is_string());
    write::WriteRequest job;
    {
        auto files = m_state.files.lock();
        const auto& entry = files->at(path);
        // No settings are given, so this is a remux job.
        job = write::WriteRequest{.probed_file = entry.probed, .tracks = entry.tracks, .apply_edits = true};
    }
    m_state.queue.lock()->jobs[path] = std::move(job);
    table = ok("get_compress_audio_tracks", {{"path", path}});
    EXPECT_EQ(table["encode_enabled"], false);
    EXPECT_EQ(table["queued"], true);
    // The choice comes from the file's live override, because the job froze none.
    EXPECT_EQ(table["tracks"][1]["choice"], opus);

    EXPECT_EQ(err("get_compress_audio_tracks", {{"path", (m_dir / "never.mkv").string()}}),
              "unknown file — scan it first");
}

TEST_F(CompressViews, small_lossy_tracks_of_an_ffmpeg_matroska_are_copied_and_a_large_one_encoded) {
    // ffmpeg writes no audio bit rate into Matroska; small enough is judged
    // on the rate the scan measures.
    const auto noise = [](const char* name, const char* layout, const char* rate) {
        return test::ffmpeg_fixture(
            name,
            {"-i", test::video_clip().string(), "-f", "lavfi", "-i",
             std::string("anoisesrc=duration=3:sample_rate=48000:amplitude=0.3,aformat=channel_layouts=") + layout,
             "-map", "0:v", "-map", "1:a", "-c:v", "copy", "-c:a", "aac", "-b:a", rate});
    };
    // The limits come from these preferences: 96 for mono and 160 for stereo. With
    // keep_lossy_audio on, a track at or below its limit is copied.
    batch(
        {{"encoder", "x264"},
         {"container", "mkv"},
         {"crop_mode", "off"},
         {"keep_lossy_audio", true},
         {"audio_preferences",
          {{"mono", {{"encoder", "aac"}, {"bitrate", "96"}}}, {"stereo", {{"encoder", "aac"}, {"bitrate", "160"}}}}}});
    // 32 and 64 are under the mono limit of 96, so both are copied. 256 is over the stereo limit
    // of 160, so it is encoded at 160k.
    const struct {
        const char* name;
        fs::path clip;
        const char* audio;  // in the command line
    } cases[] = {
        {"mono at 32 kb/s", noise("view-aac-mono-32.mkv", "mono", "32k"), "-c:a:0 copy"},
        {"mono at 64 kb/s", noise("view-aac-mono-64.mkv", "mono", "64k"), "-c:a:0 copy"},
        {"stereo at 256 kb/s", noise("view-aac-stereo-256.mkv", "stereo", "256k"), "-c:a:0 aac -b:a:0 160k"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = scanned_copy(c.clip, c.clip.filename().string());
        const std::string command = ok("get_compress_command", {{"path", path}})["command"];
        EXPECT_NE(command.find(c.audio), std::string::npos) << command;
        // 96k would mean a small mono track was encoded at a higher rate than it has. For the
        // stereo clip it would mean the wrong preference.
        EXPECT_EQ(command.find("-b:a:0 96k"), std::string::npos) << command;
    }
}

TEST_F(CompressViews, the_frame_preview_is_a_jpeg_shaped_by_the_encode_settings) {
    // Wider than the 960 of the preview, so the shrinking can be seen.
    const fs::path wide = test::ffmpeg_fixture(
        "wide.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=2", "-c:v", "libx264", "-preset", "ultrafast"});
    const std::string path = scanned_copy(wide, "Wide.mkv");
    // The picture's width and height as ffprobe reads the JPEG of a reply.
    const auto picture_size = [&](const json& reply) -> std::pair<int, int> {
        const std::string url = reply.get<std::string>();
        const std::string prefix = "data:image/jpeg;base64,";
        // The reply is a data URL that a page can show directly; the picture starts after the
        // comma.
        EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
        const fs::path jpeg = m_dir / "frame.jpg";
        const std::string bytes = from_base64(url.substr(prefix.size()));
        // FF D8 are the two bytes that open a JPEG.
        EXPECT_TRUE(bytes.starts_with("\xFF\xD8")) << "not a JPEG";
        test::write_file(jpeg, bytes);
        auto probe = tools::run_tool_output({.program = *m_tools.ffprobe,
                                             .args = {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                      "stream=width,height", "-of", "csv=p=0", jpeg.string()}});
        // Removed after each measurement, so the check of leftover files at the end sees only what
        // the command left.
        fs::remove(jpeg);
        EXPECT_TRUE(probe && probe->exit_code == 0);
        int width = 0;
        int height = 0;
        // ffprobe prints for example "640,360". If nothing can be read, both stay 0 and the
        // comparison with the expected size fails.
        std::sscanf(probe->stdout_bytes.c_str(), "%d,%d", &width, &height);
        return {width, height};
    };

    // The cropped picture is 640 wide, below 960, so its size shows the crop alone without any
    // shrinking.
    batch({{"encoder", "x264"}, {"crop_mode", "manual"}, {"crop_rect", "640:360:0:0"}, {"container", "mkv"}});
    EXPECT_EQ(picture_size(ok("get_compress_preview_frame", {{"path", path}, {"positionIndex", 3}})),
              (std::pair{640, 360}));
    // A copied video is shown as it is, shrunk to 960 wide.
    batch({{"encoder", "copy"}});
    // The manual crop is still in the batch settings but doesn't apply to a copy. 1280x720 shrunk
    // to 960 wide gives 720 * 960 / 1280 = 540.
    EXPECT_EQ(picture_size(ok("get_compress_preview_frame", {{"path", path}, {"positionIndex", 12}})),
              (std::pair{960, 540}));
    // Automatic cropping is measured once, for an encode only.
    batch({{"crop_mode", "auto"}});
    // The encoder is still "copy" from the call before, so nothing may be measured.
    ok("get_compress_preview_frame", {{"path", path}, {"positionIndex", 0}});
    EXPECT_TRUE(m_state.compress.lock()->crop_cache.empty());
    batch({{"encoder", "x264"}});
    // The test pattern fills the whole frame, so the measured crop takes nothing away and the size
    // is that of the shrunk picture.
    EXPECT_EQ(picture_size(ok("get_compress_preview_frame", {{"path", path}, {"positionIndex", 9}})),
              (std::pair{960, 540}));
    EXPECT_EQ(m_state.compress.lock()->crop_cache.count(path), 1u);

    // A queued file keeps its frozen settings whatever the batch says.
    auto frozen = encode::encode_settings_from_value(ok("get_compress_effective_settings", {{"path", path}})).value();
    // A crop unlike the batch's, so the size of the picture shows which settings were used.
    frozen.crop_mode = "manual";
    frozen.crop_rect = "320:240:0:0";
    m_state.queue.lock()->jobs[path] = write::WriteRequest{.settings = frozen};
    EXPECT_EQ(picture_size(ok("get_compress_preview_frame", {{"path", path}, {"positionIndex", 5}})),
              (std::pair{320, 240}));
    // Without its session entry it is unknown, like a path never scanned.
    m_state.files.lock()->erase(path);
    // The clip is still on disk and the job still in the queue; neither makes up for the missing
    // entry.
    EXPECT_EQ(err("get_compress_preview_frame", {{"path", path}, {"positionIndex", 0}}),
              "unknown file — scan it first");
    m_state.queue.lock()->jobs.clear();

    // A second name, since a copy called Wide.mkv is already in the folder.
    const std::string broken = scanned_copy(wide, "Broken.mkv");
    // The entry stays under its own path, but the frame is read from the probed path, which now
    // names a file that doesn't exist.
    m_state.files.lock()->at(broken).probed.path = (m_dir / "gone.mkv").string();
    EXPECT_TRUE(err("get_compress_preview_frame", {{"path", broken}, {"positionIndex", 0}})
                    .starts_with("could not extract a preview frame: "));
    ok("update_compress_settings", {{"scope", "file"}, {"path", broken}, {"updates", {{"quality", "high"}}}});
    // The source is still missing, yet the settings error is the answer: settings are read before
    // a frame is extracted.
    EXPECT_EQ(err("get_compress_preview_frame", {{"path", broken}, {"positionIndex", 0}}),
              "invalid type: string \"high\", expected f64");
    // Runs last so that it covers the successful previews and the failed one alike: neither may
    // leave a temporary file with this prefix.
    for (const auto& entry : fs::directory_iterator(m_tmp.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("quillbarrow_")) << entry.path();
    }
}

}  // namespace
}  // namespace qb::commands
