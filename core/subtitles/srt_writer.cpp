/*
 * Builds the SRT text in memory, cue by cue, cutting each time into fields by division and
 * remainder.
 */
#include "core/subtitles/srt_writer.h"

namespace qb::subtitles {

void append_padded(std::string& out, std::int64_t value, std::size_t width) {
    const std::string digits = std::to_string(value);
    // Tested first because the unsigned subtraction would wrap for a number wider than the field;
    // such a number is written whole.
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
}

std::string format_srt_time(std::int64_t ms) {
    const std::int64_t t = ms < 0 ? 0 : ms;
    std::string out;
    // 3,723,004 ms gives 1, 2, 3 and 4 here, so 01:02:03,004.
    append_padded(out, t / 3'600'000, 2);
    out.push_back(':');
    append_padded(out, t % 3'600'000 / 60'000, 2);
    out.push_back(':');
    append_padded(out, t % 60'000 / 1'000, 2);
    out.push_back(',');
    append_padded(out, t % 1'000, 3);
    return out;
}

std::string write_srt(const std::vector<media::SubtitleCue>& cues) {
    std::string out;
    std::size_t number = 0;
    for (const auto& cue : cues) {
        out += std::to_string(++number);
        out.push_back('\n');
        out += format_srt_time(cue.start_ms);
        out += " --> ";
        out += format_srt_time(cue.end_ms);
        out.push_back('\n');
        out += cue.text;
        out += "\n\n";
    }
    return out;
}

}  // namespace qb::subtitles
