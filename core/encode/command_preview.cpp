/*
 * Words an encode as shell-like text and works out a rough output size from rates alone. For the
 * size, a video rate and the summed rates of the kept audio tracks, both in kb/s, are added and
 * multiplied by the length. The audio side goes through plan_audio_tracks, so the estimate follows
 * the planner's choices, and falls back to the probed rates when planning fails. No state is kept
 * between calls.
 */
#include "core/encode/command_preview.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string_view>

#include "core/encode/audio_plan.h"
#include "core/encode/encode_options.h"
#include "core/encode/subtitle_plan.h"
#include "core/support/number_text.h"

namespace qb::encode {

namespace {

bool needs_no_quotes(const std::string& argument) {
    constexpr std::string_view plain = "@%_-+=:,./";
    // all_of is true for an empty text, which would then vanish between two spaces; quoting it as
    // '' keeps it as an argument.
    if (argument.empty()) return false;
    return std::ranges::all_of(argument, [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               plain.find(c) != std::string_view::npos;
    });
}

double video_rate(const EncodeSettings& settings, const EncodeOptions& options) {
    if (options.quality_mode == QualityMode::Bitrate) return static_cast<double>(settings.bitrate);
    double factor = 1.0;
    switch (options.encoder) {
    case VideoEncoder::X265:
    case VideoEncoder::Nvenc:
    case VideoEncoder::Qsv:
    case VideoEncoder::Amf: factor = 0.65; break;
    case VideoEncoder::SvtAv1: factor = 0.55; break;
    case VideoEncoder::X264:
    case VideoEncoder::Copy:
    case VideoEncoder::Other: break;
    }
    // Each 6 steps of quality halve or double the rate around 5500 kb/s at 22: x264 at 16 gives
    // 11000 and at 28 gives 2750, while x265 at 22 gives 5500 * 0.65 = 3575.
    return 5500.0 * std::pow(2.0, (22.0 - settings.quality) / 6.0) * factor;
}

double probed_or_default(std::int64_t kbps) { return kbps > 0 ? static_cast<double>(kbps) : 448.0; }

double planned_rate(const AudioTrackPlan& plan, const media::AudioTrack& track) {
    if (!plan.encoder) return probed_or_default(track.bit_rate_kbps);
    if (audio_encoder_of(*plan.encoder) == AudioEncoder::Flac) return 1000.0;
    if (plan.bitrate) {
        double value = 0.0;
        const char* first = plan.bitrate->data();
        const char* last = first + plan.bitrate->size();
        auto [end, problem] = std::from_chars(first, last, value);
        // The whole text has to be a finite number: "192" counts, while "192k" stops at the k and
        // falls through to 160. from_chars also reads "inf" and "nan", hence isfinite.
        if (problem == std::errc() && end == last && std::isfinite(value)) return value;
    }
    return 160.0;
}

double audio_rate(const EncodeSettings& settings, const std::vector<media::TrackAnalysis>& tracks) {
    std::vector<std::reference_wrapper<const media::TrackAnalysis>> audio;
    for (const auto& analysis : tracks) {
        if (media::is_audio(analysis) && is_kept(analysis)) audio.emplace_back(analysis);
    }
    double total = 0.0;
    auto plans = plan_audio_tracks(audio, settings);
    if (!plans) {
        for (const auto& analysis : audio) {
            total += probed_or_default(std::get<media::AudioTrack>(analysis.get().track).bit_rate_kbps);
        }
        return total;
    }
    // Stopping at the shorter list keeps the index inside both.
    const std::size_t pairs = std::min(audio.size(), plans->plans.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        total += planned_rate(plans->plans[i], std::get<media::AudioTrack>(audio[i].get().track));
    }
    return total;
}

}  // namespace

std::string shell_quoted(const std::string& argument) {
    if (needs_no_quotes(argument)) return argument;
    std::string quoted = "'";
    for (char c : argument) {
        // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string command_text(const std::vector<std::vector<std::string>>& passes) {
    std::string text;
    for (std::size_t p = 0; p < passes.size(); ++p) {
        if (p > 0) text += '\n';
        for (std::size_t a = 0; a < passes[p].size(); ++a) {
            if (a > 0) text += ' ';
            text += shell_quoted(passes[p][a]);
        }
    }
    return text;
}

double estimated_size_gb(const EncodeSettings& settings, const std::vector<media::TrackAnalysis>& tracks,
                         std::int64_t duration_ms) {
    // A negative bitrate counts as zero here, so it can't eat into the audio's share.
    const double video = std::max(video_rate(settings, read_encode_options(settings)), 0.0);
    const double audio = audio_rate(settings, tracks);
    const double seconds = duration_ms > 0 ? static_cast<double>(duration_ms) / 1000.0 : 3600.0;
    // Kilobits to bits, bits to bytes, bytes to gigabytes: one hour at 5500 + 448 kb/s is 3600 *
    // 5948000 * 0.125 / 1e9, about 2.68.
    return seconds * ((video + audio) * 1000.0) * 0.125 / 1e9;
}

std::string estimated_size_text(const EncodeSettings& settings, const std::vector<media::TrackAnalysis>& tracks,
                                std::int64_t duration_ms) {
    // Has to come before the estimate, which would price a copied video as if it were encoded with
    // factor 1.0.
    if (video_encoder_of(settings.encoder) == VideoEncoder::Copy) return "same";
    const double gb = estimated_size_gb(settings, tracks, duration_ms);
    return support::fixed_decimals(gb, gb < 1.0 ? 2 : 1) + " GB";
}

}  // namespace qb::encode
