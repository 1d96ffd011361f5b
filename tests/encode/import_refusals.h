#pragma once
// What an import of a preset says when it refuses a value that could do
// harm or that QuillBarrow doesn't offer.

#include <string>
#include <string_view>

namespace qb::encode {

inline std::string filter_refusal(std::string_view member) {
    return "this preset's `" + std::string(member) +
           "` value isn't a valid ffmpeg filter parameter string — it may have been crafted to inject extra "
           "filters, so the import was refused";
}
inline const std::string crop_refusal =
    "this preset's `crop_rect` isn't four colon-separated numbers (w:h:x:y) — the import was refused";
inline const std::string extra_refusal =
    "this preset's `extra_options` contains encoder parameters that read or write files (or characters that "
    "aren't valid there) — the import was refused";
inline const std::string audio_refusal =
    "this preset's audio preferences name an encoder, layout or bitrate QuillBarrow doesn't offer — the import "
    "was refused";

}  // namespace qb::encode
