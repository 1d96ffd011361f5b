#include "core/media/track_flags.h"

#include <vector>

namespace qb::media {

std::string ffmpeg_disposition(const TrackFlags& flags, DispositionWrite how, const TrackFlags& changed) {
    if (how == DispositionWrite::Replace) {
        std::string value;
        for (const TrackFlagSpelling& flag : track_flag_spellings) {
            if (!(flags.*flag.member)) continue;
            if (!value.empty()) value += '+';
            value += flag.ffmpeg_disposition;
        }
        return value.empty() ? "0" : value;
    }
    std::vector<std::string> parts;
    for (const TrackFlagSpelling& flag : track_flag_spellings) {
        if (!(changed.*flag.member)) continue;
        parts.push_back((flags.*flag.member ? "+" : "-") + std::string(flag.ffmpeg_disposition));
    }
    // ffmpeg reads a Matroska track whose original flag is written clear as
    // "dub", and its Matroska writer drops the flag of a stream that is both
    // "dub" and "original": the flag set on such a copy would be lost.
    if (changed.original && flags.original) parts.emplace_back("-dub");
    std::ranges::sort(parts);
    std::string value;
    for (const std::string& part : parts) value += part;
    return value;
}

}  // namespace qb::media
