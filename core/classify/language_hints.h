#pragma once
// Language hints found outside a track's header: a word or code in a
// subtitle file's name ("Movie.en.srt", "Movie.French.srt") or the two-letter
// code of a VobSub index, turned into the three-letter code tracks carry.

#include <string>
#include <string_view>

namespace qb::classify {

// Trimmed and lower-cased, the hint must equal one of the known forms of
// English, French, German, Spanish, Italian, Dutch, Portuguese, Russian or
// Japanese ("en", "eng", "english"; "fr", "fre", "fra", "french"; …); every
// other text, the empty one included, gives "und".
std::string normalize_language_hint(std::string_view hint);

// The hint in the last dot-separated part of the name once its extension is
// cut off: "Movie.en.srt" gives "eng", "Movie.srt" and "Movie.pt-BR.srt" "und".
// Given a path, only its last component is read.
std::string language_from_filename(std::string_view file_name);

}  // namespace qb::classify
