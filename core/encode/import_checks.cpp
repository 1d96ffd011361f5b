/*
 * Judges settings by reading them only: nothing is changed or kept between calls, and the first
 * failed check decides the message. The filter, crop and extra-option texts go to shared rules,
 * while the audio choices are checked by the helpers here. An audio choice must match the short
 * lists of encoder and layout names exactly, carry a digits-only bitrate, and have three optional
 * values that are unset, "auto" or a number.
 */
#include "core/encode/import_checks.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "core/support/unicode_case.h"

namespace qb::encode {

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool one_of(std::string_view value, std::span<const std::string_view> accepted) {
    return std::find(accepted.begin(), accepted.end(), value) != accepted.end();
}

// An optional sign, then digits with at most one point and at least one
// digit, then an optional exponent; or inf, infinity or nan in any case.
bool is_number_text(std::string_view text) {
    // The sign comes off first, so "-inf" and "+nan" reach the word comparison as "inf" and "nan".
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (support::equals_ascii_ignoring_case(text, "inf") || support::equals_ascii_ignoring_case(text, "infinity") ||
        support::equals_ascii_ignoring_case(text, "nan")) {
        return true;
    }
    // The mantissa loop stops at the first character it can't use. "1.5e-3" stops at "e" with two
    // digits counted, and "1.2.3" stops at the second point, which the exponent test then refuses.
    std::size_t i = 0;
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (ascii_digit(text[i])) {
            ++digits;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    // Refuses the empty text, a lone sign and a lone "."; ".5" and "5." pass with one digit each.
    if (digits == 0) return false;
    if (i == text.size()) return true;
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // An exponent needs a digit of its own, so "1e" and "1e+" fail here.
    if (i == text.size()) return false;
    for (; i < text.size(); ++i) {
        if (!ascii_digit(text[i])) return false;
    }
    return true;
}

bool optional_number_passes(const std::optional<std::string>& value) {
    if (!value) return true;
    if (*value == "auto") return true;
    // The length counts the sign: "infinity" has eight characters and passes, "-infinity" has nine
    // and doesn't. A value that is present but empty fails as well, unlike an unset one.
    return value->size() <= 8 && is_number_text(*value);
}

bool audio_choice_passes(const AudioChoice& choice) {
    static constexpr std::array<std::string_view, 6> encoders = {"copy", "aac", "ac3", "eac3", "flac", "opus"};
    static constexpr std::array<std::string_view, 5> layouts = {"keep", "7point1", "5point1", "stereo", "mono"};
    if (!one_of(choice.encoder, encoders)) return false;
    if (!one_of(choice.channels, layouts)) return false;
    // An empty bitrate passes, since all_of is true for no characters. "640" passes, while "640k"
    // and any text of six digits fail.
    if (choice.bitrate.size() > 5 || !std::all_of(choice.bitrate.begin(), choice.bitrate.end(), ascii_digit)) {
        return false;
    }
    return optional_number_passes(choice.samplerate) && optional_number_passes(choice.gain) &&
           optional_number_passes(choice.drc);
}

}  // namespace

std::optional<std::string> validate_imported_encode_settings(const EncodeSettings& settings) {
    // Each name is paired with a pointer into the caller's settings, so the texts aren't copied
    // and the refusal can name the field.
    const std::pair<std::string_view, const std::string*> filter_texts[] = {
        {"denoise_custom", &settings.denoise_custom},
        {"detelecine_custom", &settings.detelecine_custom},
        {"interlace_detect_custom", &settings.interlace_detect_custom},
    };
    for (const auto& [name, text] : filter_texts) {
        // An empty text means the field isn't used, so it skips the rule; the crop rectangle and
        // extra options do the same.
        if (!text->empty() && !filter_param_is_safe(*text)) {
            return "this preset's `" + std::string(name) +
                   "` value isn't a valid ffmpeg filter parameter string \xE2\x80\x94 it may have been crafted to "
                   "inject extra filters, so the import was refused";
        }
    }
    if (!settings.crop_rect.empty() && !crop_rect_is_valid(settings.crop_rect)) {
        return "this preset's `crop_rect` isn't four colon-separated numbers (w:h:x:y) \xE2\x80\x94 the import was "
               "refused";
    }
    if (!settings.extra_options.empty() && !extra_options_are_safe(settings.extra_options)) {
        return "this preset's `extra_options` contains encoder parameters that read or write files (or characters "
               "that aren't valid there) \xE2\x80\x94 the import was refused";
    }
    const AudioPreferences& audio = settings.audio_preferences;
    for (const AudioChoice* choice : {&audio.surround_7_1, &audio.surround_5_1, &audio.stereo, &audio.mono}) {
        if (!audio_choice_passes(*choice)) {
            return "this preset's audio preferences name an encoder, layout or bitrate QuillBarrow doesn't offer "
                   "\xE2\x80\x94 the import was refused";
        }
    }
    return std::nullopt;
}

}  // namespace qb::encode
