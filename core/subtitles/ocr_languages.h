#pragma once
// Which track languages the installed Tesseract can read.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/tool_lookup.h"

namespace qb::subtitles {

// The Tesseract data name for a track's language code, already trimmed and
// lower-cased: the 19 three-letter bibliographic codes whose data file has
// another name ("ger" → "deu", "fre" → "fra", "chi" → "chi_sim"…) are
// replaced; every other code is returned unchanged.
std::string tesseract_language_name(std::string_view track_code);

// The names of the folder's language-data files: each file name ending in
// ".traineddata" (case-sensitive) without that ending, "osd" left out, in
// listing order. Nothing when the folder can't be listed.
std::vector<std::string> list_tessdata_languages(const std::filesystem::path& folder);

// The readable languages, in ascending byte order: every installed data
// file's name, and for those whose code differs from the track-language code
// ("fra" → "fre", "deu" → "ger", "chi_sim" → "chi"…) that code too.
// Without Tesseract, nothing; without a language-data folder, only "eng".
// Read afresh at every call.
std::vector<std::string> readable_subtitle_languages(const tools::ToolPaths& tools);

}  // namespace qb::subtitles
