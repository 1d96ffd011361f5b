/*
 * Makes short video and audio clips with ffmpeg's built-in sources, runs ffmpeg on given arguments
 * and reads files back as ffprobe JSON. The clip functions build an argument list and hand it with
 * a file name to ffmpeg_fixture, which gives back the path. run_ffmpeg returns a failed run as a
 * value, whereas probe throws, so a caller checks the first and can use the second directly.
 */
#include "tests/encode/encode_runs.h"

#include <stdexcept>

#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"
#include "tests/fixtures/media_fixtures.h"

namespace qb::encode::runs {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> video_from(const std::string& source, const std::string& pix_fmt) {
    return {"-f", "lavfi", "-i", source, "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", pix_fmt};
}

}  // namespace

fs::path clip_8bit() {
    return qb::test::ffmpeg_fixture("enc-8bit.mkv", video_from("testsrc2=size=320x180:rate=10:duration=1", "yuv420p"));
}

fs::path clip_10bit() {
    return qb::test::ffmpeg_fixture("enc-10bit.mkv",
                                    video_from("testsrc2=size=320x180:rate=10:duration=1", "yuv420p10le"));
}

fs::path clip_interlaced() {
    // Twenty progressive frames go in, and tinterlace weaves each pair into one frame, which
    // leaves ten. The top lines come from the earlier frame of the pair.
    auto args = video_from("testsrc2=size=320x180:rate=20:duration=1,tinterlace=mode=interleave_top", "yuv420p");
    args.insert(args.end(), {"-flags", "+ilme+ildct", "-field_order", "tt"});
    return qb::test::ffmpeg_fixture("enc-interlaced.mkv", args);
}

fs::path clip_letterboxed() {
    return qb::test::ffmpeg_fixture(
        "enc-letterboxed.mkv",
        video_from("testsrc2=size=320x136:rate=10:duration=1,pad=320:180:0:22:black", "yuv420p"));
}

fs::path clip_anamorphic() {
    return qb::test::ffmpeg_fixture("enc-anamorphic.mkv",
                                    video_from("testsrc2=size=240x180:rate=10:duration=1,setsar=4/3", "yuv420p"));
}

fs::path audio_clip(const std::string& layout, const std::string& codec) {
    // Noise rather than a tone: encoders spend the whole bit rate on it.
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i", "anoisesrc=duration=1:sample_rate=48000:amplitude=0.3,aformat=channel_layouts=" + layout,
        "-c:a", codec};
    // Only the lossy codecs get a bit rate; flac and pcm_s16le run without one. Every layout but
    // mono shares 192k, 7.1 included.
    if (codec == "ac3" || codec == "aac") args.insert(args.end(), {"-b:a", layout == "mono" ? "96k" : "192k"});
    return qb::test::ffmpeg_fixture("enc-audio-" + layout + "-" + codec + ".mkv", args);
}

FfmpegRun run_ffmpeg(const std::vector<std::string>& args) {
    const auto ffmpeg = tools::tool_paths().ffmpeg;
    if (!ffmpeg) throw std::runtime_error("ffmpeg is not installed");
    tools::ToolCommand command{.program = *ffmpeg, .args = {"-y", "-nostdin", "-v", "error"}};
    command.args.insert(command.args.end(), args.begin(), args.end());
    const auto output = tools::run_tool_output(command);
    // Here the text is the runner's own error and not ffmpeg's stderr.
    if (!output) return {false, output.error()};
    return {output->exit_code == 0, output->stderr_bytes};
}

nlohmann::json probe(const fs::path& file) {
    const auto ffprobe = tools::tool_paths().ffprobe;
    if (!ffprobe) throw std::runtime_error("ffprobe is not installed");
    // Counting frames makes ffprobe decode the streams, so the JSON holds the number of frames
    // really read.
    const auto output = tools::run_tool_output(
        {.program = *ffprobe,
         .args = {"-v", "error", "-show_streams", "-show_format", "-count_frames", "-of", "json", file.string()}});
    if (!output || output->exit_code != 0) throw std::runtime_error("ffprobe failed on " + file.string());
    return nlohmann::json::parse(output->stdout_bytes);
}

nlohmann::json first_stream(const nlohmann::json& probed, const std::string& type) {
    for (const auto& stream : probed.value("streams", nlohmann::json::array())) {
        if (stream.value("codec_type", "") == type) return stream;
    }
    // An empty object lets callers look up members with a default; they must not take it for a
    // found stream.
    return nlohmann::json::object();
}

}  // namespace qb::encode::runs
