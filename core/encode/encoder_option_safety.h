#pragma once
// The check on the free text of extra encoder parameters ("key=value"
// items joined by ":" or ","), which reaches the encoder's own parameter
// parser. Those parsers open files for some keys, so a text from a preset
// file must not name them.

#include <span>
#include <string_view>

namespace qb::encode {

// True when the text has 1 to 512 characters, each an ASCII letter or digit
// or one of , - . / : = _, and no item's key names a parameter that reads or
// writes a file. Keys are compared as the encoders read them: ASCII
// lower-cased, "_" taken as "-", and with a leading "no-" or "no" (the
// encoders' negated spelling) also tried without it.
bool extra_options_are_safe(std::string_view text);

// The refused keys in their dashed, lower-case spelling.
std::span<const std::string_view> file_touching_encoder_keys();

}  // namespace qb::encode
