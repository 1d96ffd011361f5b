/*
 * Builds the built-in presets from a table that stores only what sets each one apart. An entry
 * starts from the balanced 1080p settings, takes its audio set, then runs its own function over
 * the result, so a change to the balanced settings reaches each preset that doesn't override that
 * field. Listing and lookup both go through the same build step and return fresh copies that a
 * caller may change freely. The table itself is the only shared state and is constant.
 */
#include "core/encode/preset_catalogue.h"

#include <functional>

namespace qb::encode {

namespace {

// 7.1 is mixed down to 5.1, so it gets the same 384 as a 5.1 track; the smaller layouts keep their
// channels.
AudioPreferences standard_aac_audio_preferences() {
    return {
        .surround_7_1 = new_audio_choice("aac", "5point1", "384"),
        .surround_5_1 = new_audio_choice("aac", "keep", "384"),
        .stereo = new_audio_choice("aac", "keep", "192"),
        .mono = new_audio_choice("aac", "keep", "96"),
    };
}

// AC3 surround for any receiver, AAC for the rest.
AudioPreferences compatible_audio_preferences() {
    // AC3 carries at most 5.1 channels, so 7.1 has to be mixed down here, and 640 is the highest
    // bitrate the format allows.
    return {
        .surround_7_1 = new_audio_choice("ac3", "5point1", "640"),
        .surround_5_1 = new_audio_choice("ac3", "keep", "640"),
        .stereo = new_audio_choice("aac", "keep", "192"),
        .mono = new_audio_choice("aac", "keep", "96"),
    };
}

// Standard leaves the base's audio as it is. LeanAac and Compatible replace only the preferences,
// while Original also turns keep_lossy_audio off.
enum class AudioSet { Standard, Original, LeanAac, Compatible };

// The views point at string literals, which live as long as the program. A text built at run time
// would need an owner elsewhere.
struct CatalogueEntry {
    std::string_view id;
    std::string_view name;
    std::string_view group;
    std::string_view description;
    AudioSet audio;
    // The fields that differ from the base, set after the audio set.
    std::function<void(EncodeSettings&)> fields;
};

const std::vector<CatalogueEntry>& catalogue() {
    // Built on the first call and kept for the whole process. The order here is the order
    // builtin_encode_presets returns, and ids must be unique, because a lookup stops at the first
    // match.
    static const std::vector<CatalogueEntry> entries = {
        {"1080p-balanced", "1080p Balanced", "HD",
         "The everyday choice for high-definition video: H.265 at RF 20 and AAC audio. Also brings 4K video down to "
         "1080p, keeping HDR.",
         AudioSet::Standard, [](EncodeSettings&) {}},
        {"1080p-high-quality", "1080p High Quality", "HD",
         "For the videos you care most about. RF 18, with the original audio kept untouched, lossless and Atmos "
         "included. Bigger files and somewhat longer encodes.",
         AudioSet::Original, [](EncodeSettings& s) { s.quality = 18.0; }},
        {"1080p-small", "1080p Small", "HD",
         "Smaller files for a bigger library, for a small step down in quality. RF 22 and leaner AAC audio.",
         AudioSet::LeanAac, [](EncodeSettings& s) { s.quality = 22.0; }},
        {"720p-compact", "720p Compact", "HD",
         "Large collections and smaller screens. Scaled to 720p with lean audio, for the smallest files here.",
         AudioSet::LeanAac,
         [](EncodeSettings& s) {
             // Encoder, speed and bit depth aren't named, so they stay x265, medium and 10 from
             // the base.
             s.resolution_limit = "720p";
             s.quality = 22.0;
         }},
        {"4k-hdr", "4K HDR", "4K",
         "Keeps 4K and HDR10, with the original audio (Atmos included). H.265's fast setting, which at 4K matches "
         "medium in half the time. Expect a few hours for every two hours of video.",
         AudioSet::Original,
         [](EncodeSettings& s) {
             // Lifts the base's 1080p limit, without which a 4K picture would be scaled down.
             s.resolution_limit = "none";
             s.vpreset = "fast";
             s.quality = 22.0;
         }},
        {"4k-hdr-high-quality", "4K HDR High Quality", "4K",
         "4K HDR at RF 20, for the 4K videos you care most about. About twice the size of 4K HDR, and a little longer "
         "to encode.",
         AudioSet::Original,
         [](EncodeSettings& s) {
             s.resolution_limit = "none";
             s.vpreset = "fast";
             s.quality = 20.0;
         }},
        {"grainy-film", "Grainy Source", "Special sources",
         "Older or grainy footage, which bloats at the usual settings. An ultralight NLMeans denoise and RF 22 bring "
         "it down to a normal size. Fastest with a graphics card.",
         AudioSet::Standard,
         [](EncodeSettings& s) {
             s.quality = 22.0;
             // The three denoise fields belong together: the filter, its strength and the kind of
             // picture it is tuned for.
             s.denoise = "nlmeans";
             s.denoise_preset = "ultralight";
             s.denoise_tune = "film";
         }},
        {"animation", "Animation", "Special sources",
         "Cartoons, anime and CGI. H.265 tuned for flat colour and clean lines.", AudioSet::Standard,
         [](EncodeSettings& s) { s.tune = "animation"; }},
        {"dvd-sd", "SD & Interlaced", "Special sources",
         "Standard-definition and interlaced video, kept at its own size. Deinterlaces only the frames that need it, "
         "and keeps the original audio. Tape captures that are already small may not shrink much.",
         AudioSet::Original,
         [](EncodeSettings& s) {
             s.resolution_limit = "none";
             s.vpreset = "slow";
             // Detection and the deinterlacer are set as a pair, so that only frames found to be
             // interlaced are changed.
             s.interlace_detect = "default";
             s.deinterlace = "bwdif_frame";
             s.fps_mode = "vfr";
         }},
        {"av1-smallest", "Smallest (AV1)", "Playback & tracks",
         "About 40% smaller than 1080p Balanced at much the same quality. Check your players first: many, including "
         "Nvidia Shield and most Apple TVs, can't play AV1 directly.",
         AudioSet::Standard,
         [](EncodeSettings& s) {
             s.encoder = "svtav1";
             // Has to change with the encoder: SVT-AV1's quality scale runs to 63 and x265's to
             // 51, so the base's 20 would mean something else here.
             s.quality = 26.0;
         }},
        {"h264-compatible", "Compatible (H.264)", "Playback & tracks",
         "Plays on almost anything: older TVs, web browsers, remote streaming. AC3 surround for any receiver. HDR "
         "video is converted to standard dynamic range, since 8-bit can't carry HDR.",
         AudioSet::Compatible,
         [](EncodeSettings& s) {
             s.encoder = "x264";
             s.vpreset = "slow";
             // Replaces the base's 10 bits; with 8, hdr_needs_conversion answers yes for an HDR
             // source and the picture is tone-mapped.
             s.bit_depth = "8";
             // Set here because the Compatible audio set changes only the preferences and would
             // leave the base's true in place.
             s.keep_lossy_audio = false;
         }},
        {"keep-video-shrink-audio", "Keep Video, Shrink Audio", "Playback & tracks",
         "Copies the picture exactly and re-encodes only the audio to AAC. For files whose lossless tracks take up "
         "the space.",
         AudioSet::Standard,
         [](EncodeSettings& s) {
             // ffmpeg can't filter a stream it copies, so the size limit and cropping are switched
             // off along with the encoder.
             s.resolution_limit = "none";
             s.encoder = "copy";
             s.crop_mode = "off";
         }},
    };
    return entries;
}

BuiltinEncodePreset build(const CatalogueEntry& entry) {
    // The steps overwrite each other in order: base, audio set, then the entry's own fields, which
    // have the last word. For "grainy-film" the quality starts at 20, the Standard set changes
    // nothing, and the entry makes it 22.
    EncodeSettings settings = balanced_1080p_settings();
    switch (entry.audio) {
    case AudioSet::Standard: break;
    case AudioSet::Original: settings = with_original_audio(std::move(settings)); break;
    case AudioSet::LeanAac: settings.audio_preferences = lean_aac_audio_preferences(); break;
    case AudioSet::Compatible: settings.audio_preferences = compatible_audio_preferences(); break;
    }
    entry.fields(settings);
    return {entry.id, entry.name, entry.group, entry.description, std::move(settings)};
}

}  // namespace

EncodeSettings balanced_1080p_settings() {
    // Fields not named below keep the general defaults, so a change to those defaults also reaches
    // the presets.
    EncodeSettings settings = default_encode_settings();
    settings.resolution_limit = "1080p";
    settings.encoder = "x265";
    settings.vpreset = "medium";
    settings.bit_depth = "10";
    settings.quality = 20.0;
    settings.keep_lossy_audio = true;
    settings.audio_preferences = standard_aac_audio_preferences();
    return settings;
}

// Works on its own copy, so the caller's settings stay as they were unless moved in. The flag is
// cleared too, since balanced_1080p_settings sets it to true.
EncodeSettings with_original_audio(EncodeSettings settings) {
    settings.audio_preferences = default_audio_preferences();
    settings.keep_lossy_audio = false;
    return settings;
}

// Each bitrate is two thirds of the standard set's: 256 for 384, 128 for 192 and 64 for 96. The
// channel choices are the same.
AudioPreferences lean_aac_audio_preferences() {
    AudioPreferences preferences;
    preferences.surround_7_1 = new_audio_choice("aac", "5point1", "256");
    preferences.surround_5_1 = new_audio_choice("aac", "keep", "256");
    preferences.stereo = new_audio_choice("aac", "keep", "128");
    preferences.mono = new_audio_choice("aac", "keep", "64");
    return preferences;
}

std::vector<BuiltinEncodePreset> builtin_encode_presets() {
    std::vector<BuiltinEncodePreset> presets;
    presets.reserve(catalogue().size());
    for (const CatalogueEntry& entry : catalogue()) presets.push_back(build(entry));
    return presets;
}

std::optional<BuiltinEncodePreset> find_builtin_encode_preset(std::string_view id) {
    for (const CatalogueEntry& entry : catalogue()) {
        // Only the matching entry is built. The id must match exactly, including case; an unknown
        // or empty one gives nothing.
        if (entry.id == id) return build(entry);
    }
    return std::nullopt;
}

}  // namespace qb::encode
