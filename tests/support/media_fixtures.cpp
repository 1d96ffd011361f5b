/*
 * Builds text, video, subtitle and deliberately broken files for tests, mostly by running ffmpeg,
 * mkvmerge and mkvextract, and hands back their paths. The paths come from cached_file, which
 * hashes a recipe and, on a miss, takes a lock, lets a callback write a temporary file and renames
 * it into place. The text, ffmpeg and mkvmerge builders wrap that step. The ready-made files chain
 * these builders, passing one result's path into the next one's arguments, so a changed input also
 * renames what is built from it. Parallel test processes meet in the fixture folder, where the
 * locks and renames keep them apart.
 */
#include "tests/support/media_fixtures.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "core/tools/tool_lookup.h"
#include "core/tools/tool_runner.h"

namespace qb::test {
namespace fs = std::filesystem;
namespace {

constexpr const char* font_file = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Turns a recipe into the 16 hex digits used in a file name. The 64-bit multiplication wraps, as
// FNV-1a intends, and NUL bytes are hashed like the others, so the separators in a recipe affect
// the result.
std::string recipe_hash(std::string_view recipe) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
    // Reading bytes as unsigned keeps the XOR in the low eight bits; a signed 0xC3 from UTF-8 text
    // would be sign-extended and flip the upper bits too.
    for (unsigned char c : recipe) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    // Sixteen digits plus the terminator; the zero padding keeps the length fixed even for a small
    // hash.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Puts a NUL before each part so that the boundaries reach the hash: {"ab", "c"} and {"a", "bc"}
// give different recipes. The kind comes first and keeps equal arguments for two tools apart.
std::string join_recipe(std::string_view kind, const std::vector<std::string>& parts) {
    std::string recipe(kind);
    for (const std::string& part : parts) {
        recipe.push_back('\0');
        recipe += part;
    }
    return recipe;
}

// Holds an exclusive flock from construction to destruction and blocks while another process has
// it. Copying is deleted because two owners would close the same descriptor. The destructor closes
// the file but does not delete it, so .lock files stay in the folder.
class FileLock {
public:
    // O_CLOEXEC matters because a flock belongs to the open file description: a tool that
    // inherited the descriptor could keep the lock alive after the destructor has closed it here.
    explicit FileLock(const fs::path& path) : m_fd(::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
        if (m_fd < 0 || ::flock(m_fd, LOCK_EX) != 0) throw std::runtime_error("cannot lock " + path.string());
    }
    ~FileLock() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int m_fd;
};

// The cached file for `name` and `recipe`, built by `build` (which writes
// the path it is given) when it is not there yet. Companion files that the
// builder writes beside it (the .sub of an .idx) are named by `companions`.
fs::path cached_file(std::string_view name, std::string_view recipe, const std::function<void(const fs::path&)>& build,
                     const std::vector<std::string>& companions = {}) {
    const fs::path plain(name);
    const std::string stem = plain.stem().string() + "-" + recipe_hash(recipe);
    const std::string extension = plain.extension().string();
    const fs::path dir = fixture_dir();
    const fs::path final_path = dir / (stem + extension);
    // The usual case needs no lock: the rename to the final name is the last step of a build, so a
    // file found there is whole.
    if (fs::exists(final_path)) return final_path;

    // The lock name leaves out the extension, so two names that differ only there and share a
    // recipe, such as garbage.mkv and garbage.mp4, wait for each other although they build
    // separate files.
    FileLock lock(dir / (stem + ".lock"));
    // Another process may have finished the file while this one waited for the lock, so look again
    // before building.
    if (fs::exists(final_path)) return final_path;
    // The real extension stays last because ffmpeg picks the container from it, and so that
    // replace_extension finds a companion: x-<hash>.part42.idx pairs with x-<hash>.part42.sub.
    const fs::path temp = dir / (stem + ".part" + std::to_string(::getpid()) + extension);
    // The error_code overloads keep a failed removal from replacing the exception that the builder
    // threw.
    const auto remove_temps = [&] {
        std::error_code ec;
        fs::remove(temp, ec);
        for (const std::string& companion : companions) fs::remove(fs::path(temp).replace_extension(companion), ec);
    };
    try {
        build(temp);
        // Companions move first. Whoever sees the final path skips the lock, so the .sub has to be
        // in place before the .idx appears.
        for (const std::string& companion : companions) {
            fs::rename(fs::path(temp).replace_extension(companion), fs::path(final_path).replace_extension(companion));
        }
        fs::rename(temp, final_path);
    } catch (...) {
        remove_temps();
        throw;
    }
    return final_path;
}

// The ffmpeg and mkvmerge builders look up their tool inside the build callback, so a missing tool
// raises this error only when a file really has to be built, not when it is already cached.
fs::path required_tool(const std::optional<fs::path>& tool, const char* name) {
    if (!tool) throw std::runtime_error(std::string("test fixtures need ") + name + " on PATH");
    return *tool;
}

// Runs a tool to its end and returns what it printed. It throws when the tool could not be run,
// when the exit code is above highest_good_exit, or when a signal ended it. Calls to mkvmerge and
// mkvextract pass 1, their code for warnings; calls to ffmpeg keep 0.
tools::ToolOutput run(const fs::path& program, const std::vector<std::string>& args,
                      std::uint32_t highest_good_exit = 0, const std::optional<fs::path>& working_dir = std::nullopt) {
    tools::ToolCommand command;
    command.program = program;
    command.args = args;
    command.working_dir = working_dir;
    std::expected<tools::ToolOutput, std::string> output = tools::run_tool_output(command);
    // This line serves the error messages only. The quotes show where arguments begin and end and
    // are no shell escaping; the tool gets its arguments from command.args.
    std::string line = program.string();
    for (const std::string& arg : args) line += " '" + arg + "'";
    if (!output) throw std::runtime_error(line + ": " + output.error());
    if (output->exit_code > highest_good_exit || output->term_signal) {
        // Stdout is added to the message because mkvmerge prints its errors there rather than on
        // stderr.
        throw std::runtime_error(line + ": " + tools::describe_exit(*output) + ": " + output->stderr_bytes +
                                 output->stdout_bytes);
    }
    return *output;
}

fs::path ffmpeg() { return required_tool(tools::tool_paths().ffmpeg, "ffmpeg"); }
fs::path mkvmerge() { return required_tool(tools::tool_paths().mkvmerge, "mkvmerge"); }
fs::path mkvextract() { return required_tool(tools::tool_paths().mkvextract, "mkvextract"); }

// The length of the view bounds the write, not a terminator, so binary data with zero bytes goes
// out whole.
void write_bytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Covers times as well as text, so moving a cue makes a new file. The first sample cue becomes
// "1000-2500:Hello there" and a NUL, which keeps it apart from the next cue.
std::string cue_recipe(const std::vector<FixtureCue>& cues) {
    std::string recipe;
    for (const FixtureCue& cue : cues) {
        recipe += std::to_string(cue.start_ms) + "-" + std::to_string(cue.end_ms) + ":" + cue.text;
        recipe.push_back('\0');
    }
    return recipe;
}

// Formats a time for the three subtitle formats. Three digits give milliseconds and two-digit
// hours (2500 is 00:00:02,500 in SRT); any other count gives the ASS form with hundredths and
// unpadded hours (2500 is 0:00:02.50). Hours are not wrapped at 24. Times are expected to be zero
// or more, since a negative one would put minus signs into several fields.
std::string clock(std::int64_t ms, char fraction_separator, int fraction_digits) {
    char text[40];
    const long long hours = ms / 3'600'000;
    const long long minutes = ms / 60'000 % 60;
    const long long seconds = ms / 1000 % 60;
    // Hundredths are cut off, not rounded: 1999 ms becomes 0:00:01.99.
    const long long fraction = fraction_digits == 3 ? ms % 1000 : ms % 1000 / 10;
    if (fraction_digits == 3) {
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", hours, minutes, seconds, fraction_separator,
                      fraction);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld%c%02lld", hours, minutes, seconds, fraction_separator,
                      fraction);
    }
    return text;
}

// Counts characters rather than bytes, as the result sizes the canvas in render_text. Empty text
// gives 0.
std::size_t longest_line(std::string_view text) {
    std::size_t longest = 0;
    std::size_t current = 0;
    for (unsigned char c : text) {
        if (c == '\n') {
            longest = std::max(longest, current);
            current = 0;
        } else if ((c & 0xC0) != 0x80) {
            // Bytes of the form 10xxxxxx continue a UTF-8 character, so the two bytes of "é" count
            // once.
            ++current;
        }
    }
    // The last line has no newline to close it, so its length is still in current.
    return std::max(longest, current);
}

}  // namespace

fs::path fixture_dir() {
    // The static is set on the first call, so later changes to the environment have no effect in
    // this process, while an exception leaves it unset and the next call tries again.
    static const fs::path dir = [] {
        fs::path path;
        // An empty variable counts as unset, here and for TMPDIR. A chosen folder is used as it
        // is; only the temporary folder gets the extra subfolder.
        if (const char* chosen = std::getenv("QB_FIXTURE_DIR"); chosen && *chosen) {
            path = chosen;
        } else {
            const char* tmp = std::getenv("TMPDIR");
            path = fs::path(tmp && *tmp ? tmp : "/tmp") / "qb-media-fixtures";
        }
        fs::create_directories(path);
        return path;
    }();
    return dir;
}

// The contents are the whole recipe, so new contents give a new path, and that path in turn
// changes the recipe of a file made from it.
fs::path text_fixture(std::string_view name, std::string_view contents) {
    return cached_file(name, join_recipe("text", {std::string(contents)}),
                       [&](const fs::path& out) { write_bytes(out, contents); });
}

fs::path ffmpeg_fixture(std::string_view name, const std::vector<std::string>& args) {
    return cached_file(name, join_recipe("ffmpeg", args), [&](const fs::path& out) {
        // These fixed options are not part of the recipe, so changing them leaves files that are
        // already cached in use. -nostdin keeps ffmpeg from reading the terminal, and -y lets it
        // overwrite a leftover temporary file.
        std::vector<std::string> full{"-y", "-nostdin", "-v", "error"};
        full.insert(full.end(), args.begin(), args.end());
        // The output goes last because ffmpeg applies the options before a file name to that file.
        full.push_back(out.string());
        run(ffmpeg(), full);
    });
}

fs::path mkvmerge_fixture(std::string_view name, const std::vector<std::string>& args) {
    return cached_file(name, join_recipe("mkvmerge", args), [&](const fs::path& out) {
        // Args must keep each option ahead of the input it belongs to, since mkvmerge applies
        // track options to the next file named.
        std::vector<std::string> full{"-q", "-o", out.string()};
        full.insert(full.end(), args.begin(), args.end());
        run(mkvmerge(), full, 1);
    });
}

// Numbers the cues from 1 and closes each with a blank line. A cue text may hold single newlines,
// but an empty line inside it would end the cue early for a reader.
std::string srt_text(const std::vector<FixtureCue>& cues) {
    std::string text;
    int number = 0;
    for (const FixtureCue& cue : cues) {
        text += std::to_string(++number) + "\n" + clock(cue.start_ms, ',', 3) + " --> " + clock(cue.end_ms, ',', 3) +
                "\n" + cue.text + "\n\n";
    }
    return text;
}

// Differs from SRT in the WEBVTT header, the point before the milliseconds and the missing cue
// numbers.
std::string webvtt_text(const std::vector<FixtureCue>& cues) {
    std::string text = "WEBVTT\n\n";
    for (const FixtureCue& cue : cues) {
        text += clock(cue.start_ms, '.', 3) + " --> " + clock(cue.end_ms, '.', 3) + "\n" + cue.text + "\n\n";
    }
    return text;
}

// The Format line of [Events] fixes the order of the ten Dialogue fields written below. Text is
// the last of them, so commas in a cue need no escaping.
std::string ass_text(const std::vector<FixtureCue>& cues) {
    std::string text =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
        "[V4+ Styles]\n"
        "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
        "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
        "MarginR, MarginV, Encoding\n"
        "Style: Default,DejaVu Sans,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,"
        "10,1\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
    for (const FixtureCue& cue : cues) {
        std::string line = cue.text;
        // An event must stay on one line, so each newline becomes the two characters \N. The
        // search goes on from the same position, which now holds the backslash, so it cannot match
        // the replacement again.
        for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) {
            line.replace(at, 1, "\\N");
        }
        text += "Dialogue: 0," + clock(cue.start_ms, '.', 2) + "," + clock(cue.end_ms, '.', 2) + ",Default,,0,0,0,," +
                line + "\n";
    }
    return text;
}

// Draws the text on an oversized black canvas, reads one frame back as a byte per pixel, then
// crops it. The canvas size is an estimate from character and line counts, and the final size
// comes from the pixels that were drawn.
GrayImage render_text(std::string_view text, int font_size) {
    const fs::path text_file = text_fixture("drawtext.txt", text);
    // A trailing newline counts as one more, empty line.
    const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // Allows three quarters of the font size per character plus 20 pixels on either side, rounded
    // up to an even number. "Hello there" at size 48 gives 40 + 11 * 48 * 3 / 4 = 436.
    const int width = (40 + static_cast<int>(longest_line(text)) * font_size * 3 / 4 + 1) / 2 * 2;
    // Allows one and a half font sizes per line plus 10 pixels above and below, also made even:
    // one line at 48 gives 20 + 72 = 92.
    const int height = (20 + static_cast<int>(lines) * font_size * 3 / 2 + 1) / 2 * 2;
    // The text file is named relative to the fixture folder, so no path
    // ever needs escaping inside the filter graph.
    const std::string filter = std::string("drawtext=fontfile=") + font_file + ":textfile=" +
                               text_file.filename().string() + ":expansion=none:fontcolor=white:fontsize=" +
                               std::to_string(font_size) + ":x=20:y=10";
    // Running in fixture_dir() is what lets the bare file name in the filter resolve. The frame
    // arrives on stdout as raw gray bytes without a header, and expansion=none keeps a percent
    // sign in a cue literal.
    tools::ToolOutput output = run(ffmpeg(),
                                   {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                    "color=c=black:s=" + std::to_string(width) + "x" + std::to_string(height) + ":d=1",
                                    "-vf", filter, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "pipe:1"},
                                   0, fixture_dir());
    // The loops below index by width and height, so a short or long frame has to stop here. For
    // the 436x92 example 40112 bytes are expected.
    if (output.stdout_bytes.size() != static_cast<std::size_t>(width * height)) {
        throw std::runtime_error("drawtext gave " + std::to_string(output.stdout_bytes.size()) + " bytes");
    }

    // Crop to the drawn pixels plus a margin of 4.
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Any value above zero counts as drawn, so the soft edges of the letters stay inside
            // the crop.
            if (output.stdout_bytes[static_cast<std::size_t>(y * width + x)] == 0) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    // right is still -1 when no pixel was lit, as with empty text; an 8x8 black picture then
    // stands in, so callers never get an image without pixels.
    if (right < 0) return GrayImage{8, 8, std::vector<std::uint8_t>(64, 0)};
    // The margin is clamped to the canvas, so text close to an edge gets less than 4 pixels there.
    left = std::max(0, left - 4);
    top = std::max(0, top - 4);
    right = std::min(width - 1, right + 4);
    bottom = std::min(height - 1, bottom + 4);
    // Both bounds are inclusive, hence the + 1: columns 20 to 304 make 285.
    GrayImage image{right - left + 1, bottom - top + 1, {}};
    image.pixels.reserve(static_cast<std::size_t>(image.width * image.height));
    for (int y = top; y <= bottom; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(output.stdout_bytes.data()) + y * width;
        image.pixels.insert(image.pixels.end(), row + left, row + right + 1);
    }
    return image;
}

// The recipe is a fixed tag plus the cues. Neither the writer's code nor the font size is hashed,
// so after a change to the rendering or the writer the tag must change too, or old files stay in
// use. Rendering runs under this file's lock and takes further locks for the drawtext files.
fs::path pgs_sup(std::string_view name, const std::vector<FixtureCue>& cues) {
    return cached_file(name, "pgs-writer-1\0" + cue_recipe(cues), [&](const fs::path& out) {
        PgsWriter writer;
        for (const FixtureCue& cue : cues) writer.add_picture(cue.start_ms, cue.end_ms, render_text(cue.text));
        write_bytes(out, writer.bytes());
    });
}

VobSubPair vobsub_pair(std::string_view name, const std::vector<FixtureCue>& cues) {
    const std::string stem = fs::path(name).stem().string();
    const fs::path sup = pgs_sup(stem + ".sup", cues);
    // -copyts keeps the cue times (ffmpeg would otherwise start the track at
    // 0); -fix_sub_duration ends each picture where the clearing set begins.
    const fs::path mkv = ffmpeg_fixture(stem + "-vobsub.mkv", {"-copyts", "-fix_sub_duration", "-i", sup.string(),
                                                               "-map", "0:s", "-c:s", "dvdsub"});
    // The Matroska path carries its own hash, so it is enough as the recipe. Track 0 is the
    // subtitle, because only 0:s was mapped. mkvextract gets the .idx name and writes the .sub
    // beside it, which is why .sub is listed as a companion.
    const fs::path idx = cached_file(stem + ".idx", join_recipe("mkvextract", {mkv.string()}), [&](const fs::path& out) {
        run(mkvextract(), {mkv.string(), "tracks", "0:" + out.string()}, 1);
    }, {".sub"});
    // Companions share the stem of the final path, so the .sub name follows from the .idx.
    return VobSubPair{idx, fs::path(idx).replace_extension(".sub")};
}

const std::vector<FixtureCue>& sample_cues() {
    static const std::vector<FixtureCue> cues = {
        {1000, 2500, "Hello there"},
        {3000, 4800, "General Kenobi"},
    };
    return cues;
}

fs::path video_clip() {
    // Six seconds at 5 fps make 30 frames, long enough for the last sample cue, which ends at 4800
    // ms.
    return ffmpeg_fixture("testsrc2.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=5:duration=6", "-c:v",
                                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
}

fs::path ffmpeg_tagged_mkv() {
    const fs::path srt = text_fixture("tagged.srt", srt_text(sample_cues()));
    // The -map order fixes the track order: video 0, audio 1 to 3, subtitle 4. text_subtitles_mkv
    // addresses the audio by those ids. Specifiers such as a:0 count within one type in the
    // output, so a:0 is track 1.
    return ffmpeg_fixture(
        "ffmpeg-tagged.mkv",
        {"-i", video_clip().string(),
         "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
         "-f", "lavfi", "-i", "sine=frequency=550:duration=6",
         "-f", "lavfi", "-i", "sine=frequency=660:duration=6",
         "-i", srt.string(),
         "-map", "0:v", "-map", "1:a", "-map", "2:a", "-map", "3:a", "-map", "4:s",
         "-c:v", "copy",
         "-c:a:0", "aac", "-ac:a:0", "1", "-b:a:0", "64k",
         "-c:a:1", "aac", "-ac:a:1", "2", "-b:a:1", "96k",
         "-c:a:2", "ac3", "-ac:a:2", "6", "-b:a:2", "384k",
         "-c:s", "srt",
         "-metadata:s:a:0", "language=eng", "-metadata:s:a:0", "title=Mono", "-metadata:s:a:0", "BPS=96000",
         "-metadata:s:a:1", "language=fre",
         "-metadata:s:a:2", "language=deu", "-metadata:s:a:2", "title=Surround 5.1",
         "-metadata:s:s:0", "language=eng", "-metadata:s:s:0", "NUMBER_OF_FRAMES=2",
         "-disposition:a:0", "0", "-disposition:a:1", "default", "-disposition:a:2", "comment",
         "-disposition:s:0", "forced",
         "-t", "6"});
}

// The order is a contract with text_subtitles_mkv, which takes names and flags from index 0 for
// the video, 1 to 3 for the audio and 4 to 10 for the subtitles. Languages and formats are written
// a second time there, so both places must change together.
const std::vector<FixtureTrack>& text_subtitle_tracks() {
    static const std::vector<FixtureTrack> tracks = {
        {.type = "video", .format = "h264", .language = "und", .is_default = true},
        {.type = "audio", .format = "aac", .language = "eng", .name = "Mono", .visual_impaired = true, .channels = 1},
        {.type = "audio", .format = "aac", .language = "fre", .name = "Stéréo", .is_default = true, .original = true,
         .channels = 2},
        {.type = "audio", .format = "ac3", .language = "ger", .name = "Surround 5.1", .commentary = true, .channels = 6},
        {.type = "subtitles", .format = "srt", .language = "eng", .name = "English", .is_default = true},
        {.type = "subtitles", .format = "srt", .language = "eng", .name = "English SDH", .hearing_impaired = true},
        {.type = "subtitles", .format = "ass", .language = "fre", .name = "Panneaux", .forced = true},
        {.type = "subtitles", .format = "vtt", .language = "ger", .name = "Kommentar", .commentary = true},
        {.type = "subtitles", .format = "srt", .language = "spa", .name = "Audiodescripción", .visual_impaired = true},
        {.type = "subtitles", .format = "srt", .language = "jpn", .name = "日本語", .original = true},
        {.type = "subtitles", .format = "srt", .language = "und"},
    };
    return tracks;
}

fs::path text_subtitles_mkv() {
    const std::vector<FixtureCue>& cues = sample_cues();
    const std::vector<FixtureCue> sdh = {{1000, 2500, "[DOOR CREAKS]\nHello there"}, {3000, 4800, "General Kenobi"}};
    const std::vector<FixtureCue> signs = {{500, 1500, "PANNEAU"}};
    const std::vector<FixtureCue> comment = {{1000, 4000, "Hier haben wir lange gedreht."}};
    const std::vector<FixtureCue> spanish = {{1000, 2500, "Hola"}, {3000, 4800, "General Kenobi"}};
    const std::vector<FixtureCue> japanese = {{1000, 2500, "こんにちは"}};
    const std::vector<FixtureCue> unknown = {{2000, 3000, "..."}};

    // Flags for one input track: every flag written out, so mkvmerge's
    // defaults never decide.
    const auto flags = [](const FixtureTrack& track, const std::string& id) {
        // With id "2", true gives "2:yes".
        const auto yes_no = [&](bool value) { return id + (value ? ":yes" : ":no"); };
        std::vector<std::string> args = {"--default-track-flag",  yes_no(track.is_default),
                                         "--forced-display-flag", yes_no(track.forced),
                                         "--hearing-impaired-flag", yes_no(track.hearing_impaired),
                                         "--visual-impaired-flag", yes_no(track.visual_impaired),
                                         "--commentary-flag",     yes_no(track.commentary),
                                         "--original-flag",       yes_no(track.original)};
        // The name option is left out for an unnamed track, such as the last subtitle.
        if (!track.name.empty()) {
            args.push_back("--track-name");
            args.push_back(id + ":" + track.name);
        }
        return args;
    };
    const std::vector<FixtureTrack>& tracks = text_subtitle_tracks();
    // The options come before the file path here and in the blocks below, since mkvmerge binds
    // them to the input that follows.
    std::vector<std::string> args = flags(tracks[0], "0");
    args.push_back(video_clip().string());

    // The three audio tracks of the ffmpeg file (ids 1, 2, 3 there).
    args.insert(args.end(), {"--no-video", "--no-subtitles"});
    for (int i = 1; i <= 3; ++i) {
        const std::string id = std::to_string(i);
        std::vector<std::string> more = flags(tracks[static_cast<std::size_t>(i)], id);
        args.insert(args.end(), more.begin(), more.end());
    }
    // The codes differ in spelling from the expected table on purpose of the comparison: "fra" and
    // "deu" here stand as "fre" and "ger" there, as "en" and "ja" below stand as "eng" and "jpn".
    args.insert(args.end(), {"--language", "1:eng", "--language", "2:fra", "--language", "3:deu"});
    args.push_back(ffmpeg_tagged_mkv().string());

    // Listed in the order of the subtitle rows in text_subtitle_tracks(), one file per row.
    const struct {
        fs::path file;
        const char* language;  // as given to mkvmerge
    } subtitle_inputs[] = {
        {text_fixture("english.srt", srt_text(cues)), "eng"},
        {text_fixture("english-sdh.srt", srt_text(sdh)), "en"},
        {text_fixture("panneaux.ass", ass_text(signs)), "fre"},
        {text_fixture("kommentar.vtt", webvtt_text(comment)), "deu"},
        {text_fixture("audiodescripcion.srt", srt_text(spanish)), "spa"},
        {text_fixture("japanese.srt", srt_text(japanese)), "ja"},
        {text_fixture("unknown.srt", srt_text(unknown)), "und"},
    };
    // Row i of this list belongs to table row 4 + i, so the seven inputs use rows 4 to 10. A new
    // input needs a new table row, or the index runs past the end.
    for (std::size_t i = 0; i < std::size(subtitle_inputs); ++i) {
        std::vector<std::string> more = flags(tracks[4 + i], "0");
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"--language", std::string("0:") + subtitle_inputs[i].language,
                                 subtitle_inputs[i].file.string()});
    }
    return mkvmerge_fixture("text-subtitles.mkv", args);
}

fs::path mov_text_first_mp4() {
    const fs::path srt = text_fixture("mov-text.srt", srt_text(sample_cues()));
    // Mapping the subtitle before the video is what gives it stream index 0. The -c:v copy keeps
    // the cached H.264 stream as it is.
    return ffmpeg_fixture("mov-text-first.mp4",
                          {"-i", srt.string(), "-i", video_clip().string(), "-f", "lavfi", "-i",
                           "sine=frequency=440:duration=6", "-map", "0:s", "-map", "1:v", "-map", "2:a", "-c:s",
                           "mov_text", "-c:v", "copy", "-c:a", "aac", "-ac", "2", "-metadata:s:s:0", "language=eng",
                           "-t", "6"});
}

fs::path hdr10_hevc_mkv() {
    // This clip has its own source of two seconds, ten frames, rather than video_clip(). x265
    // keeps a log level of its own, so it is lowered separately from ffmpeg's.
    return ffmpeg_fixture("hdr10-hevc.mkv",
                          {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=5:duration=2", "-c:v", "libx265",
                           "-preset", "ultrafast", "-x265-params", "log-level=error", "-pix_fmt", "yuv420p10le",
                           "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc"});
}

fs::path chapters_mkv() {
    // With a time base of 1/1000 the marks are milliseconds. Each chapter starts where the one
    // before ends, and the last ends with the clip at 6000.
    const fs::path metadata = text_fixture("chapters.ffmetadata",
                                           ";FFMETADATA1\n"
                                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=Opening\n\n"
                                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Middle\n\n"
                                           "[CHAPTER]\nTIMEBASE=1/1000\nSTART=4000\nEND=6000\ntitle=Credits\n");
    // Input 1 supplies only metadata and chapters; -map 0 takes all streams from the clip, and
    // they are copied without encoding.
    return ffmpeg_fixture("chapters.mkv", {"-i", video_clip().string(), "-i", metadata.string(), "-map", "0",
                                           "-map_metadata", "1", "-map_chapters", "1", "-c", "copy"});
}

fs::path pgs_mkv() {
    // The ids start at 0 again because they refer to the .sup, the file that follows the options.
    return mkvmerge_fixture("pgs.mkv", {video_clip().string(), "--language", "0:eng", "--track-name",
                                        "0:English (PGS)", pgs_sup("sample.sup", sample_cues()).string()});
}

fs::path vobsub_mkv() {
    const VobSubPair pair = vobsub_pair("sample.idx", sample_cues());
    // Only the .idx is named; mkvmerge finds the .sub by the shared stem, so the pair must stay
    // together in one folder.
    return mkvmerge_fixture("vobsub.mkv", {video_clip().string(), "--language", "0:eng", pair.idx.string()});
}

fs::path garbage_mkv() { return text_fixture("garbage.mkv", "this is not a video file\n"); }
fs::path garbage_mp4() { return text_fixture("garbage.mp4", "this is not a video file\n"); }

// The head is read on every call, before the cache is asked, and written only on a miss.
fs::path truncated_mkv() {
    const fs::path whole = ffmpeg_tagged_mkv();
    std::ifstream in(whole, std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // Drops the unread rest of the buffer, so a source shorter than 4096 bytes is not padded with
    // zeros.
    head.resize(static_cast<std::size_t>(in.gcount()));
    // The length in the recipe repeats the buffer size above and has to change with it, or an
    // older cut is returned.
    return cached_file("truncated.mkv", join_recipe("head", {whole.string(), "4096"}),
                       [&](const fs::path& out) { write_bytes(out, head); });
}

}  // namespace qb::test
