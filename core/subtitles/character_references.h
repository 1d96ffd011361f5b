#pragma once
// Character references in subtitle text ("&amp;", "&lt;", "&nbsp;",
// "&#233;", "&#xE9;"): WebVTT writes "&", "<" and ">" no other way, and
// files converted from web captions carry the rest.

#include <string>
#include <string_view>

namespace qb::subtitles {

// The text with every character reference replaced by its character: the
// named ones of HTML 4 and "&apos;", each ending in ";", and decimal and
// hexadecimal ones. A reference that names no character (an unknown name,
// a code past U+10FFFF, a surrogate, U+0000) and an "&" that starts none
// stay as they are.
std::string decode_character_references(std::string_view text);

}  // namespace qb::subtitles
