/*
 * Decides for each audio track whether it is passed through or encoded, and turns that decision
 * into a summary line and ffmpeg arguments. plan_audio_tracks picks the choice that applies to a
 * track, and plan_audio_track settles encoder, channels, bit rate and the rest in that order,
 * since later steps build on earlier ones. A plan without an encoder means passthrough, for the
 * summary as for the arguments. Warnings of all tracks gather in one list, while a track that
 * can't be written as asked fails the whole planning.
 */
#include "core/encode/audio_plan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <variant>

#include "core/encode/encode_options.h"
#include "core/support/json_writer.h"
#include "core/support/number_text.h"
#include "core/support/text_fill.h"
#include "core/support/unicode_case.h"

namespace qb::encode {

namespace {

using support::fill;
using support::fill_values;

// Letters and digits only, lower case: "E-AC-3" and "eac3" compare equal.
std::string normalised_codec(std::string_view codec) {
    // Bytes outside ASCII go with the punctuation; "DTS-HD HRA" becomes "dtshdhra".
    std::string out;
    for (char c : codec) {
        c = support::to_ascii_lower(c);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    }
    return out;
}

// Spelled as normalised_codec gives them and matched whole: "DTS-HD MA" becomes "dtshdma", which
// is not among them, so that lossless codec doesn't pass for a lossy one.
constexpr std::array<std::string_view, 14> lossy_codecs = {
    "aac",   "ac3",   "mp3",    "mp2",      "dts",       "eac3",       "opus",
    "heaac", "dtses", "vorbis", "dtshdhra", "mpegaudio", "dtsexpress", "dtshdhighresolutionaudio"};

// The switch has no default label, so a compiler that checks enum switches can point out a new
// encoder that was not sorted here.
bool is_offered(AudioEncoder encoder) {
    switch (encoder) {
    case AudioEncoder::Aac:
    case AudioEncoder::Ac3:
    case AudioEncoder::Eac3:
    case AudioEncoder::Flac:
    case AudioEncoder::Opus: return true;
    case AudioEncoder::Copy:
    case AudioEncoder::None:
    case AudioEncoder::Other: return false;
    }
    return false;
}

// The two share the six-channel limit, the default rates and the lowest rates; only their ceilings
// differ.
bool is_dolby_digital(AudioEncoder encoder) { return encoder == AudioEncoder::Ac3 || encoder == AudioEncoder::Eac3; }

// Opus is written at 48 kHz whatever rate it is given, so no other is asked.
constexpr std::string_view opus_sample_rate = "48000";

// A whole text that is a signed 64-bit integer: an optional sign, digits,
// no overflow.
std::optional<std::int64_t> read_integer(std::string_view text) {
    // std::from_chars takes a minus sign but no plus, so the plus is removed by hand.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.starts_with('+')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops without an error at the first character it can't use, so the end is
    // compared too: "192k" is refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A whole text that is a finite decimal number ("3", "-2.5", "+1", "1e3").
std::optional<double> read_decimal(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (digits.starts_with('+') || digits.starts_with('-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // With the sign gone, a digit or a point must follow. This refuses a second sign, and also
    // "inf" and "nan", which from_chars would read as numbers.
    if (digits.empty() || !((digits.front() >= '0' && digits.front() <= '9') || digits.front() == '.')) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

// Empty, blank, or a number equal to 0; a text that doesn't read is not zero.
bool is_zero_amount(std::string_view text) {
    // all_of is true for an empty text, so an empty amount needs no test of its own.
    if (std::ranges::all_of(text, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); })) return true;
    const auto value = read_decimal(text);
    return value && *value == 0;
}

// Decides between the chosen bit rate and the default: "192" is kept, while an empty text, "auto"
// and "-5" give way.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// "Mono", "Stereo", else the layout name.
std::string layout_word(std::int64_t channels) {
    if (channels == 1) return "Mono";
    if (channels == 2) return "Stereo";
    return channel_layout_name(channels);
}

std::optional<std::string> opus_layout(std::int64_t channels) {
    static constexpr std::array<std::string_view, 8> layouts = {"mono", "stereo", "3.0", "quad",
                                                                "5.0",  "5.1",    "6.1", "7.1"};
    // The range test must come before the lookup, whose index is the count less one: 6 channels
    // read index 5, "5.1".
    if (channels < 1 || channels > 8) return std::nullopt;
    return std::string(layouts[static_cast<std::size_t>(channels - 1)]);
}

// In kbps. An unknown count is treated as six channels. The Dolby encoders are capped at six
// first, so eight channels give 448 for them, 384 for Opus and 512 for the others.
std::int64_t default_bitrate(AudioEncoder encoder, std::int64_t channels) {
    const std::int64_t c = channels > 0 ? channels : 6;
    if (is_dolby_digital(encoder)) {
        const std::int64_t capped = std::min<std::int64_t>(c, 6);
        return capped == 1 ? 96 : capped == 2 ? 224 : 448;
    }
    if (encoder == AudioEncoder::Opus) return c == 1 ? 96 : c == 2 ? 160 : c <= 6 ? 256 : 384;
    return c == 1 ? 96 : c == 2 ? 160 : c <= 6 ? 384 : 512;
}

// The most channels a mixdown allows; Keep sets no limit. It is not yet the target, which
// plan_audio_track lowers to what the track has and the encoder can carry.
std::optional<std::int64_t> limit_of(AudioMixdown mixdown) {
    switch (mixdown) {
    case AudioMixdown::Mono: return 1;
    case AudioMixdown::Stereo:
    case AudioMixdown::DolbyProLogic2: return 2;
    case AudioMixdown::Surround51: return 6;
    case AudioMixdown::Surround71: return 8;
    case AudioMixdown::Keep: break;
    }
    return std::nullopt;
}

// An encoder as planned: what it is, and its text as the plan and ffmpeg
// get it (a fallback outside the offered ones goes as written).
struct PlannedEncoder {
    AudioEncoder kind;
    std::string text;
};

// The lossy encoder that takes the place of FLAC in MP4, which ffmpeg only
// writes there as an experiment: the fallback encoder when it is a lossy
// one, else AAC.
PlannedEncoder mp4_lossy_encoder(const PlannedEncoder& fallback) {
    // A fallback of None, Copy or Other ends up as AAC here, as FLAC itself does.
    if (is_offered(fallback.kind) && fallback.kind != AudioEncoder::Flac) return fallback;
    return {.kind = AudioEncoder::Aac, .text = "aac"};
}

// The encoder stays unset, which is what marks a passthrough. A reason is given only when an
// encode was replaced, not when passthrough was the choice.
AudioTrackPlan passthrough(std::optional<std::string> reason = std::nullopt) {
    AudioTrackPlan plan;
    plan.passthrough_reason = std::move(reason);
    return plan;
}

}  // namespace

std::string audio_codec_display_name(std::string_view encoder) {
    switch (audio_encoder_of(encoder)) {
    case AudioEncoder::Aac: return "AAC";
    case AudioEncoder::Ac3: return "AC3";
    case AudioEncoder::Eac3: return "E-AC3";
    case AudioEncoder::Flac: return "FLAC";
    case AudioEncoder::Opus: return "Opus";
    case AudioEncoder::Copy:
    case AudioEncoder::None:
    case AudioEncoder::Other: break;
    }
    return std::string(encoder);
}

// For messages to the user. opus_layout holds the names that go to ffmpeg, where 3 channels are
// "3.0" and not "3-channel".
std::string channel_layout_name(std::int64_t channels) {
    switch (channels) {
    case 1: return "mono";
    case 2: return "stereo";
    case 6: return "5.1";
    case 7: return "6.1";
    case 8: return "7.1";
    default: return std::to_string(channels) + "-channel";
    }
}

bool audio_copy_allowed(std::string_view codec, std::string_view container) {
    return audio_copy_allowed(codec, container_of(container));
}

bool audio_copy_allowed(std::string_view codec, Container kind) {
    // Looked for as a part of the normalised name, so variants count too: "PCM_S16LE" becomes
    // "pcms16le" and is taken as PCM.
    const std::string normalised = normalised_codec(codec);
    if (kind == Container::Mp4) {
        // ffmpeg's MP4 writer refuses PCM and only writes FLAC as an
        // experiment; TrueHD has no MP4 form at all.
        return !normalised.contains("truehd") && !normalised.contains("flac") && !normalised.contains("pcm");
    }
    if (kind == Container::Webm) return normalised.contains("opus") || normalised.contains("vorbis");
    return true;
}

std::optional<std::int64_t> audio_bitrate_ceiling(std::string_view encoder, std::int64_t channels) {
    return audio_bitrate_ceiling(audio_encoder_of(encoder), channels);
}

// In kbps, or nothing where no ceiling is set. The Dolby ceilings don't depend on the channels and
// are answered before the count is tested. Those of AAC and Opus grow with it (stereo gives 576
// and 512), so an unknown count gives them none.
std::optional<std::int64_t> audio_bitrate_ceiling(AudioEncoder encoder, std::int64_t channels) {
    if (encoder == AudioEncoder::Eac3) return 4096;
    if (encoder == AudioEncoder::Ac3) return 640;
    if (channels <= 0) return std::nullopt;
    if (encoder == AudioEncoder::Aac) return 288 * channels;
    if (encoder == AudioEncoder::Opus) return 256 * channels;
    return std::nullopt;
}

std::string audio_track_label(std::int64_t number, std::string_view codec) {
    if (codec.empty()) return fill_values("Audio track {}", number);
    return fill_values("Audio track {} ({})", number, codec);
}

// Counts from 3 to 6 fall to the 5.1 preference, and so do counts that couldn't be read (0 or
// less). The result points into `preferences`, which must outlive it.
AudioPreference audio_preference_for(const AudioPreferences& preferences, std::int64_t channels) {
    if (channels >= 7) return {"7.1", &preferences.surround_7_1};
    if (channels == 1) return {"mono", &preferences.mono};
    if (channels == 2) return {"stereo", &preferences.stereo};
    return {"5.1", &preferences.surround_5_1};
}

// Errors come only from step 1, before this track has added a warning of its own; from step 2 on
// there is always a plan.
std::expected<AudioTrackPlan, std::string> plan_audio_track(const AudioTrackFacts& track, const AudioChoice& choice,
                                                            ChoiceSource choice_source, const EncodeSettings& settings,
                                                            std::vector<std::string>& warnings) {
    const std::string_view label = track.label;
    const std::string_view codec = track.codec;
    const std::int64_t channels = track.channels;
    const std::int64_t bit_rate_kbps = track.bit_rate_kbps;
    const std::string& container = settings.container;
    const Container kind = container_of(container);
    std::string container_name = kind == Container::Webm ? "WebM" : container;
    if (kind != Container::Webm) {
        // For messages only: "mp4" is shown as "MP4", while WebM has a spelling of its own.
        std::ranges::transform(container_name, container_name.begin(),
                               [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    }
    const AudioEncoder chosen = audio_encoder_of(choice.encoder);
    const PlannedEncoder fallback{.kind = audio_encoder_of(settings.audio_fallback), .text = settings.audio_fallback};

    // 1. The encoder.
    PlannedEncoder planned;
    std::optional<std::int64_t> limit;
    // The track is written by an encoder the user didn't choose for it: the
    // default bit rate applies and no passthrough replaces it.
    bool substituted = false;
    if (chosen == AudioEncoder::Copy) {
        // A track that can be copied ends here, so its mixdown, gain and sample rate play no part.
        if (audio_copy_allowed(codec, kind)) return passthrough();
        const std::string_view hint = kind == Container::Webm ? "Choose Opus for it, or a different container."
                                                              : "Choose a fallback encoder, or a different container.";
        if (fallback.kind == AudioEncoder::None) {
            return std::unexpected(fill("{} can't be passed through into {}, and Passthrough fallback is None. {}",
                                        {label, container_name, hint}));
        }
        // Of the offered encoders only Opus goes into WebM. Another fallback is an error, and Opus
        // is not put in its place unasked.
        if (kind == Container::Webm && fallback.kind != AudioEncoder::Opus) {
            return std::unexpected(
                fill("{} can't be passed through into {}, and its fallback, {}, can't go into {} "
                     "either. {}",
                     {label, container_name, audio_codec_display_name(fallback.text), container_name, hint}));
        }
        // `limit` stays empty on this road, so the track keeps its channels unless the encoder
        // carries fewer: a TrueHD 7.1 track that falls back to AC3 in MP4 still goes down to 5.1.
        planned =
            kind == Container::Mp4 && fallback.kind == AudioEncoder::Flac ? mp4_lossy_encoder(fallback) : fallback;
        warnings.push_back(fill("{} can't be passed through into {}, so it is encoded as {} instead.",
                                {label, container_name, audio_codec_display_name(planned.text)}));
        substituted = true;
    } else if (is_offered(chosen)) {
        if (kind == Container::Webm && chosen != AudioEncoder::Opus) {
            return std::unexpected(
                fill("{} can only carry Opus or Vorbis audio, so {} can't be encoded as {}. "
                     "Choose Opus, or a different container.",
                     {container_name, label, audio_codec_display_name(choice.encoder)}));
        }
        planned = {.kind = chosen, .text = choice.encoder};
        // Taken before the FLAC exchange below, so a chosen mixdown also holds for the encoder
        // that replaces FLAC, while the chosen bit rate doesn't.
        limit = limit_of(audio_mixdown_of(choice.channels));
        if (kind == Container::Mp4 && chosen == AudioEncoder::Flac) {
            planned = mp4_lossy_encoder(fallback);
            warnings.push_back(fill("FLAC can't go into MP4, so {} is encoded as {} instead.",
                                    {label, audio_codec_display_name(planned.text)}));
            substituted = true;
        }
    } else {
        return std::unexpected(fill("{} is set to an audio encoder QuillBarrow doesn't offer ({}).",
                                    {label, support::json_quoted(choice.encoder)}));
    }
    const AudioEncoder encoder = planned.kind;
    const std::string encoder_name = audio_codec_display_name(planned.text);

    // 2. Channels.
    AudioTrackPlan plan;
    const std::int64_t most = is_dolby_digital(encoder) ? 6 : 8;
    // Without a known count the limit is all there is to go by: Stereo plans 2 channels, Keep
    // plans none. A mono limit needs no warning, since no track has fewer channels.
    if (channels <= 0) {
        if (limit && *limit >= 2) {
            warnings.push_back(
                fill("{}: its channel count couldn't be read, so its channels can't be checked "
                     "against it.",
                     {label}));
        }
        if (limit) plan.channels = std::min(most, *limit);
    } else {
        // An 8-channel track for E-AC3 with Keep starts at 8 and is lowered to 6 with a warning;
        // that differs from the source, so 6 is planned. A stereo track with a 5.1 mixdown is
        // brought back to 2, equals the source and plans no change, so step 6 can still pass it
        // through.
        std::int64_t target = limit.value_or(channels);
        if (target > channels) {
            warnings.push_back(fill(
                "{} is {}, so it stays {} rather than being mixed up to {}.",
                {label, channel_layout_name(channels), channel_layout_name(channels), channel_layout_name(*limit)}));
            target = channels;
        }
        if (target > most) {
            warnings.push_back(fill("{} can't carry more than {}, so {} is mixed down from {} to {}.",
                                    {encoder_name, channel_layout_name(most), label, channel_layout_name(target),
                                     channel_layout_name(most)}));
            target = most;
        }
        if (target != channels) plan.channels = target;
    }
    // The count the output will have, still 0 or less when neither the track nor a limit tells it.
    const std::int64_t count = plan.channels.value_or(channels);

    // 3. The Opus layout.
    if (encoder == AudioEncoder::Opus) plan.channel_layout = opus_layout(count);

    // 4. The bit rate, held between the encoder's floor and ceiling.
    std::optional<std::int64_t> planned_kbps;
    if (encoder != AudioEncoder::Flac) {
        // A rate chosen for one encoder says nothing about the one that replaced it, so a
        // substituted track takes the default.
        std::string bitrate = substituted || !all_digits(choice.bitrate)
                                  ? std::to_string(default_bitrate(encoder, count))
                                  : choice.bitrate;
        if (auto value = read_integer(bitrate)) {
            // AAC stereo asked for at 640 kbps has a ceiling of 288 x 2 = 576, so 576 is planned.
            if (auto ceiling = audio_bitrate_ceiling(encoder, count); ceiling && *value > *ceiling) {
                const std::string reason =
                    encoder == AudioEncoder::Eac3
                        ? fill_values("E-AC3 is held to {} kbps, which it takes at every sample rate", *ceiling)
                    : encoder == AudioEncoder::Ac3
                        ? fill_values("AC3 can't go above {} kbps", *ceiling)
                        : fill_values("{} {} can't go above {} kbps", encoder_name, layout_word(count), *ceiling);
                warnings.push_back(
                    fill_values("{}, so {} is encoded at {} kbps rather than {}.", reason, label, *ceiling, *value));
                // The text goes to ffmpeg and the number into the comparisons of steps 6 and 7, so
                // both must change together.
                bitrate = std::to_string(*ceiling);
                value = *ceiling;
            }
            if (is_dolby_digital(encoder)) {
                // An unknown count takes the higher floor. AC3 5.1 asked for at 64 kbps is raised
                // to 96, while stereo at 64 stays.
                const std::int64_t floor = count == 1 || count == 2 ? 32 : 96;
                if (*value < floor) {
                    warnings.push_back(
                        fill_values("{} {} can't go below {} kbps, so {} is encoded at {} kbps "
                                    "rather than {}.",
                                    encoder_name, layout_word(count), floor, label, floor, *value));
                    bitrate = std::to_string(floor);
                    value = floor;
                }
            }
            // Left empty for FLAC, which gets no bit rate here, so the rate comparisons below pass
            // it by.
            planned_kbps = value;
        }
        plan.bitrate = std::move(bitrate);
    }

    // 5. Sample rate, gain and DRC.
    const auto samplerate = text_unless(choice.samplerate.value_or(settings.samplerate), "auto");
    // For Opus another rate is dropped without a warning, so it neither reaches ffmpeg nor stands
    // in the way of the passthrough in step 6.
    if (samplerate && (encoder != AudioEncoder::Opus || *samplerate == opus_sample_rate)) plan.samplerate = samplerate;
    // The track's own value wins even when it is an empty text; only an absent one falls back to
    // the settings.
    plan.gain = choice.gain.value_or(settings.gain);
    plan.drc = choice.drc.value_or(settings.drc);

    // 6. A passthrough that replaces an encode which would gain nothing.
    if (!plan.channels && !substituted && !plan.samplerate && is_zero_amount(plan.gain) && is_zero_amount(plan.drc) &&
        audio_copy_allowed(codec, kind)) {
        // Getting here means that the encode would leave channels, sample rate, gain and dynamics
        // alone, so only codec and bit rate are left to compare.
        const std::string source = normalised_codec(codec);
        std::optional<std::string> reason;
        if (source == planned.text) {
            if (encoder == AudioEncoder::Flac) {
                reason = fill("already {}", {encoder_name});
            } else if (planned_kbps) {
                // An AC3 track of 384 kbps with 448 planned is kept; one of 640 goes on to the
                // encode.
                if (bit_rate_kbps > 0 && *planned_kbps >= bit_rate_kbps) {
                    reason = fill_values("already {} at {} kbps", encoder_name, bit_rate_kbps);
                } else if (bit_rate_kbps <= 0) {
                    const auto ceiling = audio_bitrate_ceiling(encoder, count);
                    // With the source's rate unknown, only a plan at the encoder's own ceiling
                    // counts as no smaller than the source: for AC3 that is 640 kbps.
                    if (ceiling && *planned_kbps >= *ceiling) reason = fill("already {}", {encoder_name});
                }
            }
        }
        // Keeps a lossy track of another codec, but only when a preference asked for the encode:
        // an MP3 of 128 kbps stays as it is under a planned AAC of 160. A track's own override is
        // followed, and step 7 warns instead.
        if (!reason && choice_source == ChoiceSource::Preference && settings.keep_lossy_audio &&
            std::ranges::find(lossy_codecs, source) != lossy_codecs.end() && bit_rate_kbps > 0 && planned_kbps &&
            bit_rate_kbps <= *planned_kbps) {
            reason = fill_values("{} at {} kbps, already lossy and no bigger", codec, bit_rate_kbps);
        }
        if (reason) return passthrough(std::move(reason));
    }

    // 7. The encode.
    if (planned_kbps && bit_rate_kbps > 0 && !substituted && *planned_kbps >= bit_rate_kbps) {
        warnings.push_back(
            fill_values("{} is already {} kbps, so encoding it at {} kbps won't make it smaller, "
                        "and it loses a little quality. Passthrough keeps it as it is.",
                        label, bit_rate_kbps, *planned_kbps));
    }
    if (count == 8 && encoder == AudioEncoder::Aac)
        warnings.emplace_back("Some players are reported to play AAC 7.1 as stereo.");
    if (count == 8 && encoder == AudioEncoder::Opus) {
        warnings.emplace_back(
            "Some players are reported to put Opus 7.1 channels in the wrong speakers, or to play no sound.");
    }
    // Set last, because until here the plan reads as a passthrough. The text is moved out, so
    // nothing after this may use `planned.text`.
    plan.encoder = std::move(planned.text);
    return plan;
}

// Gives one plan for each audio track, in the order of `tracks`; other tracks are passed over. The
// first track that fails ends the planning for all of them, and the plans and warnings made so far
// are dropped.
std::expected<AudioPlans, std::string> plan_audio_tracks(
    const std::vector<std::reference_wrapper<const media::TrackAnalysis>>& tracks, const EncodeSettings& settings) {
    AudioPlans result;
    std::int64_t position = 0;
    for (const media::TrackAnalysis& analysis : tracks) {
        // Counts tracks of every kind, and is used in the label only when the track has no audio
        // number of its own.
        ++position;
        const auto* track = std::get_if<media::AudioTrack>(&analysis.track);
        if (track == nullptr) continue;
        const std::int64_t number = track->audio_number > 0 ? std::int64_t{track->audio_number} : position;
        const std::string label = audio_track_label(number, track->codec);
        const AudioChoice* choice = nullptr;
        ChoiceSource source = ChoiceSource::Preference;
        // An override takes the place of the preference as a whole; the two are not merged.
        if (auto found = settings.audio_track_overrides.find(track->track_index);
            found != settings.audio_track_overrides.end()) {
            choice = &found->second;
            source = ChoiceSource::TrackOverride;
        } else {
            const AudioPreference preference = audio_preference_for(settings.audio_preferences, track->channels);
            choice = preference.choice;
            if (track->channels <= 0) {
                result.warnings.push_back(fill("{}: its channel count couldn't be read, so the {} preference is used.",
                                               {label, preference.name}));
            }
        }
        const AudioTrackFacts facts{
            .label = label, .codec = track->codec, .channels = track->channels, .bit_rate_kbps = track->bit_rate_kbps};
        auto plan = plan_audio_track(facts, *choice, source, settings, result.warnings);
        if (!plan) return std::unexpected(std::move(plan.error()));
        result.plans.push_back(std::move(*plan));
    }
    return result;
}

// `source_channels` is used when the plan leaves the count alone. Parts with nothing to say, such
// as an unknown count or a gain of 0, are left out, so a plain plan reads as encoder, layout and
// bit rate.
std::string audio_plan_summary(const AudioTrackPlan& plan, std::int64_t source_channels) {
    if (!plan.encoder) {
        return plan.passthrough_reason ? fill("Passthrough ({})", {*plan.passthrough_reason}) : "Passthrough";
    }
    std::vector<std::string> parts = {audio_codec_display_name(*plan.encoder)};
    const std::int64_t channels = plan.channels.value_or(source_channels);
    if (channels >= 1) parts.push_back(layout_word(channels));
    if (plan.bitrate) parts.push_back(*plan.bitrate + " kbps");
    if (plan.samplerate) {
        const auto rate = read_decimal(*plan.samplerate);
        if (rate && *rate >= 1000) {
            // Rounds to a tenth of a kHz: 44100 becomes 441 and then 44.1, and 48000 becomes 480
            // and then 48.
            parts.push_back(support::shortest_decimal(std::round(*rate / 100) / 10) + " kHz");
        } else {
            parts.push_back(*plan.samplerate);
        }
    }
    if (const auto gain = read_decimal(plan.gain); gain && *gain != 0) {
        // A negative number brings its own minus sign, so only the plus has to be added.
        parts.push_back((*gain > 0 ? "+" : "") + support::shortest_decimal(*gain) + " dB");
    }
    if (const auto drc = read_decimal(plan.drc); drc && *drc > 0) {
        parts.push_back("DRC " + support::shortest_decimal(*drc));
    }
    std::string line;
    for (const auto& part : parts) {
        if (!line.empty()) line += " \u00b7 ";
        line += part;
    }
    return line;
}

std::string ffmpeg_audio_encoder(std::string_view encoder) {
    // ffmpeg's built-in encoder named "opus" is marked experimental, so libopus is asked for by
    // name. The other offered encoders go by the text they already have.
    return audio_encoder_of(encoder) == AudioEncoder::Opus ? "libopus" : std::string(encoder);
}

// `position` is the track's place among the output's audio streams, counted from 0 as ffmpeg does:
// 1 gives "-c:a:1", so each option reaches that one stream.
std::vector<std::string> audio_plan_args(const AudioTrackPlan& plan, std::size_t position) {
    const std::string a = std::to_string(position);
    if (!plan.encoder) return {"-c:a:" + a, "copy"};
    std::vector<std::string> args = {"-c:a:" + a, ffmpeg_audio_encoder(*plan.encoder)};
    if (plan.bitrate) {
        args.push_back("-b:a:" + a);
        // The plan holds kbps, while ffmpeg reads plain bits per second; the "k" multiplies by
        // 1000.
        args.push_back(*plan.bitrate + "k");
    }
    if (plan.channels) {
        args.push_back("-ac:a:" + a);
        args.push_back(std::to_string(*plan.channels));
    }
    if (plan.samplerate) {
        args.push_back("-ar:a:" + a);
        args.push_back(*plan.samplerate);
    }
    // Gathered first and joined with commas, because ffmpeg takes one filter chain for a stream
    // and a second -filter option would replace the first. The order counts: the gain comes before
    // the compressor, so it changes the level the compressor works on.
    std::vector<std::string> filters;
    // Names the exact layout, not just the count: a source in 5.1(side) is brought to plain 5.1,
    // which libopus can map.
    if (plan.channel_layout) filters.push_back("aformat=channel_layouts=" + *plan.channel_layout);
    if (const auto gain = read_decimal(plan.gain); gain && *gain != 0) {
        filters.push_back("volume=" + support::shortest_decimal(*gain) + "dB");
    }
    if (const auto drc = read_decimal(plan.drc); drc && *drc > 0) {
        // The ratio is twice the DRC value, held to the 1 to 20 that acompressor accepts: 2.5
        // gives 5, 0.3 gives 1 and 15 gives 20.
        filters.push_back("acompressor=ratio=" + support::fixed_decimals(std::clamp(*drc * 2, 1.0, 20.0), 1));
    }
    if (!filters.empty()) {
        std::string joined;
        for (const auto& filter : filters) joined += (joined.empty() ? "" : ",") + filter;
        args.push_back("-filter:a:" + a);
        args.push_back(std::move(joined));
    }
    return args;
}

}  // namespace qb::encode
