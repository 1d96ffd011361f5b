/*
 * Turns the picture subtitles of a short stretch of a video into palette-indexed images with their
 * times and places on the frame. The track's kind decides the path: PGS is copied out by ffmpeg as
 * a raw stream, while VobSub packets are dumped by ffprobe as JSON holding hex text. Each kind has
 * its own argument builder and parser, and the parsers work on the tool's output alone, without
 * files or shared state. A picture's end usually depends on what follows it, so ends are worked
 * out before pictures outside the stretch are dropped.
 */
#include "core/subtitles/sync_preview_images.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "core/subtitles/pgs_decoder.h"
#include "core/subtitles/sync_preview_stream.h"
#include "core/subtitles/vobsub_decoder.h"
#include "core/support/checked_int.h"
#include "core/support/json_reader.h"
#include "core/support/number_text.h"
#include "core/support/text_lines.h"
#include "core/support/untrusted_input.h"
#include "core/tools/tool_runner.h"
#include "core/utf8/utf8.h"

namespace qb::subtitles {

namespace {

// How long the last VobSub packet's picture is shown when it sets no stop delay, as no later
// packet ends it.
constexpr std::int64_t last_picture_ms = 4'000;
// Upper limit on the control sequences followed in one VobSub unit, so that offsets leading back
// to an earlier sequence can't loop for ever.
constexpr int control_sequences_read = 16;

std::int64_t window_end_ms(std::int64_t start_ms, std::int64_t len_ms) {
    return support::saturating_add(start_ms, sync_preview_length_ms(len_ms));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Big-endian read without a bounds check: the caller makes sure that at + 1 lies inside the data.
// Bytes 0x02 0xD0 give 720.
std::uint16_t be16(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}

struct CompositionEntry {
    std::uint16_t object_id = 0;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

struct Composition {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<CompositionEntry> entries{};
};

// Reads the frame size and object places from a PGS composition payload. One shorter than the 11
// fixed bytes gives size 0 and no entries.
Composition read_composition(std::span<const std::uint8_t> payload) {
    Composition composition;
    if (payload.size() < 11) return composition;
    composition.width = be16(payload, 0);
    composition.height = be16(payload, 2);
    const std::size_t announced = payload[10];
    std::size_t at = 11;
    while (composition.entries.size() < announced && payload.size() - at >= 8) {
        const std::uint8_t flags = payload[at + 3];
        composition.entries.push_back(
            {.object_id = be16(payload, at), .x = be16(payload, at + 4), .y = be16(payload, at + 6)});
        const std::size_t step = (flags & 0x40) != 0 ? 16 : 8;
        // Leaving here keeps `at` within the payload size, so the unsigned subtraction in the loop
        // condition can't wrap.
        if (payload.size() - at < step) break;
        at += step;
    }
    return composition;
}

// Clamped before the cast, since converting a float that doesn't fit a byte is undefined.
std::uint8_t to_channel(float value) {
    const float rounded = std::round(value);
    return static_cast<std::uint8_t>(std::clamp(rounded, 0.0F, 255.0F));
}

// Converts to RGBA with the BT.709 weights, chroma being centred on 128. With y 100, cr 178 and cb
// 128, red is 100 + 78.74, so 179, green 100 - 23.4, so 77, and blue 100. Ids without an entry
// stay all zero, which is transparent.
std::vector<std::uint8_t> rgba_palette(const std::map<std::uint8_t, PgsPaletteEntry>& entries) {
    std::vector<std::uint8_t> palette(256 * 4, 0);
    for (const auto& [id, entry] : entries) {
        const float y = entry.y;
        const float cr = static_cast<float>(entry.cr) - 128.0F;
        const float cb = static_cast<float>(entry.cb) - 128.0F;
        const std::size_t at = static_cast<std::size_t>(id) * 4;
        palette[at] = to_channel(y + 1.5748F * cr);
        palette[at + 1] = to_channel(y - 0.1873F * cb - 0.4681F * cr);
        palette[at + 2] = to_channel(y + 1.8556F * cb);
        palette[at + 3] = entry.alpha;
    }
    return palette;
}

// The stop delay and the display area's corner that a VobSub unit's
// control sequences set.
struct VobSubControls {
    std::optional<std::int64_t> stop_delay_ms{};
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

// Follows the chain of control sequences from the offset in bytes 2 and 3. Each sequence holds a
// 2-byte delay, the 2-byte offset of the next one, then its commands. Later values replace earlier
// ones, and data that ends early gives what was read so far.
VobSubControls read_vobsub_controls(std::span<const std::uint8_t> d) {
    VobSubControls controls;
    const std::size_t length = d.size();
    if (length < 4) return controls;
    std::size_t off = be16(d, 2);
    for (int sequence = 0; sequence < control_sequences_read; ++sequence) {
        if (off + 4 > length) break;
        // A sequence that ends the data right after its 4-byte head has no commands, but its link
        // is still followed.
        if (off + 4 < length) {
            const std::uint16_t delay = be16(d, off);
            std::size_t pos = off + 4;
            while (pos < length) {
                const std::uint8_t command = d[pos];
                // Commands carry no length, so an unknown one can't be stepped over and ends the
                // sequence, as the end mark 0xFF does. The steps below are the command byte plus
                // its arguments.
                if (command > 6) break;
                if (command == 0 || command == 1) {
                    pos += 1;
                } else if (command == 2) {
                    // The delay counts units of 1024 ticks of a 90 kHz clock: 200 gives 200 * 1024
                    // / 90 = 2275 ms.
                    controls.stop_delay_ms = static_cast<std::int64_t>(delay) * 1024 / 90;
                    pos += 1;
                } else if (command == 3 || command == 4) {
                    pos += 3;
                } else if (command == 5) {
                    if (pos + 6 >= length) break;
                    // A coordinate has 12 bits, one byte and the upper half of the next: 0x12 0x34
                    // gives 0x123, or 291. The lower half belongs to the opposite edge, which
                    // isn't needed here.
                    controls.x = d[pos + 1] * 16U + d[pos + 2] / 16U;
                    controls.y = d[pos + 4] * 16U + d[pos + 5] / 16U;
                    pos += 7;
                } else {
                    pos += 5;
                }
            }
        }
        const std::size_t next = be16(d, off + 2);
        // The last sequence names its own offset as the next, which ends the chain.
        if (next == off) break;
        off = next;
    }
    return controls;
}

// Reads a whole unsigned number, or nothing when other characters are left or it exceeds 32 bits.
// The plus sign is dropped by hand because std::from_chars refuses one: "+720" gives 720, "-5"
// nothing.
std::optional<std::uint32_t> read_size_number(std::string_view text) {
    text = support::trim_ascii_blanks(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Rounds to whole milliseconds: 12.3456 gives 12346. The limits are plus and minus 2^63; a cast
// beyond the 64-bit range is undefined, so such values are held at the nearer end. NaN would pass
// both limit tests unnoticed and is caught first.
std::int64_t packet_time_ms(double seconds) {
    if (std::isnan(seconds)) return 0;
    const double ms = std::round(seconds * 1000.0);
    if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

// The first line of a tool's stderr, or "unknown error".
std::string first_error_line(const std::string& stderr_bytes) {
    const std::string text = utf8::to_valid_utf8(stderr_bytes);
    if (text.empty()) return "unknown error";
    std::string_view line = std::string_view(text).substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

}  // namespace

// Takes the bytes out of ffprobe's hex dump, whose lines hold an offset, ": ", digit pairs, two
// spaces and the same bytes as characters. "00000000: 0a1f  .." gives 10 and 31. Lines without ":
// " are skipped.
std::vector<std::uint8_t> decode_hex_dump(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const std::size_t colon = line.find(": ");
        if (colon == std::string_view::npos) continue;
        std::string_view part = line.substr(colon + 2);
        // The character column has to go, as an "a" in it would be read as a digit. Without two
        // spaces find gives npos and the whole part is kept.
        part = part.substr(0, part.find("  "));
        // Starts afresh on each line, so an odd last digit is dropped instead of being paired with
        // the next line's first.
        int high = -1;
        for (char c : part) {
            const int value = hex_value(c);
            if (value < 0) continue;
            if (high < 0) {
                high = value;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
                high = -1;
            }
        }
    }
    return bytes;
}

// Walks the segments twice: decode_pgs_display_sets gives palettes and objects, the loop here
// frame sizes and places, and the two are matched by position. A set is shown until the next one
// starts: sets at 1000 ms with an object and at 3000 ms without give one picture from 1000 to
// 3000.
std::vector<SyncImage> pgs_sync_images(std::span<const std::uint8_t> stream, std::int64_t start_ms,
                                       std::int64_t len_ms) {
    const std::vector<PgsSegment> segments = split_pgs_segments(stream);
    const std::vector<PgsDisplaySet> sets = decode_pgs_display_sets(segments);

    std::vector<Composition> compositions;
    std::optional<Composition> current;
    for (const auto& segment : segments) {
        if (segment.segment_type == PgsSegmentType::Composition) {
            current = read_composition(segment.payload);
        } else if (segment.segment_type == PgsSegmentType::End) {
            // Kept at the End segment, so of several compositions before it the last counts; the
            // reset stops an End without one from adding a moved-from value.
            if (current) compositions.push_back(std::move(*current));
            current.reset();
        }
    }

    std::vector<SyncImage> images;
    // The last set has no successor to give its end time, so it yields no picture. Written as k +
    // 1 because size() - 1 would wrap for no sets.
    for (std::size_t k = 0; k + 1 < sets.size(); ++k) {
        const PgsDisplaySet& set = sets[k];
        if (set.object_count == 0) continue;
        const Composition* composition = k < compositions.size() ? &compositions[k] : nullptr;
        SyncImage image{.start_ms = static_cast<std::int64_t>(set.pts_ms),
                        .end_ms = static_cast<std::int64_t>(sets[k + 1].pts_ms),
                        .frame_width = composition != nullptr ? composition->width : 0,
                        .frame_height = composition != nullptr ? composition->height : 0,
                        .palette = rgba_palette(set.palette)};
        for (std::uint16_t id : set.object_ids) {
            auto found = set.objects.find(id);
            // An object that is named but not defined, or whose pixels don't decode, is left out
            // while the rest of the picture stays.
            if (found == set.objects.end()) continue;
            const PgsObject& object = found->second;
            std::vector<std::uint8_t> pixels = decode_pgs_rle(object.rle_data, object.width, object.height);
            if (pixels.empty()) continue;
            SyncImageObject placed{.width = object.width, .height = object.height, .pixels = std::move(pixels)};
            if (composition != nullptr) {
                for (const auto& entry : composition->entries) {
                    if (entry.object_id == id) {
                        placed.x = entry.x;
                        placed.y = entry.y;
                        break;
                    }
                }
            }
            image.objects.push_back(std::move(placed));
        }
        // ffmpeg's seek may hand over a picture that ends before the stretch.
        const bool overlaps = image.end_ms > start_ms && image.start_ms < window_end_ms(start_ms, len_ms);
        // Both bounds are exclusive: a picture that ends exactly at start_ms, or starts at the
        // window's end, is left out.
        if (!image.objects.empty() && overlaps) images.push_back(std::move(image));
    }
    return images;
}

// Takes the first "size:" line with two readable numbers, such as "size: 720x480"; malformed ones
// are passed over. Without any, the PAL DVD size is assumed.
std::pair<std::uint32_t, std::uint32_t> vobsub_frame_size(std::string_view header) {
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find('\n', at);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view line = support::trim_ascii_blanks(header.substr(at, end - at));
        at = end + 1;
        if (!line.starts_with("size:")) continue;
        const std::string_view rest = support::trim_ascii_blanks(line.substr(5));
        const std::size_t cross = rest.find('x');
        if (cross == std::string_view::npos) continue;
        const auto width = read_size_number(rest.substr(0, cross));
        const auto height = read_size_number(rest.substr(cross + 1));
        if (width && height) return {*width, *height};
    }
    return {720, 576};
}

// Works in three steps: the header gives palette and frame size, the packets give times and bytes,
// and each packet visible in the stretch becomes an image. Output that isn't a JSON object gives
// no images; packets without a time or data string are skipped.
std::vector<SyncImage> vobsub_sync_images(std::string_view ffprobe_json, std::int64_t start_ms, std::int64_t len_ms) {
    auto parsed = support::parse_json(ffprobe_json);
    if (!parsed || !parsed->is_object()) return {};
    const nlohmann::json& report = *parsed;

    std::vector<std::uint8_t> header;
    if (auto streams = report.find("streams");
        streams != report.end() && streams->is_array() && !streams->empty() && streams->front().is_object()) {
        const auto& first = streams->front();
        if (auto extradata = first.find("extradata"); extradata != first.end() && extradata->is_string()) {
            header = decode_hex_dump(extradata->get_ref<const std::string&>());
        }
    }
    const std::string header_text =
        utf8::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()));
    const VobSubPalette palette = parse_vobsub_idx(header_text).palette;
    const auto [frame_width, frame_height] = vobsub_frame_size(header_text);

    struct Packet {
        std::int64_t time_ms = 0;
        std::vector<std::uint8_t> bytes{};
    };
    std::vector<Packet> packets;
    if (auto list = report.find("packets"); list != report.end() && list->is_array()) {
        for (const auto& element : *list) {
            if (!element.is_object()) continue;
            auto pts = element.find("pts_time");
            auto data = element.find("data");
            if (pts == element.end() || !pts->is_string() || data == element.end() || !data->is_string()) continue;
            const auto seconds = support::read_tool_number(pts->get<std::string>());
            if (!seconds) continue;
            packets.push_back({packet_time_ms(*seconds), decode_hex_dump(data->get_ref<const std::string&>())});
        }
    }
    // A picture may end at the next packet's time, so the packets must be in order of time. Being
    // stable, the sort keeps packets of equal time in file order; the last of them can be shown,
    // the others get no duration and are dropped below.
    std::stable_sort(packets.begin(), packets.end(),
                     [](const Packet& a, const Packet& b) { return a.time_ms < b.time_ms; });

    const std::int64_t end_ms = window_end_ms(start_ms, len_ms);
    std::vector<SyncImage> images;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const Packet& packet = packets[i];
        const auto picture = decode_vobsub_rle(packet.bytes, palette);
        // A packet that doesn't decode stays in the list, so its time still ends the picture
        // before it.
        if (!picture) continue;
        const VobSubControls controls = read_vobsub_controls(packet.bytes);
        std::int64_t end = 0;
        if (i + 1 < packets.size()) {
            end = packets[i + 1].time_ms;
            if (controls.stop_delay_ms) {
                // Whichever comes first: a packet at 10,000 ms with a delay of 2275 ms ends at
                // 12,275, or at 11,000 if the next one starts then.
                end = std::min(end, support::saturating_add(packet.time_ms, *controls.stop_delay_ms));
            }
        } else {
            // A time held to the end of the time line stays there.
            end = support::saturating_add(packet.time_ms, controls.stop_delay_ms.value_or(last_picture_ms));
        }
        if (end <= packet.time_ms) continue;
        bool visible = false;
        // A picture with alpha 0 throughout would show nothing, so one visible pixel is looked
        // for. The test for values below 4 keeps the index within the four colours.
        for (std::uint8_t value : picture->pixels) {
            if (value < 4 && picture->alpha[value] != 0) {
                visible = true;
                break;
            }
        }
        if (!visible) continue;
        if (!(end > start_ms && packet.time_ms < end_ms)) continue;

        SyncImage image{
            .start_ms = packet.time_ms, .end_ms = end, .frame_width = frame_width, .frame_height = frame_height};
        image.palette.reserve(16);
        // Pixel values index this palette at 4 bytes a colour, so value 2 starts at byte 8.
        for (std::size_t k = 0; k < 4; ++k) {
            image.palette.insert(image.palette.end(), {picture->colours[k].red, picture->colours[k].green,
                                                       picture->colours[k].blue, picture->alpha[k]});
        }
        image.objects.push_back({.x = controls.x,
                                 .y = controls.y,
                                 .width = picture->width,
                                 .height = picture->height,
                                 .pixels = picture->pixels});
        images.push_back(std::move(image));
    }
    return images;
}

// -ss before -i seeks in the input, and -copyts keeps the video's own times, so that -to and the
// times in the output share the time line of start_ms. The stream goes undecoded to stdout for
// pgs_sync_images.
std::vector<std::string> pgs_sync_images_args(const SubtitlePictureSource& source, std::int64_t start_ms,
                                              std::int64_t len_ms) {
    // clang-format off
    return {"-v",  "error", "-nostdin", "-ss", sync_seconds_text(start_ms), "-copyts", "-i", source.path,
            "-to", sync_seconds_text(window_end_ms(start_ms, len_ms)), "-map", "0:" + std::to_string(source.stream_index),
            "-c",  "copy",  "-f",       "sup", "pipe:1"};
    // clang-format on
}

// In the interval "a%b" both ends are positions; a length would need "%+". -show_data adds packet
// bytes and extradata as hex dumps for decode_hex_dump, and one run fetches both, so the palette
// comes with the pictures.
std::vector<std::string> vobsub_sync_images_args(const SubtitlePictureSource& source, std::int64_t start_ms,
                                                 std::int64_t len_ms) {
    return {"-v",
            "error",
            "-select_streams",
            std::to_string(source.stream_index),
            "-read_intervals",
            sync_seconds_text(start_ms) + "%" + sync_seconds_text(window_end_ms(start_ms, len_ms)),
            "-show_entries",
            "packet=pts_time,data:stream=extradata",
            "-show_data",
            "-of",
            "json",
            source.path};
}

// Runs the tool to its end, then hands its whole stdout to the parser of the track's kind. A
// missing tool, a failed start or a non-zero exit code gives an error text, while a stretch
// without pictures gives an empty list.
std::expected<std::vector<SyncImage>, std::string> read_sync_preview_images(const SubtitlePictureSource& source,
                                                                            const tools::ToolPaths& tools,
                                                                            std::int64_t start_ms,
                                                                            std::int64_t len_ms) {
    auto guarded = support::guard_untrusted_input(
        "sync preview images", [&]() -> std::expected<std::vector<SyncImage>, std::string> {
            const auto& program = source.is_vobsub ? tools.ffprobe : tools.ffmpeg;
            const std::string name = source.is_vobsub ? "ffprobe" : "ffmpeg";
            if (!program) return std::unexpected(name + " not found");
            const std::vector<std::string> args = source.is_vobsub ? vobsub_sync_images_args(source, start_ms, len_ms)
                                                                   : pgs_sync_images_args(source, start_ms, len_ms);
            auto run = tools::run_tool_output({.program = *program, .args = args});
            if (!run) return std::unexpected("could not start " + name + ": " + run.error());
            if (run->exit_code != 0) {
                return std::unexpected("could not read the subtitle pictures: " + first_error_line(run->stderr_bytes));
            }
            if (source.is_vobsub) return vobsub_sync_images(run->stdout_bytes, start_ms, len_ms);
            const std::string& out = run->stdout_bytes;
            return pgs_sync_images(
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(out.data()), out.size()), start_ms,
                len_ms);
        });
    // The result has two layers: this error is the guard's own, while the value returned below
    // carries the lambda's images or its error.
    if (!guarded) return std::unexpected(std::move(guarded.error()));
    return std::move(*guarded);
}

}  // namespace qb::subtitles
