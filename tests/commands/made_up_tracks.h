#pragma once
// Small made-up tracks for tests of the session's per-track operations.

#include <cstdint>
#include <string>

#include "core/media/media_model.h"

namespace qb::test {

// A classified SRT subtitle track with the given index, kind and language.
inline media::SubtitleTrack made_up_subtitle(std::int64_t index, media::SubtitleKind kind,
                                             std::string language = "eng") {
    media::SubtitleTrack track;
    track.track_index = index;
    track.kind = kind;
    track.language = std::move(language);
    track.confidence = 0.9;
    track.codec = "SubRip/SRT";
    return track;
}

}  // namespace qb::test
