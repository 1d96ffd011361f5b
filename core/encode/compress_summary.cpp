/*
 * Turns encode settings and track decisions into text for display. compress_summary_rows plans all
 * kept audio tracks together and folds them into one value, while audio_track_rows plans each
 * track by itself, so a refusal stays with its own row. Both word a plan with audio_plan_summary,
 * and a refused plan becomes text in the result instead of a failed call. Probed tracks are
 * matched to their analyses by track index, not by position.
 */
#include "core/encode/compress_summary.h"

#include <algorithm>
#include <functional>
#include <variant>

#include "core/encode/audio_plan.h"
#include "core/encode/encode_options.h"
#include "core/encode/encode_settings_writer.h"
#include "core/encode/subtitle_plan.h"
#include "core/encode/video_encoder_options.h"
#include "core/media/codec_names.h"
#include "core/support/number_text.h"
#include "core/support/text_fill.h"

namespace qb::encode {

namespace {

using support::fill;

// Only a to z change, so the bytes of any UTF-8 character pass through untouched: "mkv" becomes
// "MKV".
std::string upper_ascii(std::string text) {
    std::ranges::transform(text, text.begin(), [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; });
    return text;
}

// x264, x265 and SVT-AV1 share the default "RF". A video copy lands there too, but its quality row
// is a dash and doesn't ask for a label.
std::string_view quality_label(VideoEncoder encoder) {
    switch (encoder) {
    case VideoEncoder::Nvenc: return "CQ";
    case VideoEncoder::Qsv: return "Quality";
    case VideoEncoder::Amf: return "QP";
    default: return "RF";
    }
}

std::string audio_summary(const EncodeSettings& settings, std::span<const media::TrackAnalysis> analyses) {
    std::vector<std::reference_wrapper<const media::TrackAnalysis>> kept;
    for (const auto& analysis : analyses) {
        if (media::is_audio(analysis) && is_kept(analysis)) kept.emplace_back(analysis);
    }
    // Answered before planning, as joining no lines would leave the value blank.
    if (kept.empty()) return "No audio";
    const auto planned = plan_audio_tracks(kept, settings);
    if (!planned) return "Can't be encoded \u2014 see below";

    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const auto& track = std::get<media::AudioTrack>(kept[i].get().track);
        // Reads plans by the index of the kept list, so the planner has to return one plan per
        // kept track in the same order.
        std::string line = audio_plan_summary(planned->plans[i], track.channels);
        // Tracks that come out the same are named once, at their first place: summaries A, B, A
        // are shown as "A, B".
        if (std::ranges::find(lines, line) == lines.end()) lines.push_back(std::move(line));
    }
    std::string joined;
    for (const auto& line : lines) joined += (joined.empty() ? "" : ", ") + line;
    return joined;
}

// The result points into the caller's analyses and lives no longer than they do; it is null when
// no audio analysis has the index. get_if passes over subtitle analyses, so one with an equal
// index can't match.
const media::TrackAnalysis* analysis_of(std::span<const media::TrackAnalysis> analyses, std::int64_t track_index) {
    for (const auto& analysis : analyses) {
        const auto* track = std::get_if<media::AudioTrack>(&analysis.track);
        if (track != nullptr && track->track_index == track_index) return &analysis;
    }
    return nullptr;
}

}  // namespace

std::vector<CompressSummaryRow> compress_summary_rows(const EncodeSettings& settings, std::string_view preset_name,
                                                      std::span<const media::TrackAnalysis> analyses) {
    const EncodeOptions options = read_encode_options(settings);
    const bool copy = options.encoder == VideoEncoder::Copy;
    std::vector<CompressSummaryRow> rows;
    rows.push_back({"Preset", std::string(preset_name)});
    rows.push_back({"Container", upper_ascii(settings.container)});
    rows.push_back({"Video", copy ? std::string("Passthrough")
                                  : fill("{}, {}", {encoder_display_name(settings.encoder), settings.vpreset})});

    std::string quality;
    // Tested before the quality mode, since neither the bit rate nor the quality value has an
    // effect on a copied video.
    if (copy) {
        quality = "\u2014";
    } else if (options.quality_mode != QualityMode::Quality) {
        // Two passes are named beside a bit rate only, because a constant-quality encode runs in
        // one pass whatever two_pass says.
        quality = std::to_string(settings.bitrate) + " kbps" + (settings.two_pass ? ", 2-pass" : "");
    } else {
        // Shows the value after clamping to the encoder's range, which can differ from the one in
        // the settings.
        quality = fill("{} {}", {quality_label(options.encoder),
                                 support::shortest_decimal(clamped_quality(options.encoder, settings.quality))});
    }
    rows.push_back({"Quality", std::move(quality)});

    rows.push_back({"Cropping", options.crop_mode == CropMode::Auto     ? "Automatic"
                                : options.crop_mode == CropMode::Manual ? "Custom"
                                                                        : "None"});
    const std::string fps_mode = upper_ascii(settings.fps_mode);
    // With fps_mode "vfr" this reads "Same as source (VFR)"; a fixed rate of 25 reads "25 fps
    // (VFR)".
    rows.push_back({"Framerate", options.fps == FrameRate::Same ? fill("Same as source ({})", {fps_mode})
                                                                : fill("{} fps ({})", {settings.fps, fps_mode})});
    rows.push_back({"Audio", audio_summary(settings, analyses)});

    const AudioPreferences& preferences = settings.audio_preferences;
    // Looks at the four preferences and not at the file's tracks, so the row can appear for a file
    // without audio, and a per-track override doesn't bring it up.
    const bool any_encodes = std::ranges::any_of(
        std::array{&preferences.surround_7_1, &preferences.surround_5_1, &preferences.stereo, &preferences.mono},
        [](const AudioChoice* choice) { return audio_encoder_of(choice->encoder) != AudioEncoder::Copy; });
    if (any_encodes) {
        rows.push_back({"Lossy audio", settings.keep_lossy_audio ? "Copied if small enough" : "Encoded"});
    }
    return rows;
}

std::vector<AudioTrackRow> audio_track_rows(std::span<const media::AudioTrack> tracks,
                                            std::span<const media::TrackAnalysis> analyses, bool analysing,
                                            const EncodeSettings& settings) {
    std::vector<AudioTrackRow> rows;
    std::int64_t position = 0;
    for (const auto& track : tracks) {
        // Counts removed tracks as well, so the third track without an audio number is 3 even when
        // the first two are left out.
        ++position;
        AudioTrackRow row;
        row.track_index = track.track_index;
        row.number = track.audio_number > 0 ? std::int64_t{track.audio_number} : position;
        row.title = track.name;
        row.codec = track.codec;
        row.channels = track.channels;
        row.bitrate_kbps = track.bit_rate_kbps;

        // 1. The status, from the track's own analysis.
        const media::TrackAnalysis* analysis = analysing ? nullptr : analysis_of(analyses, track.track_index);
        // Has to be tested first: analysis is null while the file is analysed, and the next branch
        // would show each track as removed.
        if (analysing) {
            row.status = AudioTrackStatus::Scanning;
        } else if (analysis == nullptr) {
            // Once the analysis is over, a track it doesn't mention is treated as left out and
            // gets no plan below.
            row.status = AudioTrackStatus::Remove;
        } else if (analysis->pending) {
            row.status = AudioTrackStatus::Pending;
        } else {
            row.status = analysis->remove ? AudioTrackStatus::Remove : AudioTrackStatus::Keep;
        }

        // 2. The choice in force.
        const AudioPreference preference = audio_preference_for(settings.audio_preferences, track.channels);
        row.preference = std::string(preference.name);
        const auto found = settings.audio_track_overrides.find(track.track_index);
        row.has_override = found != settings.audio_track_overrides.end();
        // The track's own override wins over the preference for its channel count; found is read
        // only when it points at an entry.
        row.choice = row.has_override ? found->second : *preference.choice;

        // 3. Language and role as the analysis holds them, so a user's
        // change shows.
        const auto* analysed_track = analysis ? std::get_if<media::AudioTrack>(&analysis->track) : nullptr;
        // A planned language comes first, then the analysed track's, then the probed one. While
        // analysing there is no analysis, so the probed language is shown.
        if (analysis && analysis->planned_language) {
            row.language = *analysis->planned_language;
        } else {
            row.language = analysed_track ? analysed_track->language : track.language;
        }
        if (!analysing)
            row.role = std::string(media::audio_kind_text(analysed_track ? analysed_track->kind : track.kind));

        // 4. The plan, unless the track is left out.
        if (row.status != AudioTrackStatus::Remove) {
            // An override doesn't depend on the channel count, so the warning is given only when a
            // preference decides.
            if (track.channels <= 0 && !row.has_override) {
                row.warnings.push_back(
                    fill("Its channel count couldn't be read, so the {} preference is used.", {preference.name}));
            }
            const std::string label = audio_track_label(row.number, track.codec);
            const AudioTrackFacts facts{
                .label = label, .codec = track.codec, .channels = track.channels, .bit_rate_kbps = track.bit_rate_kbps};
            // The source argument tells the planner whether the choice came from the track or from
            // a preference. row.warnings goes in with the channel warning already in it, so that
            // sentence stays first.
            auto plan = plan_audio_track(facts, row.choice,
                                         row.has_override ? ChoiceSource::TrackOverride : ChoiceSource::Preference,
                                         settings, row.warnings);
            if (plan) {
                row.output = audio_plan_summary(*plan, track.channels);
            } else {
                // A planned row has either an output or an error, and a removed one has neither.
                // The loop goes on, so one refused track doesn't hide the rest.
                row.error = std::move(plan.error());
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Worked out from codec when asked for, so the row holds no second name that could drift from the
// first.
std::string audio_row_codec_name(const AudioTrackRow& row) { return media::codec_display_name(row.codec); }

}  // namespace qb::encode
