#pragma once
// What the system knows about one video file: its container, its video,
// audio and subtitle tracks, and for every audio and subtitle track the
// verdict that classification reaches about it. Probing fills the technical
// fields and leaves every verdict field neutral (kind unknown, confidence 0,
// no evidence); classification and the user's overrides fill them later.
//
// Every record is a plain value: copying a ProbedFile copies everything.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/media/subtitle_cue.h"
#include "core/media/track_flags.h"

namespace qb::media {

// The verdict on an audio track. The order is the order in which choices are
// offered.
enum class AudioKind { Main, Alternate, Commentary, Descriptive, Unknown };

// The verdict on a subtitle track, in offering order.
enum class SubtitleKind {
    Full,
    Sdh,
    ForeignLanguage,
    OnScreenText,
    OnScreenSdhText,
    Commentary,
    Unknown,
};

inline constexpr std::array<AudioKind, 5> all_audio_kinds = {
    AudioKind::Main, AudioKind::Alternate, AudioKind::Commentary, AudioKind::Descriptive, AudioKind::Unknown};

inline constexpr std::array<SubtitleKind, 7> all_subtitle_kinds = {SubtitleKind::Full,
                                                                   SubtitleKind::Sdh,
                                                                   SubtitleKind::ForeignLanguage,
                                                                   SubtitleKind::OnScreenText,
                                                                   SubtitleKind::OnScreenSdhText,
                                                                   SubtitleKind::Commentary,
                                                                   SubtitleKind::Unknown};

// The exact texts used in JSON, events, evidence and user choices:
// "main", "alternate", … and "full", "sdh", "foreign_language", ….
std::string_view audio_kind_text(AudioKind kind);
std::string_view subtitle_kind_text(SubtitleKind kind);

// The kind whose text equals `text` exactly (case-sensitive, no trimming);
// none for any other text.
std::optional<SubtitleKind> parse_subtitle_kind(std::string_view text);
std::optional<AudioKind> parse_audio_kind(std::string_view text);

// The two values of a Dolby Vision configuration record that the system uses.
struct DoviConfig {
    std::int64_t dv_profile = 0;
    // 0 when the record had none.
    std::int64_t dv_bl_signal_compatibility_id = 0;

    bool operator==(const DoviConfig&) const = default;
};

struct VideoTrack {
    // Present only when ffprobe reported a configuration record.
    std::optional<DoviConfig> dovi{};
    // As the tool names it: mkvmerge's codec text or ffprobe's codec_name.
    std::string codec{};
    // ffprobe's transfer name ("smpte2084", "arib-std-b67", "bt709"); empty
    // when unknown.
    std::string color_transfer{};
    // The track's title; empty when none.
    std::string name{};
    // The container's own track number: mkvmerge's id or ffprobe's index.
    std::int64_t track_index = 0;
    // 1-based position among the file's video tracks.
    std::uint32_t video_number = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t duration_ms = 0;

    bool operator==(const VideoTrack&) const = default;
};

// The first automatic verdict on an audio track, saved when a user first
// overrides its kind.
struct AudioFirstVerdict {
    double confidence = 0.0;
    // How many evidence lines belonged to that verdict.
    std::uint64_t evidence_count = 0;
    AudioKind kind = AudioKind::Unknown;

    bool operator==(const AudioFirstVerdict&) const = default;
};

struct AudioTrack {
    std::string codec{};
    // Normalised code: lower case, "und" when unknown, ISO 639-2
    // terminology codes folded to their bibliographic form.
    std::string language{};
    // The IETF tag mkvmerge reports beside it, as reported; empty when the
    // file has none, and always from ffprobe.
    std::string language_ietf{};
    // The track's title; empty when none.
    std::string name{};
    std::string channel_layout{};
    // ffprobe's codec profile; always empty from mkvmerge.
    std::string profile{};
    // Sentences explaining the verdict, oldest first.
    std::vector<std::string> evidence{};
    std::optional<AudioFirstVerdict> first_verdict{};
    std::int64_t track_index = 0;
    // 1-based position among the file's audio tracks; gives "track:a<N>".
    std::uint32_t audio_number = 0;
    std::int64_t channels = 0;
    std::int64_t bit_rate_kbps = 0;
    std::int64_t bits_per_sample = 0;
    std::int64_t sample_rate = 0;
    std::int64_t duration_ms = 0;
    double confidence = 0.0;
    // The container's six flags.
    TrackFlags flags{};
    // Classification picked this track as the file's main audio.
    bool chosen_as_main = false;
    AudioKind kind = AudioKind::Unknown;

    bool operator==(const AudioTrack&) const = default;
};

// A line that a near-duplicate subtitle track words differently.
struct WordingDifference {
    // The line as the track named by duplicate_of has it.
    std::string original{};
    // The line as this track has it.
    std::string copy{};
    std::int64_t time_ms = 0;

    bool operator==(const WordingDifference&) const = default;
};

// This track holds the same lines as another, broken into cues differently.
struct SplitDifferently {
    // Start times where the split differs.
    std::vector<std::int64_t> times{};
    std::uint64_t compared = 0;
    std::uint64_t lines = 0;

    bool operator==(const SplitDifferently&) const = default;
};

// The language detected in the text, when it differs from the label.
struct SuggestedLanguage {
    std::string code{};
    double confidence = 0.0;

    bool operator==(const SuggestedLanguage&) const = default;
};

// The first automatic verdict on a subtitle track, saved when a user first
// overrides its kind.
struct SubtitleFirstVerdict {
    double confidence = 0.0;
    std::uint64_t evidence_count = 0;
    SubtitleKind kind = SubtitleKind::Unknown;
    bool label_conflict = false;
    bool sdh_text = false;

    bool operator==(const SubtitleFirstVerdict&) const = default;
};

struct SubtitleTrack {
    // track_index of another subtitle track whose contents this one repeats.
    std::optional<std::int64_t> duplicate_of{};
    // The number of cues the container's statistics tag reports, when the tag
    // is present and valid.
    std::optional<std::uint64_t> header_frames{};
    std::string codec{};
    std::string language{};
    // As for an audio track.
    std::string language_ietf{};
    std::string name{};
    // The cues read from the track's contents; probing reads none.
    std::vector<media::SubtitleCue> cues{};
    std::vector<std::string> evidence{};
    std::vector<WordingDifference> wording_differences{};
    std::optional<SplitDifferently> split_differently{};
    std::optional<SuggestedLanguage> suggested_language{};
    std::optional<SubtitleFirstVerdict> first_verdict{};
    // Container tracks: mkvmerge's id or ffprobe's index. Attached subtitle
    // files: -1, -2, … in order of attachment.
    std::int64_t track_index = 0;
    // 1-based position among the file's subtitle tracks; gives "track:s<N>".
    std::uint32_t subtitle_number = 0;
    double confidence = 0.0;
    // The user's timing offset, in milliseconds.
    std::int64_t sync_offset_ms = 0;
    // The container's six flags.
    TrackFlags flags{};
    // PGS or VobSub pictures rather than text.
    bool is_image_based = false;
    // OCR texts were read for a sample of the track's pictures.
    bool has_ocr_text = false;
    // The verdict may rest on the contents; classification clears it for a
    // track whose contents it does not read.
    bool scanned = true;
    // The track comes from a subtitle file attached to the video.
    bool is_external = false;
    // The contents read as hearing-impaired text.
    bool sdh_text = false;
    // The label says one kind, the contents another: held for review.
    bool label_conflict = false;
    SubtitleKind kind = SubtitleKind::Unknown;

    bool operator==(const SubtitleTrack&) const = default;
};

// An audio or a subtitle track; video tracks are never a Track.
using Track = std::variant<AudioTrack, SubtitleTrack>;

// A file's size and last-write time, links followed.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;

    bool operator==(const FileStamp&) const = default;
};

struct ProbedFile {
    // Exactly as given to the probe.
    std::string path{};
    // mkvmerge's container type or ffprobe's format name; "unknown" when
    // the tool gave none.
    std::string container{};
    // The container's title; empty when none.
    std::string title{};
    std::vector<VideoTrack> video_tracks{};
    std::vector<AudioTrack> audio_tracks{};
    // External subtitle files attached later are appended here.
    std::vector<SubtitleTrack> subtitle_tracks{};
    // 0 when no length could be read.
    std::int64_t duration_ms = 0;
    // The file as the scan found it just before probing it: a writer refuses
    // a source that differs, since what was planned may no longer fit it.
    // None when the file did not come through a scan.
    std::optional<FileStamp> scanned{};

    bool operator==(const ProbedFile&) const = default;
};

// The mkvpropedit-style selector of a container track: "track:a2" for the
// second audio track, "track:s3" for the third subtitle track. Meaningless
// for attached (external) subtitle tracks.
// The file's first subtitle track with this track_index, or null.
SubtitleTrack* find_subtitle_track(ProbedFile& file, std::int64_t track_index);
const SubtitleTrack* find_subtitle_track(const ProbedFile& file, std::int64_t track_index);

std::string track_selector(const AudioTrack& track);
std::string track_selector(const SubtitleTrack& track);

}  // namespace qb::media
